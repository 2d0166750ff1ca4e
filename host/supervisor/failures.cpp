#include "supervisor/failures.h"
#include "common/log.h"

#include <algorithm>

bool fail(std::vector<Member> &members, Unit &u, const std::vector<size_t> &named,
          const std::string &what, DWORD now, bool stopping)
{
    size_t worst = 0;
    for (size_t m : named)
    {
        size_t count = count_failure(members[m].failures, now, limits);
        if (disables(count, limits))
            members[m].disabled = true;
        else
            worst = std::max(worst, count);
    }
    bool restarts = !stopping && !live_of(members, u.members).empty();
    DWORD wait = back_off(worst, limits);
    for (size_t m : named)
    {
        const Member &member = members[m];
        report(member.path + ": " + what
               + (restarts && !member.disabled
                      ? "; its worker is restarted in " + std::to_string(wait / 1000) + " s" : ""));
        if (member.disabled)
            report(member.path + ": failed " + std::to_string(limits.most_failures)
                   + " times within " + std::to_string(limits.failure_window / 60000)
                   + " minutes; it is disabled");
    }
    u.restart_at = now + wait;
    return restarts;
}
