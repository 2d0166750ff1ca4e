/* A Set's phases over fake agents: their order, the undo, the manager's index and SNMPv2's statuses. */
#include "check.h"
#include "fakes.h"
#include "worker/sets.h"

static const Oid region_a = { 1, 3, 6, 1, 4, 1, 98, 1 };
static const Oid region_b = { 1, 3, 6, 1, 4, 1, 98, 2 };
static const Oid region_c = { 1, 3, 6, 1, 4, 1, 98, 3 };

static BOOL writes(size_t, UINT, SnmpVarBindList *, AsnInteger32 *status, AsnInteger32 *index)
{
    *status = SNMP_ERRORSTATUS_NOERROR;
    *index = 0;
    return TRUE;
}

/* Fails at its second binding, wherever that stands in the manager's request. */
static AsnInteger32 failure;
static BOOL fails_second(size_t, UINT type, SnmpVarBindList *, AsnInteger32 *status,
                         AsnInteger32 *index)
{
    bool fails = type == SNMP_EXTENSION_SET_TEST || type == SNMP_PDU_SET;
    *status = fails ? failure : SNMP_ERRORSTATUS_NOERROR;
    *index = fails ? 2 : 0;
    return !fails;
}

struct Request
{
    std::vector<Oid> names;
    std::vector<SetBinding> bindings;
};

static Request request_of(const FakeAgents &fakes, const std::vector<Oid> &names)
{
    Request r = { names, {} };
    for (const Oid &name : r.names)
    {
        SetBinding b = { fakes.region(Oid(name.begin(), name.end() - 1)), name_of(name), AsnAny() };
        b.value.asnType = ASN_INTEGER;
        b.value.asnValue.number = 5;
        r.bindings.push_back(b);
    }
    return r;
}

TEST(set_undoes_the_committed_last_first_when_a_later_agent_fails)
{
    FakeAgents fakes({ { region_a, writes, true }, { region_b, writes, true },
                       { region_c, fails_second, false } });
    failure = SNMP_ERRORSTATUS_READONLY;
    Request r = request_of(fakes, { under(region_a, 1), under(region_b, 1), under(region_c, 1),
                                    under(region_c, 2) });
    Sets sets(fakes.agents);
    size_t index = 99;
    CHECK_EQ(sets.phase(SET_TEST, 7, r.bindings.data(), 4, index), SNMP_ERRORSTATUS_NOERROR);
    CHECK_EQ(sets.phase(SET_WRITE, 7, r.bindings.data(), 4, index), SNMP_ERRORSTATUS_NOTWRITABLE);
    CHECK_EQ(index, static_cast<size_t>(3));
    CHECK(sets.under_way());
    CHECK_EQ(sets.phase(SET_UNDO, 7, r.bindings.data(), 4, index), SNMP_ERRORSTATUS_NOERROR);
    CHECK(!sets.under_way());
    static const char *const expected[] = {
        "A TEST .1.3.6.1.4.1.98.1.1", "B TEST .1.3.6.1.4.1.98.2.1",
        "A SET .1.3.6.1.4.1.98.1.1", "B SET .1.3.6.1.4.1.98.2.1",
        "C SET .1.3.6.1.4.1.98.3.1 .1.3.6.1.4.1.98.3.2",
        "B UNDO .1.3.6.1.4.1.98.2.1", "A UNDO .1.3.6.1.4.1.98.1.1",
        "A CLEANUP .1.3.6.1.4.1.98.1.1", "B CLEANUP .1.3.6.1.4.1.98.2.1",
    };
    if (CHECK_EQ(calls.size(), ARRAYSIZE(expected)))
        for (size_t i = 0; i < calls.size(); i++)
            CHECK_EQ(calls[i], std::string(expected[i]));
}

TEST(set_test_failure_names_the_managers_binding)
{
    /* B's share is the manager's 2nd and 4th; it fails at its own 2nd. */
    static const struct
    {
        AsnInteger32 agent, manager;
    } cases[] = {
        { SNMP_ERRORSTATUS_BADVALUE, SNMP_ERRORSTATUS_WRONGVALUE },
        { SNMP_ERRORSTATUS_READONLY, SNMP_ERRORSTATUS_NOTWRITABLE },
        { SNMP_ERRORSTATUS_NOSUCHNAME, SNMP_ERRORSTATUS_NOTWRITABLE },
        { SNMP_ERRORSTATUS_INCONSISTENTVALUE, SNMP_ERRORSTATUS_INCONSISTENTVALUE },
    };
    for (const auto &c : cases)
    {
        FakeAgents fakes({ { region_a, writes, true }, { region_b, fails_second, true } });
        failure = c.agent;
        Request r = request_of(fakes, { under(region_a, 1), under(region_b, 1), under(region_a, 2),
                                        under(region_b, 2) });
        Sets sets(fakes.agents);
        size_t index = 99;
        CHECK_EQ(sets.phase(SET_TEST, 8, r.bindings.data(), 4, index), c.manager);
        CHECK_EQ(index, static_cast<size_t>(3));
        CHECK_EQ(sets.phase(SET_CLEANUP, 8, r.bindings.data(), 4, index), SNMP_ERRORSTATUS_NOERROR);
        CHECK_EQ(calls.back(), std::string("B CLEANUP .1.3.6.1.4.1.98.2.1 .1.3.6.1.4.1.98.2.2"));
    }
}

TEST(set_of_a_region_no_agent_takes_is_refused_unasked)
{
    FakeAgents fakes({ { region_a, answer_none, false } });
    Request r = request_of(fakes, { under(region_a, 1) });
    Sets sets(fakes.agents);
    size_t index = 99;
    CHECK_EQ(sets.phase(SET_TEST, 9, r.bindings.data(), 1, index), SNMP_ERRORSTATUS_NOERROR);
    CHECK_EQ(sets.phase(SET_WRITE, 9, r.bindings.data(), 1, index), SNMP_ERRORSTATUS_NOTWRITABLE);
    CHECK_EQ(index, static_cast<size_t>(0));
    sets.phase(SET_CLEANUP, 9, r.bindings.data(), 1, index);
}
