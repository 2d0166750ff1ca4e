/* The rules that judge what agents answer, and map it to what the manager sees. */
#include "check.h"
#include "worker/judge.h"

TEST(judge_status_keeps_snmps_statuses_alone)
{
    // 18 is the highest status SNMP has, and 19 the first past it. 65536 and -65536 have sixteen
    // zero low bits, so a judge that cut the status to 16 bits would take them for success. A
    // status of 0 with a FALSE result is a known status, yet still becomes genErr.
    static const struct
    {
        AsnInteger32 status;
        BOOL result;
        AsnInteger32 judged;
        bool known;
    } cases[] = {
        { 0, TRUE, 0, true },
        { 0, FALSE, SNMP_ERRORSTATUS_GENERR, true },
        { SNMP_ERRORSTATUS_NOSUCHNAME, FALSE, SNMP_ERRORSTATUS_NOSUCHNAME, true },
        { 18, FALSE, 18, true },
        { 19, FALSE, SNMP_ERRORSTATUS_GENERR, false },
        { 65535, FALSE, SNMP_ERRORSTATUS_GENERR, false },
        { 65536, TRUE, SNMP_ERRORSTATUS_GENERR, false },
        { -1, FALSE, SNMP_ERRORSTATUS_GENERR, false },
        { -65536, TRUE, SNMP_ERRORSTATUS_GENERR, false },
    };
    for (const auto &c : cases)
    {
        // Starts as the opposite of what is expected, so a judge_status that leaves it unset fails
        // the case.
        bool known = !c.known;
        CHECK_EQ(judge_status(c.status, c.result, known), c.judged);
        CHECK_EQ(known, c.known);
    }
}

TEST(manager_index_names_the_managers_binding)
{
    // An agent counts its bindings from 1: an index of 2 is positions[1], the manager's 7. One
    // outside 1 to 3 names no binding of the share, and the first, 4, stands in for it.
    static const size_t positions[] = { 4, 7, 9 };
    static const struct
    {
        AsnInteger32 at;
        size_t index;
    } cases[] = { { 1, 4 }, { 2, 7 }, { 3, 9 }, { 0, 4 }, { 4, 4 }, { -1, 4 } };
    for (const auto &c : cases)
        CHECK_EQ(manager_index(c.at, positions, 3), c.index);
}

TEST(set_statuses_in_snmpv2s_words)
{
    // The first generation's refusals are put in the later one's words; a status that both have,
    // or that is already the later one's, passes unchanged.
    static const struct
    {
        AsnInteger32 v1, v2;
    } cases[] = {
        { SNMP_ERRORSTATUS_NOERROR, SNMP_ERRORSTATUS_NOERROR },
        { SNMP_ERRORSTATUS_NOSUCHNAME, SNMP_ERRORSTATUS_NOTWRITABLE },
        { SNMP_ERRORSTATUS_READONLY, SNMP_ERRORSTATUS_NOTWRITABLE },
        { SNMP_ERRORSTATUS_BADVALUE, SNMP_ERRORSTATUS_WRONGVALUE },
        { SNMP_ERRORSTATUS_GENERR, SNMP_ERRORSTATUS_GENERR },
        { SNMP_ERRORSTATUS_WRONGTYPE, SNMP_ERRORSTATUS_WRONGTYPE },
    };
    for (const auto &c : cases)
        CHECK_EQ(v2_set_status(c.v1), c.v2);
}

static std::string text_of(Name name)
{
    // An empty name gives empty text, which the case with no sub-identifiers relies on.
    std::string text;
    append_oid(text, name.ids, static_cast<UINT>(name.length));
    return text;
}

TEST(just_before_a_name)
{
    // The last sub-identifier is lowered by one and the highest possible one put after it: 1000
    // gives 999.4294967295. A last 0 can't be lowered, so it is dropped, and the shorter name
    // sorts right before. An empty name has nothing before it and stays empty.
    static const struct
    {
        Oid start;
        const char *before;
    } cases[] = {
        { { 1, 3, 6, 1000 }, ".1.3.6.999.4294967295" },
        { { 1, 3, 6, 0 }, ".1.3.6" },
        { {}, "" },
    };
    for (const auto &c : cases)
    {
        // Needs the full length, as the result can be one longer than the name given.
        UINT out[max_name_length];
        CHECK_EQ(text_of(Name{ out, just_before(name_of(c.start), out) }), std::string(c.before));
    }
    /* A name of the longest length has no room for more: its last is lowered alone. */
    Oid longest(max_name_length, 5);
    UINT out[max_name_length];
    CHECK_EQ(just_before(name_of(longest), out), max_name_length);
    CHECK_EQ(out[max_name_length - 1], 4u);
}

