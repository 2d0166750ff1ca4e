/* The Win32 side of the bridge: the SNMP side's requests, asked of the agents. */
#include "serve.h"
#include "bridge.h"
#include "values.h"

#include <cstdio>

// The bridge functions take no context argument, so they find the agents here. It is set only
// while bridge_serve runs, and those that use it do not test it: they must be called within that
// time.
static const Agents *served;

int serve_agentx(const Agents &agents, const char *socket)
{
    served = &agents;
    int status = bridge_serve(socket);
    served = NULL;
    return status;
}

size_t bridge_region_count(void)
{
    return served->regions().size();
}

// The sub-identifiers are borrowed from the region itself, so the caller has nothing to free.
// region is not tested and must be below bridge_region_count.
const uint32_t *bridge_region(size_t region, size_t *length)
{
    const Oid &oid = served->regions()[region].oid;
    *length = oid.size();
    return oid.data();
}

// Agents has overloads of get and get_next for a single name as well; this type picks the ones
// that take a whole region's requests, and lets answer_all serve both.
typedef void (Agents::*RegionRequest)(size_t, const std::vector<Request> &,
                                      std::vector<SnmpVarBind> &, std::vector<char> &) const;

/* The answers handed over, each in a binding of its own until released. */
static void answer_all(RegionRequest ask, size_t region, const bridge_request *requests,
                       size_t count, bridge_answer *answers, int *found)
{
    std::vector<Request> asked(count);
    for (size_t i = 0; i < count; i++)
        asked[i] = Request{ Oid(requests[i].name, requests[i].name + requests[i].name_length),
                            requests[i].inclusive != 0 };
    std::vector<SnmpVarBind> bindings;
    std::vector<char> got;
    (served->*ask)(region, asked, bindings, got);
    for (size_t i = 0; i < count; i++)
    {
        // An answer counts only if its value also has a form the bridge can carry.
        found[i] = got[i] && bridge_value_of(bindings[i].value, answers[i].binding.value);
        if (!found[i])
        {
            // An answer dropped for its value still owns memory, and as it gets no held pointer,
            // bridge_release could not free it later.
            if (got[i])
                SnmpUtilVarBindFree(&bindings[i]);
            continue;
        }
        // The copy is shallow and takes over the memory behind the name and value. The vector of
        // bindings can then go at return while the pointers given out stay good until
        // bridge_release.
        SnmpVarBind *held = new SnmpVarBind(bindings[i]);
        answers[i].binding.name = held->name.ids;
        answers[i].binding.name_length = held->name.idLength;
        answers[i].held = held;
    }
}

void bridge_get(size_t region, const bridge_request *requests, size_t count,
                bridge_answer *answers, int *found)
{
    answer_all(&Agents::get, region, requests, count, answers, found);
}

void bridge_get_next(size_t region, const bridge_request *requests, size_t count,
                     bridge_answer *answers, int *found)
{
    answer_all(&Agents::get_next, region, requests, count, answers, found);
}

int bridge_held(size_t region)
{
    return served->held(region);
}

// Undoes both allocations: the name and value inside the binding, then the struct made with new in
// answer_all. It is only for answers whose found was set, since held is not written for the
// others.
void bridge_release(bridge_answer *answer)
{
    SnmpVarBind *binding = static_cast<SnmpVarBind *>(answer->held);
    SnmpUtilVarBindFree(binding);
    delete binding;
}

/* Extension agents answer with SNMPv1's statuses; the master speaks SNMPv2's. */
static int v2_status(AsnInteger32 status)
{
    // Only bridge_set uses this, so a missing name is told as one that cannot be written. Statuses
    // not listed pass through unchanged.
    switch (status)
    {
    case SNMP_ERRORSTATUS_NOSUCHNAME:
    case SNMP_ERRORSTATUS_READONLY:
        return SNMP_ERRORSTATUS_NOTWRITABLE;
    case SNMP_ERRORSTATUS_BADVALUE:
        return SNMP_ERRORSTATUS_WRONGVALUE;
    default:
        return status;
    }
}

int bridge_set(size_t region, const bridge_binding *bindings, size_t count, size_t *index)
{
    std::vector<SnmpVarBind> list(count);
    size_t made = 0;
    AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR, at = 0;
    // The count still goes up after a binding fails, so the cleanup below covers that one too.
    // With three bindings and a bad value in the second, the loop ends with made 2 and at 2, and
    // *index becomes 1.
    for (; made < count && !status; made++)
    {
        SnmpVarBind &b = list[made];
        if (!make_binding(Oid(bindings[made].name, bindings[made].name + bindings[made].name_length), b))
            status = SNMP_ERRORSTATUS_GENERR;
        else if (!asn_value_of(bindings[made].value, b.value))
            status = SNMP_ERRORSTATUS_WRONGTYPE;
        at = static_cast<AsnInteger32>(made + 1);
    }
    // The agents are asked only when the whole list could be made, so one bad value keeps the
    // other bindings from being set.
    if (!status)
    {
        SnmpVarBindList vbl = { list.data(), static_cast<UINT>(count) };
        status = served->set(region, vbl, at);
    }
    for (size_t i = 0; i < made; i++)
        SnmpUtilVarBindFree(&list[i]);
    /* the agent's index counts from 1 within the bindings it was given */
    *index = at >= 1 && static_cast<size_t>(at) <= count ? static_cast<size_t>(at) - 1 : 0;
    return v2_status(status);
}

static void print(const SnmpVarBind &binding)
{
    std::string line;
    append_oid(line, binding.name.ids, binding.name.idLength);
    line += " = ";
    append_print_value(line, binding.value);
    line += '\n';
    fwrite(line.data(), 1, line.size(), stdout);
}

int walk(const Agents &agents, const Oid &start)
{
    Oid name = start;
    SnmpVarBind binding;
    bool printed = false;
    while (agents.get_next(name, binding))
    {
        // Taken before the free below, which releases the memory of binding.name.
        name = oid_of(binding.name);
        bool inside = oid_within(name, start);
        if (inside)   /* the agents' answers are checked already */
        {
            print(binding);
            printed = true;
        }
        SnmpUtilVarBindFree(&binding);
        if (!inside)
            break;
    }
    /* As snmpwalk does, a walk that finds nothing beneath start asks for start itself. */
    size_t region = agents.holder(start);
    std::vector<SnmpVarBind> answers;
    std::vector<char> found;
    // An index at or past the region count is treated as no holder. The Get matters when start
    // names a single instance, such as .1.3.6.1.2.1.1.3.0: GetNext looks only beyond it, so the
    // loop prints nothing though the object is there.
    if (!printed && region < agents.regions().size())
    {
        agents.get(region, std::vector<Request>(1, Request{ start, false }), answers, found);
        if (found[0])
        {
            print(answers[0]);
            SnmpUtilVarBindFree(&answers[0]);
        }
    }
    // stdout is buffered, so a failed write may show only at this flush; it becomes the exit
    // status.
    return fflush(stdout) ? 1 : 0;
}
