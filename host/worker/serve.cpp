/* The SNMP side's requests, dispatched to the agents: the table that bridge_serve is handed. */
#include "worker/serve.h"
#include "worker/clock.h"
#include "worker/dispatch.h"
#include "worker/sets.h"
#include "worker/values.h"
#include "common/log.h"

namespace {

/* What serving keeps from one request to the next. */
struct Server
{
    // The references are not owned: the agents and traps must outlive the server.
    Agents &agents;
    Traps &traps;
    Dispatch dispatch;
    Sets sets;
    // Both lists are refilled by each request that uses them; keeping them here reuses their
    // storage.
    std::vector<Asked> asked;
    std::vector<SetBinding> set;
};

Server &server_of(void *context)
{
    return *static_cast<Server *>(context);
}

// One refused region gives a report for each agent that holds it, as a report names the agent by
// its path.
void on_refused(void *context, size_t region, const char *why)
{
    const Agents &agents = server_of(context).agents;
    const Region &r = agents.regions()[region];
    std::string name;
    append_oid(name, r.oid.data(), static_cast<UINT>(r.oid.size()));
    for (size_t agent : r.agents)
        report(agents.agent(agent).path + ": region " + name + " " + why);
}

int on_held(void *context, size_t region)
{
    return server_of(context).agents.serves(region);
}

/* The phase of a Set, or -1 for a Get or GetNext. */
int phase_of(bridge_pdu pdu)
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

/* A Set's phase: the values as the platform's, each a copy of its own. */
int set_phase(Server &s, SetPhase phase, uint32_t transaction, const bridge_request *requests,
              size_t count, size_t *index)
{
    s.set.resize(count);
    // Counts the values converted so far: if the third of four fails, made is 2, which is both the
    // index at fault and the number of copies to free.
    size_t made = 0;
    AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR;
    for (; made < count; made++)
    {
        const bridge_request &r = requests[made];
        s.set[made] = SetBinding{ r.region, Name{ r.name, r.name_length }, AsnAny() };
        if (!asn_value_of(r.value, s.set[made].value))
            break;
    }
    if (made < count)
    {
        // The phase stops before sets is called, so no agent is asked and the Set's state stays as
        // it was.
        status = SNMP_ERRORSTATUS_WRONGTYPE;
        *index = made;
    }
    else
        status = s.sets.phase(phase, transaction, s.set.data(), count, *index);
    // Freed whatever the status, since Sets::fill gives the agents copies of their own. The
    // entries left in set are stale until the next Set's phase overwrites them.
    for (size_t i = 0; i < made; i++)
        SnmpUtilAsnAnyFree(&s.set[i].value);
    return status;
}

/* A Get or GetNext: the answers are views of what the agents handed back, held until released. */
int on_query(void *context, bridge_pdu pdu, uint32_t transaction, const bridge_request *requests,
          size_t count, bridge_answer *answers, size_t *index)
{
    Server &s = server_of(context);
    int phase = phase_of(pdu);
    if (phase >= 0)
        return set_phase(s, static_cast<SetPhase>(phase), transaction, requests, count, index);
    s.asked.resize(count);
    for (size_t i = 0; i < count; i++)
        s.asked[i] = Asked{ requests[i].region, Name{ requests[i].name, requests[i].name_length },
                            requests[i].inclusive != 0 };
    // A request that is neither a Set's phase nor BRIDGE_GET goes out as a GetNext.
    AsnInteger32 status = s.dispatch.run(pdu == BRIDGE_GET ? SNMP_PDU_GET : SNMP_PDU_GETNEXT,
                                         s.asked.data(), count, *index, transaction);
    for (size_t i = 0; i < count; i++)
    {
        // NULL where the binding has no answer: found is then 0 and the binding is left unwritten.
        const SnmpVarBind *answer = s.dispatch.answer(i);
        answers[i].found = answer != NULL;
        if (!answer)
            continue;
        answers[i].binding = bridge_binding{ answer->name.ids, answer->name.idLength,
                                             s.dispatch.value(i) };
    }
    return status;
}

void on_release_answers(void *context)
{
    // Ends the answers that on_query pointed into, so the caller must have finished with their
    // names and values.
    server_of(context).dispatch.release();
}

void on_turn(void *context)
{
    Server &s = server_of(context);
    // A Set counts as under way from its first phase that reaches sets until its undo or cleanup,
    // so the beat is told of one even between requests.
    s.agents.containment().beat(s.sets.under_way());
}

void on_uptime(void *, uint32_t ticks)
{
    clock_follow(ticks);
}

int on_next_trap(void *context, bridge_trap *trap)
{
    Notification *n = server_of(context).traps.next();
    if (!n)
        return 0;
    *trap = bridge_trap{ n->out.data(), n->out.size(), n };
    // The bindings are views into the notification; held carries it back to on_release_trap, which
    // ends them.
    return 1;
}

void on_release_trap(void *, bridge_trap *trap)
{
    Traps::release(static_cast<Notification *>(trap->held));
}

void on_log_line(void *, const char *text)
{
    log_line(text);
}

}

int serve_agentx(Agents &agents, Traps &traps, const char *socket)
{
    // Lives in this frame and is the context of every callback, so it must last until bridge_serve
    // returns, as must regions.
    Server server = { agents, traps, Dispatch(agents), Sets(agents), {}, {} };
    // Built in the order of agents.regions(), because the region numbers that come back to the
    // callbacks are used as indexes into that list.
    std::vector<bridge_region> regions;
    for (const Region &r : agents.regions())
        regions.push_back(bridge_region{ r.oid.data(), r.oid.size() });
    bridge_ops ops = { &server, regions.data(), regions.size(), on_refused, on_query,
                       on_release_answers, on_held, on_turn, on_uptime, on_next_trap, on_release_trap,
                       on_log_line };
    return bridge_serve(&ops, socket);
}