static SnmpVarBind answer(const Oid &name, BYTE type)
{
    SnmpVarBind b = SnmpVarBind();
    // Borrows the caller's storage: the Oid must outlive the binding, and the binding must not be
    // freed with the SNMP utility calls.
    b.name = { static_cast<UINT>(name.size()), const_cast<UINT *>(name.data()) };
    b.value.asnType = type;
    return b;
}

TEST(judge_next_finds_asks_on_or_gives_up)
{
    const Oid region = { 1, 3, 9 }, start = { 1, 3, 9, 5 };
    UINT before[max_name_length];
    // This is .1.3.9.4.4294967295, the name asked from when start itself is to count.
    Name just = { before, just_before(name_of(start), before) };
    static const Oid empty;
    // One sub-identifier over the limit, refused as a bad name just as an empty one is.
    const Oid longer(max_name_length + 1, 1);
    const struct
    {
        Oid answered;
        BYTE type;
        bool inclusive;
        Verdict verdict;
        Complaint complaint;
    } cases[] = {
        { { 1, 3, 9, 6 }, ASN_INTEGER, false, FOUND, FINE },
        { { 1, 3, 9, 5 }, ASN_INTEGER, true, FOUND, FINE },          /* at start, counted */
        { { 1, 3, 9, 5 }, ASN_INTEGER, false, NONE, NOT_AFTER },     /* at start, not after it */
        { { 1, 3, 9, 4, 0xffffffffu, 1 }, ASN_INTEGER, true, ASK_ON, FINE },   /* before start */
        { { 1, 3, 10 }, ASN_INTEGER, false, NONE, FINE },            /* past the region */
        { { 1, 3, 9, 7 }, ASN_NULL, false, ASK_ON, FINE },           /* past a view, in the region */
        { { 1, 3, 10 }, ASN_NULL, false, NONE, FINE },               /* past a view and the region */
        { { 1, 3, 9, 6 }, 0x99, false, NONE, BAD_VALUE },
        { empty, ASN_INTEGER, false, NONE, BAD_NAME },
        { longer, ASN_INTEGER, false, NONE, BAD_NAME },
        { { 1, 3, 9, 2 }, ASN_INTEGER, false, NONE, NOT_AFTER },
    };
    for (const auto &c : cases)
    {
        SnmpVarBind b = answer(c.answered, c.type);
        // The name asked is given apart from start, since the two differ when start counts. An
        // answer such as .1.3.9.4.4294967295.1 is then after the name asked but before start: no
        // fault of the agent's, so it is asked on from there.
        Judged j = judge_next(name_of(region), name_of(start), c.inclusive ? just : name_of(start), b);
        CHECK_EQ(static_cast<int>(j.verdict), static_cast<int>(c.verdict));
        CHECK_EQ(static_cast<int>(j.complaint), static_cast<int>(c.complaint));
    }
}

TEST(judge_get_takes_only_the_name_asked)
{
    const Oid asked = { 1, 3, 9, 5 };
    // A Get has no next name to go on to: a NULL value at the right name is a bad value here,
    // where judge_next would ask on.
    const struct
    {
        Oid answered;
        BYTE type;
        Verdict verdict;
        Complaint complaint;
    } cases[] = {
        { { 1, 3, 9, 5 }, ASN_INTEGER, FOUND, FINE },
        { { 1, 3, 9, 6 }, ASN_INTEGER, NONE, WRONG_NAME },
        { { 1, 3, 9, 5 }, ASN_NULL, NONE, BAD_VALUE },
    };
    for (const auto &c : cases)
    {
        Judged j = judge_get(name_of(asked), answer(c.answered, c.type));
        CHECK_EQ(static_cast<int>(j.verdict), static_cast<int>(c.verdict));
        CHECK_EQ(static_cast<int>(j.complaint), static_cast<int>(c.complaint));
    }
}
