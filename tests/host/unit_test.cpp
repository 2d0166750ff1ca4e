/* A unit's state, which changes only as the table allows. */
#include "check.h"
#include "supervisor/unit.h"

#include <cstdio>

TEST(unit_state_changes_as_the_table_allows)
{
    /* to DOWN, STARTING, READY, SERVING, CLOSING, KILLED, GONE */
    static const char *const allowed[STATES] = {
        ".x....x",   /* from DOWN */
        "x.x.xxx",   /* STARTING */
        "x..xxxx",   /* READY */
        "x...xxx",   /* SERVING */
        "x....xx",   /* CLOSING */
        "x.....x",   /* KILLED */
        "x......",   /* GONE */
    };
    for (int from = 0; from < STATES; from++)
        for (int to = 0; to < STATES; to++)
        {
            Unit u = new_unit(std::vector<size_t>(1, 0), 0);
            u.state = static_cast<State>(from);
            bool changes = allowed[from][to] == 'x';
            /* one the table has not is refused, and again when asked again */
            for (int tries = changes ? 1 : 2; tries; tries--)
                if (!CHECK_EQ(change_state(u, static_cast<State>(to)), changes))
                    printf("    from %d to %d\n", from, to);
            CHECK_EQ(u.state, static_cast<State>(changes ? to : from));
        }
}
