#include "worker/sets.h"

/* The agent that takes a binding: its region's first that can be called; none: count(). */
size_t Sets::taker(const SetBinding &binding) const
{
    for (size_t agent : agents_.regions()[binding.region].agents)
        if (agents_.callable(agent))
            return agent;
    return agents_.count();
}

/* The share's bindings, each the name and a copy of the value; false, none left to free, when out of memory. */
bool Sets::fill(const std::vector<size_t> &share)
{
    list_.resize(share.size());
    for (size_t i = 0; i < share.size(); i++)
    {
        const SetBinding &b = bindings_[share[i]];
        if (make_binding(b.name.ids, b.name.length, list_[i])
            && SnmpUtilAsnAnyCpy(&list_[i].value, const_cast<AsnAny *>(&b.value)))
            continue;
        SnmpUtilOidFree(&list_[i].name);
        while (i--)
            SnmpUtilVarBindFree(&list_[i]);
        return false;
    }
    return true;
}

/* One call of the agent with its share of the Set. */
AsnInteger32 Sets::call(size_t agent, const Asking &asking, const std::vector<size_t> &share,
                        size_t &index, bool &lost)
{
    lost = false;
    if (!fill(share))
    {
        index = share[0];
        return SNMP_ERRORSTATUS_GENERR;
    }
    AsnInteger32 status = ask_share(agents_, agent, asking, list_.data(), share.data(), share.size(),
                                    index, lost);
    for (size_t i = 0; i < share.size() && !lost; i++)
        SnmpUtilVarBindFree(&list_[i]);
    return status;
}

/* SET_TEST for each QueryEx agent with bindings, until one fails; the others write later. */
AsnInteger32 Sets::test(Transaction &t, size_t &index)
{
    t.shares.clear();
    for (size_t k = 0; k < count_; k++)
    {
        size_t agent = taker(bindings_[k]);
        if (agent == agents_.count())
        {
            index = k;   /* no agent takes it: none is asked */
            t.shares.clear();
            return SNMP_ERRORSTATUS_NOSUCHNAME;
        }
        if (!agents_.agent(agent).query_ex)
            continue;
        size_t s = 0;
        while (s < t.shares.size() && t.shares[s].agent != agent)
            s++;
        if (s == t.shares.size())
            t.shares.push_back(Share{ agent, std::vector<size_t>(), AsnOctetString(), false, false });
        t.shares[s].bindings.push_back(k);
    }
    AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR;
    size_t tested = 0;
    while (tested < t.shares.size() && !status)
    {
        Share &share = t.shares[tested++];
        Asking asking = { SNMP_EXTENSION_SET_TEST, t.id, &share.context };
        status = call(share.agent, asking, share.bindings, index, share.lost);
    }
    t.shares.resize(tested);   /* only those tested are cleaned up */
    return status;
}

/*
 * The one phase of the agents with SnmpExtensionQuery alone, in rounds as
 * for a Get: each such agent asked once a round with its share, in the
 * order of their first binding. noSuchName passes its binding on to the
 * region's next such agent, and the rest of the share is written again;
 * where there is none, or another error, the request fails there, and no
 * agent after it is asked to write.
 */
