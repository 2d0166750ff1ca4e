/* The dispatch of a Get or GetNext to fake agents: shares, the manager's index, the step bound, faults. */
#include "check.h"
#include "fakes.h"
#include "worker/dispatch.h"

static const Oid region_a = { 1, 3, 6, 1, 4, 1, 99, 1 };
static const Oid region_b = { 1, 3, 6, 1, 4, 1, 99, 2 };

static Oid under(const Oid &region, UINT k)
{
    Oid name = region;
    name.push_back(k);
    return name;
}

/* Answers a Get of each name with its last sub-identifier; genErr at its second binding where it has one. */
static BOOL get_fails_second(size_t, UINT, SnmpVarBindList *list, AsnInteger32 *status,
                             AsnInteger32 *index)
{
    for (UINT i = 0; i < list->len; i++)
        put(list->list[i], name_of_binding(list->list[i]),
            static_cast<AsnInteger32>(list->list[i].name.ids[list->list[i].name.idLength - 1]));
    *status = list->len > 1 ? SNMP_ERRORSTATUS_GENERR : SNMP_ERRORSTATUS_NOERROR;
    *index = list->len > 1 ? 2 : 0;
    return !*status;
}

TEST(dispatch_maps_an_agents_error_index_to_the_managers_binding)
{
    FakeAgents fakes({ { region_a, get_fails_second, false }, { region_b, get_fails_second, false } });
    /* The manager's order: A, B, A, B; A's share is the manager's 1st and 3rd. */
    Oid names[] = { under(region_a, 1), under(region_b, 1), under(region_a, 2), under(region_b, 2) };
    size_t ra = fakes.region(region_a), rb = fakes.region(region_b);
    Asked asked[] = { { ra, name_of(names[0]), false }, { rb, name_of(names[1]), false },
                      { ra, name_of(names[2]), false }, { rb, name_of(names[3]), false } };
    for (int pdu : { SNMP_PDU_GET, SNMP_PDU_GETNEXT })
    {
        Dispatch dispatch(fakes.agents);
        size_t index = 99;
        CHECK_EQ(dispatch.run(static_cast<BYTE>(pdu), asked, 4, index), SNMP_ERRORSTATUS_GENERR);
        CHECK_EQ(index, static_cast<size_t>(2));   /* A's share failed first, at its 2nd: the manager's 3rd */
        dispatch.release();
    }
    CHECK_EQ(calls.front(), std::string("A GET .1.3.6.1.4.1.99.1.1 .1.3.6.1.4.1.99.1.2"));
}

/* Each binding's next object is the one after it in the region, its NULL value for the first
 * nulls answers of the binding: the documented answer past a view, asked on from. */
static int nulls;
static BOOL step_with_nulls(size_t, UINT, SnmpVarBindList *list, AsnInteger32 *status,
                            AsnInteger32 *index)
{
    static int answered;
    SnmpVarBind &b = list->list[0];
    Oid name = name_of_binding(b);
    bool inside = name.size() > region_a.size() && oid_within(name, region_a);
    UINT k = inside ? name[region_a.size()] + 1 : 1;
    if (!inside)
        answered = 0;
    put(b, under(region_a, k), static_cast<AsnInteger32>(k));
    if (++answered <= nulls)
        b.value.asnType = ASN_NULL;
    *status = SNMP_ERRORSTATUS_NOERROR;
    *index = 0;
    return TRUE;
}

TEST(dispatch_asks_on_from_an_answer_up_to_its_bound)
{
    static const struct
    {
        int nulls;
        bool found;
    } cases[] = { { 0, true }, { 998, true }, { 999, true }, { 1000, false } };
    for (const auto &c : cases)
    {
        FakeAgents fakes({ { region_a, step_with_nulls, false } });
        nulls = c.nulls;
        Asked asked = { fakes.region(region_a), name_of(region_a), true };
        Dispatch dispatch(fakes.agents);
        size_t index;
        CHECK_EQ(dispatch.run(SNMP_PDU_GETNEXT, &asked, 1, index), SNMP_ERRORSTATUS_NOERROR);
        CHECK_EQ(dispatch.answer(0) != NULL, c.found);
        if (dispatch.answer(0))
            CHECK_EQ(dispatch.answer(0)->value.asnValue.number, c.nulls + 1);
        dispatch.release();
    }
}

static BOOL raises(size_t, UINT, SnmpVarBindList *, AsnInteger32 *, AsnInteger32 *)
{
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, NULL);
    return TRUE;
}

static BOOL answers_region_object(size_t, UINT, SnmpVarBindList *list, AsnInteger32 *status,
                                  AsnInteger32 *index)
{
    put(list->list[0], under(region_a, 7), 7);
    *status = SNMP_ERRORSTATUS_NOERROR;
    *index = 0;
    return TRUE;
}

TEST(dispatch_passes_a_binding_on_to_the_regions_next_agent)
{
    /* Refused with noSuchName, or the agent raised: the next agent of the region answers. */
    for (Answer first : { answer_none, raises })
    {
        FakeAgents fakes({ { region_a, first, false }, { region_a, answers_region_object, false } });
        Asked asked = { fakes.region(region_a), name_of(region_a), true };
        Dispatch dispatch(fakes.agents);
        size_t index;
        CHECK_EQ(dispatch.run(SNMP_PDU_GETNEXT, &asked, 1, index), SNMP_ERRORSTATUS_NOERROR);
        CHECK(dispatch.answer(0) && name_of_binding(*dispatch.answer(0)) == under(region_a, 7));
        dispatch.release();
        CHECK_EQ(fakes.agents.callable(0), first == answer_none);
        CHECK_EQ(calls.size(), static_cast<size_t>(2));
    }
}
