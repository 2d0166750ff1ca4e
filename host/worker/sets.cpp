#include "worker/sets.h"

namespace {

/* A QueryEx agent's share of a Set: its bindings in the manager's order, and its context. */
struct Share
{
    size_t agent;
    std::vector<size_t> bindings;
    AsnOctetString context;
    bool committed;
    bool lost;   /* a call raised or hung: the agent and the context are left alone */
};

struct Transaction
{
    UINT id;
    std::vector<Share> shares;   /* the agents tested, in the order of their first binding */
};

/* The sets under way; net-snmp's loop is their one thread. */
std::vector<Transaction> under_way;

/* The agent that takes a binding: its region's first that can be called; none: count(). */
size_t taker(const Agents &agents, const Binding &binding)
{
    for (size_t agent : agents.regions()[binding.region].agents)
        if (!agents.agent(agent).disabled)
            return agent;
    return agents.count();
}

bool fill(const Binding &binding, SnmpVarBind &out)
{
    if (!make_binding(binding.name, out))
        return false;
    if (SnmpUtilAsnAnyCpy(&out.value, const_cast<AsnAny *>(&binding.value)))
        return true;
    SnmpUtilVarBindFree(&out);
    return false;
}

/* One SnmpExtensionQueryEx of the share, its context handed in and back. */
AsnInteger32 call(const Agents &agents, Share &share, UINT type, UINT transaction,
                  const std::vector<Binding> &bindings, size_t &index)
{
    QueryJob *job = new QueryJob();
    job->pdu = static_cast<BYTE>(type);
    job->transaction = transaction;
    job->context = share.context;
    for (size_t k : share.bindings)
    {
        job->list.push_back(SnmpVarBind());
        if (fill(bindings[k], job->list.back()))
            continue;
        job->list.pop_back();
        for (SnmpVarBind &binding : job->list)
            SnmpUtilVarBindFree(&binding);
        delete job;
        index = k;
        return SNMP_ERRORSTATUS_GENERR;
    }
    if (!agents.query(share.agent, job))
    {
        share.lost = true;
        index = share.bindings[0];
        return SNMP_ERRORSTATUS_GENERR;
    }
    share.context = job->context;
    AsnInteger32 status = query_status(agents, share.agent, *job);
    AsnInteger32 at = job->index;
    for (SnmpVarBind &binding : job->list)
        SnmpUtilVarBindFree(&binding);
    delete job;
    /* An index that names none of its bindings counts as the first. */
    size_t count = share.bindings.size();
    index = share.bindings[at >= 1 && static_cast<size_t>(at) <= count ? static_cast<size_t>(at) - 1 : 0];
    return status;
}

/* SET_TEST for each QueryEx agent with bindings, until one fails; the others write later. */
AsnInteger32 test(const Agents &agents, Transaction &t, const std::vector<Binding> &bindings,
                  size_t &index)
{
    t.shares.clear();
    for (size_t k = 0; k < bindings.size(); k++)
    {
        size_t agent = taker(agents, bindings[k]);
        if (agent == agents.count())
        {
            index = k;   /* no agent takes it: none is asked */
            t.shares.clear();
            return SNMP_ERRORSTATUS_NOSUCHNAME;
        }
        if (!agents.agent(agent).query_ex)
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
        status = call(agents, t.shares[tested++], SNMP_EXTENSION_SET_TEST, t.id, bindings, index);
    t.shares.resize(tested);   /* only those tested are cleaned up */
    return status;
}

/*
 * SET_COMMIT for each tested agent, then the one phase of the agents with
 * SnmpExtensionQuery alone, last since their writes cannot be undone.
 */
AsnInteger32 write(const Agents &agents, Transaction &t, const std::vector<Binding> &bindings,
                   size_t &index)
{
    for (Share &share : t.shares)
    {
        AsnInteger32 status = call(agents, share, SNMP_EXTENSION_SET_COMMIT, t.id, bindings, index);
        if (status)
            return status;
        share.committed = true;
    }
    std::vector<Binding> rest;
    std::vector<size_t> at;
    for (size_t k = 0; k < bindings.size(); k++)
    {
        size_t agent = taker(agents, bindings[k]);
        if (agent < agents.count() && !agents.agent(agent).query_ex)
        {
            rest.push_back(bindings[k]);
            at.push_back(k);
        }
    }
    size_t i = 0;
    AsnInteger32 status = rest.empty() ? SNMP_ERRORSTATUS_NOERROR : dispatch_set(agents, rest, i);
    if (status)
        index = at[i < at.size() ? i : 0];
    return status;
}

/* The context is the agent's to fill at SET_TEST; the service releases it after SET_CLEANUP. */
void clean_up(const Agents &agents, Transaction &t, const std::vector<Binding> &bindings)
{
    for (Share &share : t.shares)
    {
        size_t ignored = 0;
        if (!share.lost)
            call(agents, share, SNMP_EXTENSION_SET_CLEANUP, t.id, bindings, ignored);
        if (!share.lost)
            SnmpUtilOctetsFree(&share.context);
    }
}

/* SET_UNDO for each agent that committed, the last first, then the cleanup. */
AsnInteger32 undo(const Agents &agents, Transaction &t, const std::vector<Binding> &bindings,
                  size_t &index)
{
    AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR;
    for (size_t s = t.shares.size(); s-- > 0;)
    {
        size_t at = 0;
        if (!t.shares[s].committed || t.shares[s].lost)
            continue;
        AsnInteger32 undone = call(agents, t.shares[s], SNMP_EXTENSION_SET_UNDO, t.id, bindings, at);
        if (undone && !status)
        {
            status = undone;
            index = at;
        }
    }
    clean_up(agents, t, bindings);
    return status;
}

}

bool sets_under_way()
{
    return !under_way.empty();
}

AsnInteger32 dispatch_set_phase(const Agents &agents, SetPhase phase, UINT transaction,
                                const std::vector<Binding> &bindings, size_t &index)
{
    size_t t = 0;
    while (t < under_way.size() && under_way[t].id != transaction)
        t++;
    if (t == under_way.size())
        under_way.push_back(Transaction{ transaction, std::vector<Share>() });
    Transaction &set = under_way[t];
    AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR;
    switch (phase)
    {
    case SET_TEST:
        return test(agents, set, bindings, index);
    case SET_WRITE:
        return write(agents, set, bindings, index);
    case SET_UNDO:
        status = undo(agents, set, bindings, index);
        break;
    case SET_CLEANUP:
        clean_up(agents, set, bindings);
        break;
    }
    under_way.erase(under_way.begin() + static_cast<std::ptrdiff_t>(t));
    return status;
}
