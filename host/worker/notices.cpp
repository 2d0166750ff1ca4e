/*
 * Keeps a first-in, first-out queue between the threads that post notices and the loop that takes
 * them. A notice belongs to the queue once posted, and to the taker from bridge_next_notice until
 * bridge_release_notice.
 */
#include "worker/notices.h"

#include <deque>

static SRWLOCK lock = SRWLOCK_INIT;
static std::deque<Notice *> waiting;

void post_notice(Notice *notice)
{
    AcquireSRWLockExclusive(&lock);
    waiting.push_back(notice);
    ReleaseSRWLockExclusive(&lock);
    // Woken after the push, the loop finds the notice; after the unlock, it need not wait for this
    // thread.
    bridge_notices_waiting();
}

/* Reports too go through the loop: net-snmp's logging is not for other threads. */
void post_report(const std::string &what)
{
    Notice *notice = new Notice();
    notice->report = "agenthost: " + what;
    post_notice(notice);
}

void release_notice(Notice *notice)
{
    if (notice->bindings.list)
        SnmpUtilVarBindListFree(&notice->bindings);
    delete notice;
}

int bridge_next_notice(bridge_notice *notice)
{
    AcquireSRWLockExclusive(&lock);
    Notice *n = waiting.empty() ? NULL : waiting.front();
    if (n)
        waiting.pop_front();
    ReleaseSRWLockExclusive(&lock);
    if (!n)
        return 0;
    *notice = bridge_notice();
    notice->held = n;
    if (!n->report.empty())
        notice->report = n->report.c_str();
    // These pointers reach into the Notice, so they end with its release.
    notice->bindings = n->out.data();
    notice->count = n->out.size();
    return 1;
}

void bridge_release_notice(bridge_notice *notice)
{
    release_notice(static_cast<Notice *>(notice->held));
}
