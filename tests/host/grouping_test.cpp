/* Agents whose regions overlap, served by one worker; and the units that may start. */
#include "check.h"
#include "supervisor/grouping.h"

/* Agents, each with its regions told; and units of them, each in a state. */
struct Picture
{
    std::vector<Member> members;
    std::vector<Unit> units;

    void agent(std::vector<Oid> regions)
    {
        members.push_back(Member{ "agent", regions, true, false, false, {} });
    }
    void unit(std::vector<size_t> of, State state)
    {
        Unit u = new_unit(of, 0);
        u.state = state;
        u.running = of;
        units.push_back(u);
    }
};

static const Oid a = { 1, 3, 6, 1, 4, 1, 572931 }, a_inside = { 1, 3, 6, 1, 4, 1, 572931, 2 },
                 b = { 1, 3, 6, 1, 2, 1, 1 }, c = { 1, 3, 6, 1, 2, 1, 25 };

static std::string shown_grouping(const Picture &p)
{
    std::vector<size_t> serve;
    std::vector<Merge> merges;
    group(p.members, p.units, serve, merges);
    std::string text = "serve";
    for (size_t i : serve)
        text += " " + std::to_string(i);
    for (const Merge &m : merges)
    {
        text += "; merge";
        for (size_t i : m.units)
            text += " " + std::to_string(i);
        text += " for";
        for (size_t i : m.members)
            text += " " + std::to_string(i);
    }
    return text;
}

TEST(grouping_overlapping_agents)
{
    Picture apart;   /* no overlap: each serves */
    apart.agent({ a });
    apart.agent({ b });
    apart.unit({ 0 }, READY);
    apart.unit({ 1 }, READY);
    CHECK_EQ(shown_grouping(apart), std::string("serve 0 1"));

    Picture inside;   /* a region inside another's: one worker, in load order */
    inside.agent({ b });
    inside.agent({ c, a_inside });
    inside.agent({ a });
    inside.unit({ 0 }, READY);
    inside.unit({ 2 }, SERVING);
    inside.unit({ 1 }, READY);
    CHECK_EQ(shown_grouping(inside), std::string("serve 0; merge 2 1 for 1 2"));

    Picture chain;   /* 0 overlaps 1, 1 overlaps 2: all three in one worker at once */
    chain.agent({ a });
    chain.agent({ a_inside, b });
    chain.agent({ b, c });
    chain.unit({ 0 }, READY);
    chain.unit({ 1 }, READY);
    chain.unit({ 2 }, READY);
    CHECK_EQ(shown_grouping(chain), std::string("serve; merge 0 1 2 for 0 1 2"));

    Picture unfit;   /* lost and disabled agents, and gone units, overlap nothing */
    unfit.agent({ a });
    unfit.agent({ a });
    unfit.agent({ a });
    unfit.agent({ a });
    unfit.members[1].lost = true;
    unfit.members[2].disabled = true;
    unfit.unit({ 0 }, READY);
    unfit.unit({ 1 }, STARTING);
    unfit.unit({ 2 }, DOWN);
    unfit.unit({ 3 }, GONE);
    CHECK_EQ(shown_grouping(unfit), std::string("serve 0"));

    Picture waiting;   /* none serves while a first start has not told its regions */
    waiting.agent({ a });
    waiting.agent({});
    waiting.members[1].known = false;
    waiting.unit({ 0 }, READY);
    waiting.unit({ 1 }, STARTING);
    CHECK_EQ(shown_grouping(waiting), std::string("serve"));
    waiting.units[1].late = true;   /* nor longer than late_after */
    CHECK_EQ(shown_grouping(waiting), std::string("serve 0"));
    waiting.units[1].late = false;
    waiting.members[1].known = true;
    CHECK_EQ(shown_grouping(waiting), std::string("serve 0"));
}

TEST(grouping_startable_units)
{
    Picture p;
    p.agent({ a });
    p.agent({ b });
    p.unit({ 0, 1 }, CLOSING);   /* merged away, still ending */
    p.unit({ 0, 1 }, DOWN);
    p.unit({ 0 }, DOWN);
    p.units[1].restart_at = p.units[2].restart_at = 1000;
    CHECK(!startable(p.units, 1, 999));   /* not yet due */
    CHECK(!startable(p.units, 1, 1000));  /* its agents still in a worker that ends */
    p.units[0].state = GONE;
    CHECK(startable(p.units, 1, 1000));
    CHECK(startable(p.units, 1, 1000u + 0x7fffffffu));
    CHECK(!startable(p.units, 0, 1000));
    /* a restart due across the wrap of the tick count */
    p.units[1].restart_at = 0xfffffff0u;
    CHECK(!startable(p.units, 1, 0xffffffe0u));
    CHECK(startable(p.units, 1, 16));
}
