/*
 * The service's rules for handing a Get or GetNext to its agents: each agent
 * gets its share of the request's bindings in one call, in the manager's
 * order; a GetNext searches each binding's region; errors come back with
 * the manager's index of the binding at fault.
 */
#ifndef HALVERN_HOST_DISPATCH_H
#define HALVERN_HOST_DISPATCH_H

#include "worker/agents.h"

#include <vector>

/* One binding of a manager's request, as a view of it: the region that snmpd handed it to, and its name. */
struct Asked
{
    size_t region;
    Name name;
    bool inclusive;   /* GetNext: an object at the name itself counts */
};

/*
 * A dispatch keeps its buffers from one request to the next, so that a
 * request's way through it allocates nothing of its own but the names
 * handed to the agents, which are theirs to free.
 */
class Dispatch
{
public:
    explicit Dispatch(Agents &agents) : agents_(agents) {}
    /*
     * One request, pdu SNMP_PDU_GET or SNMP_PDU_GETNEXT: its SNMP error
     * status (the agents' SNMPv1 statuses as they gave them), and on an
     * error index, the position of the binding at fault. A binding no agent
     * answers is not found: for a Get, no object; for a GetNext, nothing
     * more in its region.
     */
    AsnInteger32 run(BYTE pdu, const Asked *asked, size_t count, size_t &index);
    /* Binding k's answer, NULL for none: the agent's, held until release. */
    const SnmpVarBind *answer(size_t k) const { return pending_[k].found ? &pending_[k].answer : NULL; }
    /* Its value as the SNMP side sends it, a view of the answer's. */
    const bridge_value &value(size_t k) const { return pending_[k].value; }
    /* Frees the answers held. */
    void release();

private:
    /* Where one binding of the request stands. */
    struct Pending
    {
        Name start;      /* from where its object is sought */
        bool inclusive;
        size_t holder;   /* which of its region's agents is asked, in load order */
        UINT asked[max_name_length];   /* the name that agent is asked */
        size_t asked_length;
        int steps;
        bool open;       /* still to be asked */
        bool found;
        SnmpVarBind answer;
        bridge_value value;
    };

    void first_name(Pending &p);
    size_t agent_for(size_t k);
    void pass_on(size_t k);
    AsnInteger32 ask(size_t agent, size_t &index);
    void settle(size_t agent, size_t k, SnmpVarBind &answer);

    Agents &agents_;
    BYTE pdu_ = 0;
    const Asked *asked_ = NULL;
    std::vector<Pending> pending_;
    /* a round's: each binding's agent, the agents in order, one agent's share and its list */
    std::vector<size_t> to_, order_, share_;
    std::vector<SnmpVarBind> list_;
};

#endif
