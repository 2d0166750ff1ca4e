#include "jobs.h"
#include "guard.h"
#include "values.h"

/* Objects met before an inclusive search's start, at most, before giving up. */
static const int max_steps_to_start = 1000;

void do_start(void *call)
{
    Start &s = *static_cast<Start *>(call);
    s.raised = s.init ? guarded_init(s.init, &s.trap_event, &s.region, &s.result)
                      : guarded_init_ex(s.init_ex, &s.region, &s.result);
}

void do_stop(void *call)
{
    Stop &s = *static_cast<Stop *>(call);
    s.raised = guarded_close(s.close);
}

/* What is wrong with an answer that net-snmp could not carry; 0 for none. */
static unsigned unsound(const SnmpVarBind &answer)
{
    bridge_value value;
    if (!answer.name.idLength || !answer.name.ids || answer.name.idLength > max_oid_length)
        return BAD_NAME;
    return bridge_value_of(answer.value, value) ? 0 : BAD_VALUE;
}

/*
 * One binding asked of the agent, on its thread: its error status, 0 with
 * answer to keep. An unsound answer counts as none and notes the fault; an
 * exception stops the batch.
 */
static AsnInteger32 ask(Batch &b, BYTE pdu, const Oid &name, SnmpVarBind &answer)
{
    if (!make_binding(name, answer))
        return SNMP_ERRORSTATUS_GENERR;
    SnmpVarBindList list = { &answer, 1 };
    AsnInteger32 status = 0, index = 0;
    BOOL ok;
    b.raised = guarded_query(b.query, pdu, &list, &status, &index, &ok);
    if (b.raised)
        return SNMP_ERRORSTATUS_GENERR;   /* the binding is the agent's: left as it is */
    unsigned fault = ok && !status ? unsound(answer) : 0;
    if (ok && !status && !fault)
        return SNMP_ERRORSTATUS_NOERROR;
    b.faults |= fault;
    SnmpUtilVarBindFree(&answer);
    return ok && !status ? SNMP_ERRORSTATUS_NOSUCHNAME : status ? status : SNMP_ERRORSTATUS_GENERR;
}

/*
 * Where an inclusive search starts asking: a name just before start, since
 * an agent answers a GetNext with what follows the name it is given.
 */
static Oid before(const Oid &start)
{
    Oid name = start;
    if (!name.empty() && name.back())
        name.back()--;
    else if (!name.empty())
        name.pop_back();
    return name;
}

/* One agent's GetNext for one request in the region, on its thread. */
static bool next_of(Batch &b, const Request &r, SnmpVarBind &answer)
{
    Oid name = r.inclusive ? before(r.name) : r.name;
    for (int step = 0; step < max_steps_to_start; step++)
    {
        if (ask(b, SNMP_PDU_GETNEXT, name, answer))
            return false;
        Oid found = oid_of(answer.name);
        int order = compare_oid(found, r.name);
        if (compare_oid(found, name) <= 0)
        {
            b.faults |= NOT_AFTER;
            SnmpUtilVarBindFree(&answer);
            return false;
        }
        if (order >= 0 && oid_within(found, b.region))
            return true;
        SnmpUtilVarBindFree(&answer);
        if (order >= 0)
            return false;   /* past the region: this agent holds nothing more there */
        name = found;       /* before the search's start: ask on from there */
    }
    return false;
}

static bool get_of(Batch &b, const Request &r, SnmpVarBind &answer)
{
    if (ask(b, SNMP_PDU_GET, r.name, answer))
        return false;
    if (oid_of(answer.name) == r.name)
        return true;
    b.faults |= WRONG_NAME;
    SnmpUtilVarBindFree(&answer);
    return false;
}

template <bool (*one)(Batch &, const Request &, SnmpVarBind &)>
static void each(void *batch)
{
    Batch &b = *static_cast<Batch *>(batch);
    for (size_t i = 0; i < b.requests.size() && !b.raised; i++)
        b.found[i] = one(b, b.requests[i], b.answers[i]);
}

void do_set(void *batch)
{
    Batch &b = *static_cast<Batch *>(batch);
    SnmpVarBindList list = { b.answers.data(), static_cast<UINT>(b.answers.size()) };
    b.raised = guarded_query(b.query, SNMP_PDU_SET, &list, &b.status, &b.index, &b.result);
}

void do_get_next(void *batch)
{
    each<next_of>(batch);
}

void do_get(void *batch)
{
    each<get_of>(batch);
}
