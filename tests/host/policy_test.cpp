/* The supervisor's restart policy: the back-off, the failure window, the disable. */
#include "check.h"
#include "supervisor/policy.h"

TEST(policy_back_off_doubles_until_the_disable)
{
    static const struct
    {
        size_t count;   /* the worst count of failures within the window */
        DWORD back_off;
        bool disables;
    } cases[] = {
        { 0, 1000, false },   /* an agent that did not fail, with one that did */
        { 1, 1000, false }, { 2, 2000, false }, { 3, 4000, false }, { 4, 8000, false },
        { 5, 16000, true },
    };
    for (const auto &c : cases)
    {
        CHECK_EQ(disables(c.count, limits), c.disables);
        if (!c.disables)
            CHECK_EQ(back_off(c.count, limits), c.back_off);
    }
}

TEST(policy_counts_failures_within_the_window)
{
    /* Ten minutes, also across the wrap of the 32-bit tick count. */
    static const DWORD starts[] = { 0, 0xffffffffu - 300000 };
    static const struct
    {
        DWORD at;   /* from the start */
        size_t count;
    } failures[] = {
        { 0, 1 }, { 150000, 2 }, { 300000, 3 }, { 450000, 4 },
        { 600000, 5 },   /* the first still within the window */
        { 600001, 5 },   /* the first out of it */
        { 1300000, 1 },  /* all out of it */
    };
    for (DWORD start : starts)
    {
        std::deque<DWORD> list;
        for (const auto &f : failures)
            CHECK_EQ(count_failure(list, start + f.at, limits), f.count);
    }
}

TEST(policy_a_disable_lasts_longer_each_time_up_to_a_day)
{
    static const struct
    {
        unsigned times;
        DWORD minutes;
    } cases[] = {
        { 0, 10 }, { 1, 10 }, { 2, 20 }, { 3, 40 }, { 4, 80 }, { 8, 1280 }, { 9, 1440 },
        { 40, 1440 },
    };
    for (const auto &c : cases)
        CHECK_EQ(disabled_for(c.times, limits), c.minutes * 60000);
}

TEST(policy_memory_bound)
{
    CHECK(!over_memory(512ull << 20, 512));
    CHECK(over_memory((512ull << 20) + 1, 512));
    CHECK(!over_memory(0, 1));   /* unread */
}
