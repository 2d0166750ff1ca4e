/* The service's rules for handing a Get or GetNext to its agents, in rounds: each agent asked once a round. */
#include "worker/dispatch.h"
#include "worker/share.h"

#include <algorithm>

/* GetNexts asked on from an agent's earlier answer for one binding, at most, before giving up. */
static const int max_steps = 1000;

const std::vector<size_t> &Dispatch::holders(const Seek &s) const
{
    return agents_.regions()[asked_[s.binding].region].holders;
}

/*
 * The name an agent is first asked for a binding: its start, or just before
 * it where an object there counts, unless that lies in a view of the
 * agent's that ends before start (may_ask_before).
 */
void Dispatch::first_name(Seek &s)
{
    const Pending &p = pending_[s.binding];
    s.steps = 0;
    if (pdu_ == SNMP_PDU_GETNEXT && p.inclusive)
    {
        size_t agent = holders(s)[s.holder];
        views_.clear();
        for (const Region &r : agents_.regions())
            if (std::find(r.agents.begin(), r.agents.end(), agent) != r.agents.end())
                views_.push_back(name_of(r.oid));
        s.asked_length = just_before(p.start, s.asked);
        if (may_ask_before(Name{ s.asked, s.asked_length }, p.start, views_.data(), views_.size()))
            return;
    }
    std::copy(p.start.ids, p.start.ids + p.start.length, s.asked);
    s.asked_length = p.start.length;
}

/* The agent the seek goes to now; none: count(). A Get's passes the holders that can no longer be called. */
size_t Dispatch::agent_for(Seek &s)
{
    const std::vector<size_t> &h = holders(s);
    while (pdu_ == SNMP_PDU_GET && s.holder < h.size() && !agents_.callable(h[s.holder]))
        s.holder++;
    return s.holder < h.size() && agents_.callable(h[s.holder]) ? h[s.holder] : agents_.count();
}

/* The agent asked holds nothing for the seek: a Get's asks the region's next holder afresh; a GetNext's ends. */
void Dispatch::pass_on(Seek &s)
{
    if (pdu_ == SNMP_PDU_GETNEXT)
    {
        s.open = false;
        return;
    }
    s.holder++;
    first_name(s);
}

AsnInteger32 Dispatch::run(BYTE pdu, const Asked *asked, size_t count, size_t &index,
                           UINT transaction)
{
    pdu_ = pdu;
    transaction_ = transaction;
    asked_ = asked;
    count_ = count;
    if (pending_.size() < count)
        pending_.resize(count);
    seeks_.clear();
    for (size_t k = 0; k < count; k++)
    {
        Pending &p = pending_[k];
        const Region &region = agents_.regions()[asked[k].region];
        /* A GetNext of a name before its region finds the region's first object. */
        bool before = pdu == SNMP_PDU_GETNEXT && compare_names(asked[k].name, name_of(region.oid)) < 0;
        p.start = before ? name_of(region.oid) : asked[k].name;
        p.inclusive = before || asked[k].inclusive;
        p.found = false;
        p.first = seeks_.size();
        p.end = p.first + (pdu == SNMP_PDU_GET ? 1 : region.holders.size());
        seeks_.resize(p.end);
        for (size_t i = p.first; i < p.end; i++)
        {
            Seek &s = seeks_[i];
            s.binding = k;
            s.holder = i - p.first;
            s.open = true;
            s.found = false;
            first_name(s);
        }
    }
    AsnInteger32 status = rounds(index);
    for (size_t k = 0; k < count && !status; k++)
        choose(pending_[k]);
    return status;
}

AsnInteger32 Dispatch::rounds(size_t &index)
{
    for (;;)
    {
        const size_t none = agents_.count();
        to_.resize(seeks_.size());
        for (size_t i = 0; i < seeks_.size(); i++)
        {
            to_[i] = seeks_[i].open ? agent_for(seeks_[i]) : none;
            seeks_[i].open = to_[i] != none;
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
 * noSuchName ends the request; noSuchName ends its binding's seek there,
 * and the rest of the share is asked again.
 */
AsnInteger32 Dispatch::ask(size_t agent, size_t &index)
{
    share_.clear();
    positions_.clear();
    for (size_t i = 0; i < seeks_.size(); i++)
        if (seeks_[i].open && to_[i] == agent)
        {
            share_.push_back(i);
            positions_.push_back(seeks_[i].binding);
        }
    list_.resize(share_.size());
    for (size_t i = 0; i < share_.size(); i++)
    {
        const Seek &s = seeks_[share_[i]];
        if (make_binding(s.asked, s.asked_length, list_[i]))
            continue;
        index = positions_[i];
        while (i--)
            SnmpUtilVarBindFree(&list_[i]);
        return SNMP_ERRORSTATUS_GENERR;
    }
    bool lost;
    size_t at = 0;
    Asking asking = { pdu_, transaction_, NULL };
    AsnInteger32 status = ask_share(agents_, agent, asking, list_.data(), positions_.data(),
                                    share_.size(), at, lost);
    if (lost)
    {
        /* What the bindings hold is the agent's doing: left unreleased; the next agent is asked. */
        for (size_t i : share_)
            pass_on(seeks_[i]);
        return SNMP_ERRORSTATUS_NOERROR;
    }
    for (size_t i = 0; i < share_.size(); i++)
        if (status)
            SnmpUtilVarBindFree(&list_[i]);
        else
            settle(agent, seeks_[share_[i]], list_[i]);
    if (status != SNMP_ERRORSTATUS_NOSUCHNAME)
    {
        index = at;
        return status;
    }
    for (size_t i : share_)
        if (seeks_[i].binding == at)
            pass_on(seeks_[i]);
    return SNMP_ERRORSTATUS_NOERROR;
}

/* Takes the agent's answer for the seek, or releases it. */
void Dispatch::settle(size_t agent, Seek &s, SnmpVarBind &answer)
{
    const Pending &p = pending_[s.binding];
    Name asked = { s.asked, s.asked_length };
    const Oid &region = agents_.regions()[asked_[s.binding].region].oid;
    Judged judged = pdu_ == SNMP_PDU_GET ? judge_get(p.start, answer)
                                         : judge_next(name_of(region), p.start, asked, answer);
    if (judged.complaint)
        agents_.complain(agent, judged.complaint);
    if (judged.verdict == FOUND)
    {
        s.answer = answer;
        s.value = judged.value;
        s.found = true;
        s.open = false;
        return;
    }
    if (judged.verdict == ASK_ON && ++s.steps < max_steps)
    {
        std::copy(answer.name.ids, answer.name.ids + answer.name.idLength, s.asked);
        s.asked_length = answer.name.idLength;
    }
    else
        pass_on(s);
    SnmpUtilVarBindFree(&answer);
}

/* The binding's answer: the least name its seeks found, the first holder's of two alike. */
void Dispatch::choose(Pending &p)
{
    for (size_t i = p.first; i < p.end; i++)
        if (seeks_[i].found
            && (!p.found || compare_names(name_of(seeks_[i].answer.name),
                                          name_of(seeks_[p.chosen].answer.name)) < 0))
        {
            p.chosen = i;
            p.found = true;
        }
}

void Dispatch::release()
{
    for (Seek &s : seeks_)
        if (s.found)
        {
            SnmpUtilVarBindFree(&s.answer);
            s.found = false;
        }
    for (size_t k = 0; k < count_; k++)
        pending_[k].found = false;
}
