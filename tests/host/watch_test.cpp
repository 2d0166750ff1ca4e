/* The supervisor's watch on a worker's heartbeat, and its judging of a worker's end. */
#include "check.h"
#include "supervisor/watch.h"

#include <signal.h>

#include <vector>

/* A heartbeat for a worker of n agents, zeroed, as the supervisor maps it. */
struct Heart
{
    explicit Heart(size_t agents) : words((beats_size(agents) + 7) / 8) {}
    Beats &beats() { return *reinterpret_cast<Beats *>(words.data()); }
    std::vector<uint64_t> words;
};

static uint64_t marked(uint64_t sequence, size_t agent, Entry entry)
{
    return sequence << 32 | static_cast<uint64_t>(agent) << 16 | entry;
}

TEST(watch_stopped_serving_rule)
{
    CHECK(!stopped_serving(IDLE, limits.deaf_after, limits));
    CHECK(stopped_serving(IDLE, limits.deaf_after + 1, limits));
    /* a call under way is the deadline's to judge */
    CHECK(!stopped_serving(QUERY, 10 * limits.deaf_after, limits));
}

TEST(watch_a_serving_loop_that_stops_turning)
{
    Heart heart(1);
    Beats &b = heart.beats();
    Seen seen;
    watch_afresh(seen, 1, 1000);
    const DWORD deaf = limits.deaf_after, deadline = 800;
    CHECK_EQ(look(seen, b, 1, LOOP, 1000 + deaf, Deadlines{ deadline, deadline }, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 1, LOOP, 1001 + deaf, Deadlines{ deadline, deadline }, limits).sight, DEAF);
    b.loop = 1;   /* it turned: quiet from now */
    CHECK_EQ(look(seen, b, 1, LOOP, 2000 + deaf, Deadlines{ deadline, deadline }, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 1, LOOP, 2000 + 2 * deaf, Deadlines{ deadline, deadline }, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 1, CALLS, 2001 + 2 * deaf, Deadlines{ deadline, deadline }, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 1, LOOP, 2001 + 2 * deaf, Deadlines{ deadline, deadline }, limits).sight, DEAF);
}

TEST(watch_a_call_past_the_deadline)
{
    Heart heart(2);
    Beats &b = heart.beats();
    Seen seen;
    watch_afresh(seen, 2, 0);
    b.slot[2] = marked(1, 1, TRAP);   /* agent 1's trap thread */
    CHECK_EQ(look(seen, b, 2, LOOP, 100, Deadlines{ 800, 800 }, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 2, LOOP, 900, Deadlines{ 800, 800 }, limits).sight, WELL);
    Look l = look(seen, b, 2, CALLS, 901, Deadlines{ 800, 800 }, limits);
    CHECK_EQ(l.sight, OVERDUE);
    CHECK_EQ(l.agent, static_cast<size_t>(1));
    CHECK_EQ(l.entry, TRAP);
    /* the next call, though in the same entry, is a new one */
    b.slot[2] = marked(2, 1, TRAP);
    CHECK_EQ(look(seen, b, 2, LOOP, 1500, Deadlines{ 800, 800 }, limits).sight, WELL);
    /* a call on the serving thread keeps a quiet loop from being deaf */
    b.slot[2] = 0;
    b.slot[0] = marked(1, 0, QUERY);
    CHECK_EQ(look(seen, b, 2, LOOP, 6000, Deadlines{ 100000, 100000 }, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 2, LOOP, 60000, Deadlines{ 100000, 100000 }, limits).sight, WELL);
    /* an agent the worker has not: not for the supervisor to name */
    b.slot[0] = marked(2, 7, QUERY);
    CHECK_EQ(look(seen, b, 2, LOOP, 60001, Deadlines{ 800, 800 }, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 2, CALLS, 70000, Deadlines{ 800, 800 }, limits).sight, WELL);
}

