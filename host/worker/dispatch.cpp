/* The service's rules for handing a request to its agents, pass by pass. */
#include "worker/dispatch.h"
#include "worker/values.h"

#include <algorithm>

namespace {

/* Kinds of bad answer, each reported once per agent; such an answer counts as none. */
enum Fault
{
    BAD_NAME = 1,       /* empty, or longer than BRIDGE_MAX_OID */
    NOT_AFTER = 2,      /* a GetNext answer not after the name asked */
    WRONG_NAME = 4,     /* a Get answer for another name than the one asked */
    BAD_VALUE = 8,      /* a type SNMP has not, or a value it cannot carry */
    BAD_STATUS = 16     /* an error status SNMP has not */
};

const struct
{
    Fault fault;
    const char *what;
} fault_texts[] = {
    { BAD_NAME, "answered an empty or overlong name; such answers are dropped" },
    { NOT_AFTER, "answered a GetNext with a name not after the one asked; such answers are dropped" },
    { WRONG_NAME, "answered a Get with another name than the one asked; such answers are dropped" },
    { BAD_VALUE, "answered a value of no SNMP type, or one SNMP cannot carry; such answers are dropped" },
};

/* GetNexts asked on from an agent's earlier answer for one binding, at most, before giving up. */
const int max_steps = 1000;

enum Verdict { FOUND, ASK_ON, NONE };

/* Where one binding of the request stands. */
struct Pending
{
    size_t holder;   /* which of its region's agents is asked, in load order */
    Oid asked;       /* the name that agent is asked */
    int steps;
    bool open;       /* still to be asked */
};

/*
 * A name just before start, for a GetNext that may find an object at start
 * itself: past the objects of any region ending where start begins, so that
 * an agent's previous region is not walked again.
 */
Oid just_before(const Oid &start)
{
    Oid name = start;
    if (name.empty())
        return name;
    if (!name.back())
    {
        name.pop_back();
        return name;
    }
    name.back()--;
    if (name.size() < BRIDGE_MAX_OID)
        name.push_back(0xffffffffu);
    return name;
}

/* One pass of a request over its bindings, in rounds: each agent asked once a round. */
class Pass
{
public:
    Pass(const Agents &agents, BYTE pdu, const std::vector<Binding> &bindings)
        : agents_(agents), pdu_(pdu), bindings_(bindings), pending_(bindings.size()),
          found_(bindings.size(), Found())
    {
        for (size_t k = 0; k < bindings.size(); k++)
        {
            /* A GetNext of a name before its region finds the region's first object. */
            const Oid &region = agents.regions()[bindings[k].region].oid;
            if (pdu == SNMP_PDU_GETNEXT && compare_oid(bindings[k].name, region) < 0)
                bindings_[k] = Binding{ bindings[k].region, region, true, AsnAny() };
            pending_[k] = Pending{ 0, first_name(k), 0, true };
        }
    }
    AsnInteger32 run(size_t &index);
    std::vector<Found> &found() { return found_; }

private:
    Oid first_name(size_t k) const;
    size_t agent_for(size_t k);
    void pass_on(size_t k);
    bool fill(size_t k, SnmpVarBind &binding) const;
    AsnInteger32 ask(size_t agent, const std::vector<size_t> &share, size_t &index);
    AsnInteger32 lost(const std::vector<size_t> &share, size_t &index);
    void settle(size_t agent, size_t k, SnmpVarBind &answer);
    Verdict judge_get(size_t k, const SnmpVarBind &answer, unsigned &faults) const;
    Verdict judge_next(size_t k, const SnmpVarBind &answer, unsigned &faults) const;

