/* The dispatch of a Get or GetNext to fake agents: shares, the manager's index, the step bound, faults. */
#include "check.h"
#include "fakes.h"
#include "worker/dispatch.h"

static const Oid region_a = { 1, 3, 6, 1, 4, 1, 99, 1 };
static const Oid region_b = { 1, 3, 6, 1, 4, 1, 99, 2 };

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

TEST(dispatch_hands_queryex_the_requests_transaction)
{
    for (int pdu : { SNMP_PDU_GET, SNMP_PDU_GETNEXT })
    {
        FakeAgents fakes({ { region_a, answer_none, true }, { region_a, answers_region_object, true } });
        Oid name = under(region_a, 7);
        Asked asked = { fakes.region(region_a), name_of(name), false };
        Dispatch dispatch(fakes.agents);
        size_t index;
        dispatch.run(static_cast<BYTE>(pdu), &asked, 1, index, 77);
        dispatch.release();
        CHECK_EQ(transactions.size(), static_cast<size_t>(2));
        for (UINT transaction : transactions)
            CHECK_EQ(transaction, 77u);
    }
}

TEST(dispatch_enters_a_region_from_just_before_it_or_at_its_own_name)
{
    /* A's one region is entered from just before it; B's second, after its first, at its own name. */
    static const Oid b1 = { 1, 3, 6, 1, 4, 1, 99, 5 }, b2 = { 1, 3, 6, 1, 4, 1, 99, 6 };
    const struct
    {
        Oid region;
        const char *asked;
    } cases[] = {
        { region_a, "GETNEXT .1.3.6.1.4.1.99.0.4294967295" },
        { b2, "GETNEXT .1.3.6.1.4.1.99.6" },
    };
    for (const auto &c : cases)
    {
        FakeAgents fakes({ { region_a, answers_region_object, false }, { b1, answer_none, false } },
                         { { 1, b2 } });
        Asked asked = { fakes.region(c.region), name_of(c.region), true };
        Dispatch dispatch(fakes.agents);
        size_t index;
        CHECK_EQ(dispatch.run(SNMP_PDU_GETNEXT, &asked, 1, index), SNMP_ERRORSTATUS_NOERROR);
        dispatch.release();
        CHECK_EQ(calls.front().substr(2), std::string(c.asked));
    }
}

/* Agents A and B share region 97.5 and C holds 97.5.3 within it; each fake's objects, in order. */
static const Oid shared = { 1, 3, 6, 1, 4, 1, 97, 5 }, nested = { 1, 3, 6, 1, 4, 1, 97, 5, 3 };
static const std::vector<Oid> held[] = {
    { { 1, 3, 6, 1, 4, 1, 97, 5, 1, 0 }, { 1, 3, 6, 1, 4, 1, 97, 5, 3, 2, 0 } },
    { { 1, 3, 6, 1, 4, 1, 97, 5, 1, 0 }, { 1, 3, 6, 1, 4, 1, 97, 5, 2, 0 } },
    { { 1, 3, 6, 1, 4, 1, 97, 5, 3, 1, 0 } },
};

/* A fake's object's value: 10 for A, 20 for B, 30 for C, and the object's last but one. */
static AsnInteger32 value_of(size_t fake, const Oid &object)
{
    return static_cast<AsnInteger32>(10 * (fake + 1) + object[object.size() - 2]);
}

static BOOL answer_held(size_t fake, UINT type, SnmpVarBindList *list, AsnInteger32 *status,
                        AsnInteger32 *index)
{
    for (UINT i = 0; i < list->len; i++)
    {
        Oid name = name_of_binding(list->list[i]);
        const Oid *object = NULL;
        for (const Oid &o : held[fake])
            if (!object && (type == SNMP_PDU_GET ? o == name : compare_oid(o, name) > 0))
                object = &o;
        if (!object)
        {
            *status = SNMP_ERRORSTATUS_NOSUCHNAME;
            *index = static_cast<AsnInteger32>(i + 1);
            return FALSE;
        }
        put(list->list[i], *object, value_of(fake, *object));
    }
    *status = SNMP_ERRORSTATUS_NOERROR;
    *index = 0;
    return TRUE;
}

TEST(dispatch_shared_and_nested_regions_follow_load_order)
{
    FakeAgents fakes({ { shared, answer_held, false }, { shared, answer_held, false },
                       { nested, answer_held, true } });
    size_t rs = fakes.region(shared), rn = fakes.region(nested);
    /* name, region snmpd hands it to, pdu; the answer's name and value (none: 0) */
    static const Oid o51 = { 1, 3, 6, 1, 4, 1, 97, 5, 1, 0 }, o52 = { 1, 3, 6, 1, 4, 1, 97, 5, 2, 0 },
                     o531 = { 1, 3, 6, 1, 4, 1, 97, 5, 3, 1, 0 }, o532 = { 1, 3, 6, 1, 4, 1, 97, 5, 3, 2, 0 };
    const struct
    {
        Oid name;
        size_t region;
        BYTE pdu;
        Oid found;
        AsnInteger32 value;
    } cases[] = {
        { o51, rs, SNMP_PDU_GET, o51, 11 },         /* both hold it: the first loaded answers */
        { o52, rs, SNMP_PDU_GET, o52, 22 },         /* the first has none: the second's */
        { o532, rn, SNMP_PDU_GET, o532, 12 },       /* the nested region's name, the outer agent's object */
        { o531, rn, SNMP_PDU_GET, o531, 31 },
        { shared, rs, SNMP_PDU_GETNEXT, o51, 11 },  /* the least name found, the first's of two alike */
        { o51, rs, SNMP_PDU_GETNEXT, o52, 22 },
        { nested, rn, SNMP_PDU_GETNEXT, o531, 31 },
        { o531, rn, SNMP_PDU_GETNEXT, o532, 12 },
    };
    for (const auto &c : cases)
    {
        Asked asked = { c.region, name_of(c.name), false };
        Dispatch dispatch(fakes.agents);
        size_t index;
        CHECK_EQ(dispatch.run(c.pdu, &asked, 1, index), SNMP_ERRORSTATUS_NOERROR);
        const SnmpVarBind *answer = dispatch.answer(0);
        if (CHECK(answer != NULL))
        {
            CHECK(name_of_binding(*answer) == c.found);
            CHECK_EQ(answer->value.asnValue.number, c.value);
        }
        dispatch.release();
    }
}
