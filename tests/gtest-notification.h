/*
 * GoogleTest's Notification, over a Win32 event. Its own needs std::mutex,
 * which the win32-threads MinGW runtime lacks; GoogleTest takes this one in
 * its place (GTEST_HAS_NOTIFICATION_).
 */
#ifndef HALVERN_GTEST_NOTIFICATION_H
#define HALVERN_GTEST_NOTIFICATION_H

#ifdef __cplusplus
#include <windows.h>

namespace testing {
namespace internal {

class Notification
{
public:
    Notification() : event_(CreateEventW(NULL, TRUE, FALSE, NULL)) {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;

    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}
}
#endif

#endif