TEST(watch_init_has_its_own_deadline_and_a_start_its_bound)
{
    Heart heart(1);
    Beats &b = heart.beats();
    Seen seen;
    const Deadlines deadlines = { 800, 30000 };
    watch_afresh(seen, 1, 0);
    b.slot[0] = marked(1, 0, INIT);
    CHECK_EQ(look(seen, b, 1, START, 10, deadlines, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 1, START, 20000, deadlines, limits).sight, WELL);
    Look l = look(seen, b, 1, START, 30011, deadlines, limits);
    CHECK_EQ(l.sight, OVERDUE);
    CHECK_EQ(l.entry, INIT);
    /* FreeLibrary, which runs DllMain, is under the query's deadline */
    b.slot[0] = marked(2, 0, FREE_LIBRARY);
    CHECK_EQ(look(seen, b, 1, CALLS, 40000, deadlines, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 1, CALLS, 40801, deadlines, limits).sight, OVERDUE);
    /* a serving query is the worker's to give up first: the supervisor waits the backstop more */
    b.slot[0] = marked(3, 0, QUERY);
    CHECK_EQ(look(seen, b, 1, CALLS, 41000, deadlines, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 1, CALLS, 41800 + limits.backstop, deadlines, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 1, CALLS, 41801 + limits.backstop, deadlines, limits).sight, OVERDUE);
    /* between calls a start is quiet for start_quiet at most; told, waiting, it is not watched so */
    b.slot[0] = 0;
    CHECK_EQ(look(seen, b, 1, START, 50000, deadlines, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 1, CALLS, 50001 + limits.start_quiet, deadlines, limits).sight, WELL);
    CHECK_EQ(look(seen, b, 1, START, 50001 + limits.start_quiet, deadlines, limits).sight, STALLED);
}

TEST(watch_judges_a_workers_end)
{
    static const struct
    {
        End end;
        Entry marked;    /* slot 0's, agent 1 */
        bool faulted;    /* the guard's word in the heartbeat: agent 1 in QUERY */
        bool failed;
        size_t named;    /* agents named */
        const char *what;
    } cases[] = {
        { { 0, SIGKILL, false, true, false }, IDLE, false, false, 0, "" },
        { { 0, 0, true, false, false }, IDLE, false, false, 0, "" },        /* closed as told */
        { { 3, 0, true, false, false }, IDLE, false, false, 0, "" },        /* merged away */
        { { 0, SIGTERM, false, false, true }, IDLE, false, false, 0, "" },  /* the group's stop */
        { { 0, 0, true, false, true }, IDLE, false, false, 0, "" },
        { { 1, 0, true, false, true }, IDLE, false, true, 0, "its worker exited with status 1" },
        { { 0, 0, false, false, false }, IDLE, false, true, 0, "its worker exited with status 0" },
        { { 0xc0000005, 0, false, false, false }, QUERY, false, true, 1,
          "its worker exited with status 0xc0000005" },
        { { 0, SIGSEGV, false, false, false }, INIT, false, true, 1,
          "its worker was ended by signal 11, which the host did not send" },
        { { worker_faulted, 0, false, false, false }, IDLE, true, true, 1,
          "SnmpExtensionQuery raised exception 0xc0000005" },
        /* the worker's word that the query did not return */
        { { worker_faulted, 0, false, false, false, 500 }, IDLE, true, true, 1,
          "SnmpExtensionQuery did not return within 500 ms" },
        /* the status alone, with no word in the heartbeat, is an exit like any other */
        { { worker_faulted, 0, false, false, false }, IDLE, false, true, 0,
          "its worker exited with status 70" },
    };
    for (const auto &c : cases)
    {
        Heart heart(2);
        Beats &b = heart.beats();
        if (c.marked != IDLE)
            b.slot[0] = marked(1, 1, c.marked);
        if (c.faulted)
        {
            b.verdict = worker_faulted;
            b.fault_agent = 1;
            b.fault_entry = QUERY;
            b.fault_code = 0xc0000005;
            b.overdue = c.end.deadline != 0;
        }
        std::vector<size_t> named;
        std::string what;
        CHECK_EQ(end_failed(c.end, b, 2, named, what), c.failed);
        if (!c.failed)
            continue;
        CHECK_EQ(what, std::string(c.what));
        CHECK_EQ(named.size(), c.named);
        if (c.named)
            CHECK_EQ(named[0], static_cast<size_t>(1));
    }
}
