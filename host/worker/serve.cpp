/* The Win32 side of the bridge: the SNMP side's requests, dispatched to the agents. */
#include "worker/serve.h"
#include "common/beats.h"
#include "snmp/bridge.h"
#include "worker/dispatch.h"
#include "worker/sets.h"
#include "common/log.h"
#include "worker/values.h"

static const Agents *served;

int serve_agentx(const Agents &agents, const char *socket)
{
    served = &agents;
    int status = bridge_serve(socket);
    served = NULL;
    return status;
}

void bridge_alive(void)
{
    beats->loop++;
    end_worker_if_faulted(sets_under_way());
}

size_t bridge_region_count(void)
{
    return served->regions().size();
}

const uint32_t *bridge_region(size_t region, size_t *length)
{
    const Oid &oid = served->regions()[region].oid;
    *length = oid.size();
    return oid.data();
}

void bridge_refused(size_t region, const char *why)
{
    const Region &r = served->regions()[region];
    std::string name;
    append_oid(name, r.oid.data(), static_cast<UINT>(r.oid.size()));
    for (size_t agent : r.agents)
        report(served->agent(agent).path + ": region " + name + " " + why);
}

int bridge_held(size_t region)
{
    return served->held(region);
}

void bridge_release(bridge_answer *answer)
{
    SnmpVarBind *binding = static_cast<SnmpVarBind *>(answer->held);
    SnmpUtilVarBindFree(binding);
    delete binding;
}

/* Extension agents answer a Set with SNMPv1's statuses; the master speaks SNMPv2's. */
static int v2_set_status(AsnInteger32 status)
{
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

/* The answers handed over, each in a binding of its own until released. */
static void hand_over(std::vector<Found> &found, bridge_answer *answers)
{
    for (size_t i = 0; i < found.size(); i++)
    {
        answers[i].found = found[i].found
                           && bridge_value_of(found[i].answer.value, answers[i].binding.value);
        if (!answers[i].found)
        {
            if (found[i].found)
                SnmpUtilVarBindFree(&found[i].answer);
            continue;
        }
        SnmpVarBind *held = new SnmpVarBind(found[i].answer);
        answers[i].binding.name = held->name.ids;
        answers[i].binding.name_length = held->name.idLength;
        answers[i].held = held;
    }
}

/* The phase of a Set, or -1 for a Get or GetNext. */
static int phase_of(bridge_pdu pdu)
{
    switch (pdu)
    {
    case BRIDGE_SET_TEST: return SET_TEST;
    case BRIDGE_SET: return SET_WRITE;
    case BRIDGE_SET_UNDO: return SET_UNDO;
    case BRIDGE_SET_CLEANUP: return SET_CLEANUP;
    default: return -1;
    }
}

int bridge_query(bridge_pdu pdu, uint32_t transaction, const bridge_request *requests, size_t count,
                 bridge_answer *answers, size_t *index)
{
    int phase = phase_of(pdu);
    std::vector<Binding> bindings(count);
    AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR;
    size_t at = 0, made = 0;
    for (; made < count && !status; made++)
    {
        const bridge_request &r = requests[made];
        bindings[made] = Binding{ r.region, Oid(r.name, r.name + r.name_length), r.inclusive != 0,
                                  AsnAny() };
        if (phase >= 0 && !asn_value_of(r.value, bindings[made].value))
        {
            status = SNMP_ERRORSTATUS_WRONGTYPE;
            at = made;
        }
    }
    std::vector<Found> found;
    if (!status && phase >= 0)
        status = v2_set_status(dispatch_set_phase(*served, static_cast<SetPhase>(phase), transaction,
                                                  bindings, at));
    else if (!status)
        status = (pdu == BRIDGE_GET ? dispatch_get : dispatch_get_next)(*served, bindings, found, at);
    if (phase < 0)
        hand_over(found, answers);
    for (size_t i = 0; i < made; i++)
        SnmpUtilAsnAnyFree(&bindings[i].value);
    *index = at;
    return status;
}
