/*
 * Charges one worker failure to the agents named, disables those at their limit or on trial, then
 * decides from what is still live whether the unit restarts and after how long.
 */
#include "supervisor/failures.h"
#include "common/log.h"

#include <algorithm>

bool fail(std::vector<Member> &members, Unit &u, const std::vector<size_t> &named,
          const std::string &what, DWORD now, bool stopping)
{
    size_t worst = 0;
    // The first pass clears trial, so its old value is kept here for the wording of the second.
    std::vector<bool> on_trial(members.size());
    for (size_t m : named)
    {
        Member &member = members[m];
        size_t count = count_failure(member.failures, now, limits);
        on_trial[m] = member.trial;
        // An agent on trial gets no new allowance: one failure disables it again. Only agents that
        // stay enabled raise worst, so a disabled one does not lengthen the others' wait.
        if (!member.trial && !disables(count, limits))
        {
            worst = std::max(worst, count);
            continue;
        }
        member.disabled = true;
        member.trial = false;
        member.disables++;
        member.disabled_at = now;
    }
    bool restarts = !stopping && !live_of(members, u.members).empty();
    // With worst at 4 this is 1000 << 3, 8 s; with 0, every named agent being disabled, 1 s.
    DWORD wait = back_off(worst, limits);
    for (size_t m : named)
    {
        const Member &member = members[m];
        report(member.path + ": " + what
               + (restarts && !member.disabled
                      ? "; its worker is restarted in " + std::to_string(wait / 1000) + " s" : ""));
        if (!member.disabled)
            continue;
        std::string span = std::to_string(disabled_for(member.disables, limits) / 60000);
        report(member.path + ": "
               + (on_trial[m] ? std::string("failed again when tried again")
                              : "failed " + std::to_string(limits.most_failures) + " times within "
                                    + std::to_string(limits.failure_window / 60000) + " minutes")
               + "; it is disabled for " + span + " minutes, then tried again");
    }
    u.restart_at = now + wait;
    return restarts;
}