    const Agents &agents_;
    BYTE pdu_;
    std::vector<Binding> bindings_;
    std::vector<Pending> pending_;
    std::vector<Found> found_;
};

Oid Pass::first_name(size_t k) const
{
    const Binding &b = bindings_[k];
    return pdu_ == SNMP_PDU_GETNEXT && b.inclusive ? just_before(b.name) : b.name;
}

/*
 * The agent that binding k goes to now, passing those that can no longer be
 * called, and for a Set those with SnmpExtensionQueryEx, whose sets run in
 * phases of their own (sets.cpp); none: count().
 */
size_t Pass::agent_for(size_t k)
{
    const std::vector<size_t> &holders = agents_.regions()[bindings_[k].region].agents;
    Pending &p = pending_[k];
    for (; p.holder < holders.size(); p.holder++)
    {
        const Agent &agent = agents_.agent(holders[p.holder]);
        if (!agent.disabled && !(pdu_ == SNMP_PDU_SET && agent.query_ex))
            break;
    }
    return p.holder < holders.size() ? holders[p.holder] : agents_.count();
}

/* The agent asked holds nothing for binding k: the region's next agent is asked afresh. */
void Pass::pass_on(size_t k)
{
    Pending &p = pending_[k];
    p.holder++;
    p.asked = first_name(k);
    p.steps = 0;
}

AsnInteger32 Pass::run(size_t &index)
{
    const size_t none = agents_.count();
    for (;;)
    {
        /* This round's agents, in the order of their first binding. */
        std::vector<size_t> order, to(bindings_.size(), none);
        for (size_t k = 0; k < bindings_.size(); k++)
        {
            if (!pending_[k].open)
                continue;
            to[k] = agent_for(k);
            if (to[k] == none && pdu_ == SNMP_PDU_SET)
            {
                index = k;   /* no agent takes it: nothing is written */
                return SNMP_ERRORSTATUS_NOSUCHNAME;
            }
            if (to[k] == none)
                pending_[k].open = false;
            else if (std::find(order.begin(), order.end(), to[k]) == order.end())
                order.push_back(to[k]);
        }
        if (order.empty())
            return SNMP_ERRORSTATUS_NOERROR;
        for (size_t agent : order)
        {
            std::vector<size_t> share;
            for (size_t k = 0; k < bindings_.size(); k++)
                if (pending_[k].open && to[k] == agent)
                    share.push_back(k);
            AsnInteger32 status = ask(agent, share, index);
            if (status)
                return status;
        }
    }
}

/* The binding that binding k hands its agent: the name asked, and for a Set the value. */
bool Pass::fill(size_t k, SnmpVarBind &binding) const
{
    if (!make_binding(pending_[k].asked, binding))
        return false;
    if (pdu_ != SNMP_PDU_SET || SnmpUtilAsnAnyCpy(&binding.value,
                                                  const_cast<AsnAny *>(&bindings_[k].value)))
        return true;
    SnmpUtilVarBindFree(&binding);
    return false;
}

/*
 * One call of the agent with its share of the request. An error other than
 * noSuchName ends the request; noSuchName passes its binding on to the
 * region's next agent, and the rest of the share is asked again.
 */
AsnInteger32 Pass::ask(size_t agent, const std::vector<size_t> &share, size_t &index)
{
    QueryJob *job = new QueryJob();
    job->pdu = pdu_;
    job->list.resize(share.size());
    for (size_t i = 0; i < share.size(); i++)
        if (!fill(share[i], job->list[i]))
        {
            job->list.resize(i);
            for (SnmpVarBind &binding : job->list)
                SnmpUtilVarBindFree(&binding);
            delete job;
            index = share[i];
            return SNMP_ERRORSTATUS_GENERR;
        }
    if (!agents_.query(agent, job))
        return lost(share, index);
    AsnInteger32 status = query_status(agents_, agent, *job);
    AsnInteger32 at = job->index;
    for (size_t i = 0; i < share.size(); i++)
        if (status)
            SnmpUtilVarBindFree(&job->list[i]);
        else
            settle(agent, share[i], job->list[i]);
    delete job;
    if (!status)
        return SNMP_ERRORSTATUS_NOERROR;
    /* An index that names none of its bindings counts as the first. */
    size_t k = share[at >= 1 && static_cast<size_t>(at) <= share.size() ? static_cast<size_t>(at) - 1 : 0];
    if (status != SNMP_ERRORSTATUS_NOSUCHNAME)
    {
        index = k;
        return status;
    }
    pass_on(k);
    if (pdu_ == SNMP_PDU_SET && agent_for(k) == agents_.count())
    {
        index = k;   /* no other agent takes it: none after this one is asked to write */
        return status;
    }
    return SNMP_ERRORSTATUS_NOERROR;
}

/* The agent could not be asked: a Set fails, since what it wrote is unknown; a
 * Get or GetNext goes on to the next agent of each region. */
AsnInteger32 Pass::lost(const std::vector<size_t> &share, size_t &index)
{
    if (pdu_ == SNMP_PDU_SET)
    {
        index = share[0];
        return SNMP_ERRORSTATUS_GENERR;
    }
    for (size_t k : share)
        pass_on(k);
    return SNMP_ERRORSTATUS_NOERROR;
}

/* Takes the agent's answer for binding k, or releases it. */
void Pass::settle(size_t agent, size_t k, SnmpVarBind &answer)
{
    Pending &p = pending_[k];
    unsigned faults = 0;
    Verdict verdict = pdu_ == SNMP_PDU_GET ? judge_get(k, answer, faults)
                      : pdu_ == SNMP_PDU_GETNEXT ? judge_next(k, answer, faults) : FOUND;
    for (const auto &t : fault_texts)
        if (faults & t.fault)
            agents_.report_once(agent, t.fault, t.what);
    if (verdict == FOUND && pdu_ != SNMP_PDU_SET)
    {
        found_[k] = Found{ true, answer };
        p.open = false;
        return;
    }
    if (verdict == FOUND)
        p.open = false;
    else if (verdict == ASK_ON && ++p.steps < max_steps)
        p.asked = oid_of(answer.name);
    else
        pass_on(k);
    SnmpUtilVarBindFree(&answer);
}

bool sound_name(const SnmpVarBind &answer)
{
    return answer.name.idLength && answer.name.ids && answer.name.idLength <= BRIDGE_MAX_OID;
}

bool sound_value(const SnmpVarBind &answer)
{
    bridge_value value;
    return bridge_value_of(answer.value, value);
}

Verdict Pass::judge_get(size_t k, const SnmpVarBind &answer, unsigned &faults) const
{
    faults = !sound_name(answer) ? BAD_NAME
             : oid_of(answer.name) != bindings_[k].name ? WRONG_NAME
             : !sound_value(answer) ? BAD_VALUE : 0;
    return faults ? NONE : FOUND;
}

/*
 * An answer in the region and after the start (or at it, where that counts)
 * is found; one before the start is asked on from. The answer that the
 * SnmpExtensionQuery documentation gives past an agent's view, the first
 * name after the view with the value left NULL, is no object: asked on from
 * where it lies before the region's end, else the agent holds nothing more.
 */
Verdict Pass::judge_next(size_t k, const SnmpVarBind &answer, unsigned &faults) const
{
    const Binding &b = bindings_[k];
    const Oid &region = agents_.regions()[b.region].oid;
    if (!sound_name(answer))
    {
        faults = BAD_NAME;
        return NONE;
    }
    Oid name = oid_of(answer.name);
    if (compare_oid(name, pending_[k].asked) <= 0)
    {
        faults = NOT_AFTER;
        return NONE;
    }
    bool in_region = oid_within(name, region);
    if (answer.value.asnType == ASN_NULL)
        return in_region || compare_oid(name, region) < 0 ? ASK_ON : NONE;
    int order = compare_oid(name, b.name);
    if (order < 0)
        return ASK_ON;
    if (!in_region || (!order && !b.inclusive))
        return NONE;
    if (sound_value(answer))
        return FOUND;
    faults = BAD_VALUE;
    return NONE;
}

AsnInteger32 dispatch(const Agents &agents, BYTE pdu, const std::vector<Binding> &bindings,
                      std::vector<Found> *found, size_t &index)
{
    Pass pass(agents, pdu, bindings);
    AsnInteger32 status = pass.run(index);
    if (found)
        found->swap(pass.found());
    return status;
}

}