AsnInteger32 Sets::write_plain(size_t &index)
{
    std::vector<size_t> plain, holder, to, order, share;
    for (size_t k = 0; k < count_; k++)
    {
        size_t agent = taker(bindings_[k]);
        if (agent < agents_.count() && !agents_.agent(agent).query_ex)
            plain.push_back(k);
    }
    const size_t none = agents_.count();
    /* Binding i's agent from its holder on, passing those that cannot be called and the QueryEx ones; none for none. */
    auto agent_for = [&](size_t i) {
        const std::vector<size_t> &holders = agents_.regions()[bindings_[plain[i]].region].agents;
        while (holder[i] < holders.size() && (!agents_.callable(holders[holder[i]])
                                               || agents_.agent(holders[holder[i]]).query_ex))
            holder[i]++;
        return holder[i] < holders.size() ? holders[holder[i]] : none;
    };
    holder.assign(plain.size(), 0);
    std::vector<bool> open(plain.size(), true);
    for (;;)
    {
        to.assign(plain.size(), none);
        for (size_t i = 0; i < plain.size(); i++)
            if (open[i] && (to[i] = agent_for(i)) == none)
            {
                index = plain[i];   /* no agent takes it: nothing is written */
                return SNMP_ERRORSTATUS_NOSUCHNAME;
            }
        round_order(to, none, order);
        if (order.empty())
            return SNMP_ERRORSTATUS_NOERROR;
        for (size_t agent : order)
        {
            share.clear();
            for (size_t i = 0; i < plain.size(); i++)
                if (open[i] && to[i] == agent)
                    share.push_back(plain[i]);
            bool lost;
            Asking asking = { SNMP_PDU_SET, 0, NULL };
            AsnInteger32 status = call(agent, asking, share, index, lost);
            if (lost)
                return status;   /* genErr at its first binding: what it wrote is unknown */
            if (!status)
            {
                for (size_t i = 0; i < plain.size(); i++)
                    open[i] = open[i] && to[i] != agent;
                continue;
            }
            if (status != SNMP_ERRORSTATUS_NOSUCHNAME)
                return status;
            size_t i = 0;
            while (plain[i] != index)
                i++;
            holder[i]++;
            if (agent_for(i) == none)
                return status;   /* no other agent takes it: none after this one is asked to write */
        }
    }
}

/*
 * SET_COMMIT for each tested agent, then the one phase of the agents with
 * SnmpExtensionQuery alone, last since their writes cannot be undone.
 */
AsnInteger32 Sets::commit(Transaction &t, size_t &index)
{
    for (Share &share : t.shares)
    {
        Asking asking = { SNMP_EXTENSION_SET_COMMIT, t.id, &share.context };
        AsnInteger32 status = call(share.agent, asking, share.bindings, index, share.lost);
        if (status)
            return status;
        share.committed = true;
    }
    return write_plain(index);
}

/* The context is the agent's to fill at SET_TEST; the service releases it after SET_CLEANUP. */
void Sets::clean_up(Transaction &t)
{
    for (Share &share : t.shares)
    {
        size_t ignored = 0;
        Asking asking = { SNMP_EXTENSION_SET_CLEANUP, t.id, &share.context };
        if (!share.lost)
            call(share.agent, asking, share.bindings, ignored, share.lost);
        if (!share.lost)
            SnmpUtilOctetsFree(&share.context);
    }
}

/* SET_UNDO for each agent that committed, the last first, then the cleanup. */
AsnInteger32 Sets::undo(Transaction &t, size_t &index)
{
    AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR;
    for (size_t s = t.shares.size(); s-- > 0;)
    {
        Share &share = t.shares[s];
        size_t at = 0;
        if (!share.committed || share.lost)
            continue;
        Asking asking = { SNMP_EXTENSION_SET_UNDO, t.id, &share.context };
        AsnInteger32 undone = call(share.agent, asking, share.bindings, at, share.lost);
        if (undone && !status)
        {
            status = undone;
            index = at;
        }
    }
    clean_up(t);
    return status;
}

AsnInteger32 Sets::run(SetPhase phase, Transaction &t, size_t &index)
{
    switch (phase)
    {
    case SET_TEST:
        return test(t, index);
    case SET_WRITE:
        return commit(t, index);
    case SET_UNDO:
        return undo(t, index);
    case SET_CLEANUP:
        clean_up(t);
        break;
    }
    return SNMP_ERRORSTATUS_NOERROR;
}

AsnInteger32 Sets::phase(SetPhase phase, UINT transaction, const SetBinding *bindings, size_t count,
                         size_t &index)
{
    bindings_ = bindings;
    count_ = count;
    size_t t = 0;
    while (t < under_way_.size() && under_way_[t].id != transaction)
        t++;
    if (t == under_way_.size())
        under_way_.push_back(Transaction{ transaction, std::vector<Share>() });
    AsnInteger32 status = run(phase, under_way_[t], index);
    /* An undo or a cleanup ends the Set. */
    if (phase == SET_UNDO || phase == SET_CLEANUP)
        under_way_.erase(under_way_.begin() + static_cast<std::ptrdiff_t>(t));
    return v2_set_status(status);
}
