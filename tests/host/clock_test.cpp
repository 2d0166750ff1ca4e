/* The agents' clock follows the master's: its uptime, and SnmpExtensionInit's reference to it. */
#include "check.h"
#include "worker/clock.h"

TEST(clock_follows_the_masters_uptime)
{
    /* a master up for a moment, and for longer than GetTickCount's 49.7 days */
    for (uint32_t ticks : { 5000u, 450000000u })
    {
        clock_follow(ticks);
        DWORD now = clock_uptime(), by_reference = (GetTickCount() - clock_reference()) / 10;
        CHECK(now >= ticks && now - ticks <= 2);
        if (ticks < 429496729u)   /* the reference is a tick count, which wraps first */
            CHECK(by_reference >= ticks && by_reference - ticks <= 2);
    }
}
