/* The service's rules for handing a Get or GetNext to its agents, in rounds: each agent asked once a round. */
#include "worker/dispatch.h"
#include "worker/share.h"

#include <algorithm>

/* GetNexts asked on from an agent's earlier answer for one binding, at most, before giving up. */
static const int max_steps = 1000;

/* The name an agent is first asked for a binding: its start, or just before it where an object there counts. */
void Dispatch::first_name(Pending &p)
{
    if (pdu_ == SNMP_PDU_GETNEXT && p.inclusive)
    {
        p.asked_length = just_before(p.start, p.asked);
        return;
    }
    std::copy(p.start.ids, p.start.ids + p.start.length, p.asked);
    p.asked_length = p.start.length;
}

/* The agent that binding k goes to now, passing those that can no longer be called; none: count(). */
size_t Dispatch::agent_for(size_t k)
{
    const std::vector<size_t> &holders = agents_.regions()[asked_[k].region].agents;
    Pending &p = pending_[k];
    while (p.holder < holders.size() && !agents_.callable(holders[p.holder]))
        p.holder++;
    return p.holder < holders.size() ? holders[p.holder] : agents_.count();
}

/* The agent asked holds nothing for binding k: the region's next agent is asked afresh. */
void Dispatch::pass_on(size_t k)
{
    Pending &p = pending_[k];
    p.holder++;
    p.steps = 0;
    first_name(p);
}

AsnInteger32 Dispatch::run(BYTE pdu, const Asked *asked, size_t count, size_t &index)
{
    pdu_ = pdu;
    asked_ = asked;
    if (pending_.size() < count)
        pending_.resize(count);
    to_.assign(count, agents_.count());
    for (size_t k = 0; k < count; k++)
    {
        Pending &p = pending_[k];
        /* A GetNext of a name before its region finds the region's first object. */
        const Oid &region = agents_.regions()[asked[k].region].oid;
        bool before = pdu == SNMP_PDU_GETNEXT && compare_names(asked[k].name, name_of(region)) < 0;
        p.start = before ? name_of(region) : asked[k].name;
        p.inclusive = before || asked[k].inclusive;
        p.holder = 0;
        p.steps = 0;
        p.open = true;
        p.found = false;
        first_name(p);
    }
    for (;;)
    {
        const size_t none = agents_.count();
        for (size_t k = 0; k < count; k++)
        {
            to_[k] = pending_[k].open ? agent_for(k) : none;
            pending_[k].open = to_[k] != none;
        }
        round_order(to_, none, order_);
        if (order_.empty())
            return SNMP_ERRORSTATUS_NOERROR;
        for (size_t agent : order_)
        {
            AsnInteger32 status = ask(agent, index);
            if (status)
                return status;
        }
    }
}

/*
 * One call of the agent with its share of the round. An error other than
 * noSuchName ends the request; noSuchName passes its binding on to the
 * region's next agent, and the rest of the share is asked again.
 */
AsnInteger32 Dispatch::ask(size_t agent, size_t &index)
{
    share_.clear();
    for (size_t k = 0; k < to_.size(); k++)
        if (pending_[k].open && to_[k] == agent)
            share_.push_back(k);
    list_.resize(share_.size());
    for (size_t i = 0; i < share_.size(); i++)
    {
        const Pending &p = pending_[share_[i]];
        if (make_binding(p.asked, p.asked_length, list_[i]))
            continue;
        index = share_[i];
        while (i--)
            SnmpUtilVarBindFree(&list_[i]);
        return SNMP_ERRORSTATUS_GENERR;
    }
    bool lost;
    size_t at = 0;
    Asking asking = { pdu_, 0, NULL };
    AsnInteger32 status = ask_share(agents_, agent, asking, list_.data(), share_.data(),
                                    share_.size(), at, lost);
    if (lost)
    {
        /* What the bindings hold is the agent's doing: left unreleased; the next agent is asked. */
        for (size_t k : share_)
            pass_on(k);
        return SNMP_ERRORSTATUS_NOERROR;
    }
    for (size_t i = 0; i < share_.size(); i++)
        if (status)
            SnmpUtilVarBindFree(&list_[i]);
        else
            settle(agent, share_[i], list_[i]);
    if (status == SNMP_ERRORSTATUS_NOSUCHNAME)
    {
        pass_on(at);
        return SNMP_ERRORSTATUS_NOERROR;
    }
    index = at;
    return status;
}

/* Takes the agent's answer for binding k, or releases it. */
void Dispatch::settle(size_t agent, size_t k, SnmpVarBind &answer)
{
    Pending &p = pending_[k];
    Name asked = { p.asked, p.asked_length };
    const Oid &region = agents_.regions()[asked_[k].region].oid;
    Judged judged = pdu_ == SNMP_PDU_GET ? judge_get(p.start, answer)
                                         : judge_next(name_of(region), p.start, asked, answer);
    if (judged.complaint)
        agents_.complain(agent, judged.complaint);
    if (judged.verdict == FOUND)
    {
        p.answer = answer;
        p.value = judged.value;
        p.found = true;
        p.open = false;
        return;
    }
    if (judged.verdict == ASK_ON && ++p.steps < max_steps)
    {
        std::copy(answer.name.ids, answer.name.ids + answer.name.idLength, p.asked);
        p.asked_length = answer.name.idLength;
    }
    else
        pass_on(k);
    SnmpUtilVarBindFree(&answer);
}

void Dispatch::release()
{
    for (size_t k = 0; k < to_.size(); k++)
        if (pending_[k].found)
        {
            SnmpUtilVarBindFree(&pending_[k].answer);
            pending_[k].found = false;
        }
}