/* A status SNMP has not would be cut to 16 bits on the wire: 65536 would read as noError. */
AsnInteger32 query_status(const Agents &agents, size_t agent, const QueryJob &job)
{
    AsnInteger32 status = job.status ? job.status : job.result ? 0 : SNMP_ERRORSTATUS_GENERR;
    if (status >= 0 && status <= SNMP_ERRORSTATUS_INCONSISTENTNAME)
        return status;
    agents.report_once(agent, BAD_STATUS, "answered error status " + std::to_string(status)
                       + ", which SNMP has not; such statuses are taken as genErr");
    return SNMP_ERRORSTATUS_GENERR;
}

AsnInteger32 dispatch_get(const Agents &agents, const std::vector<Binding> &bindings,
                          std::vector<Found> &found, size_t &index)
{
    return dispatch(agents, SNMP_PDU_GET, bindings, &found, index);
}

AsnInteger32 dispatch_get_next(const Agents &agents, const std::vector<Binding> &bindings,
                               std::vector<Found> &found, size_t &index)
{
    return dispatch(agents, SNMP_PDU_GETNEXT, bindings, &found, index);
}

AsnInteger32 dispatch_set(const Agents &agents, const std::vector<Binding> &bindings, size_t &index)
{
    return dispatch(agents, SNMP_PDU_SET, bindings, NULL, index);
}
