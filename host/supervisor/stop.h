/* The stop the supervisor is sent (SIGTERM or SIGINT), and its loop's wait,
 * which a stop cuts short. */
#ifndef HALVERN_HOST_SUPERVISOR_STOP_H
#define HALVERN_HOST_SUPERVISOR_STOP_H

#include <windows.h>

#include <vector>

bool catch_stop_signals();
bool stop_asked();
/* Until one of fds can be read, a stop, or milliseconds have passed. */
void wait_for(const std::vector<int> &fds, DWORD milliseconds);

#endif
