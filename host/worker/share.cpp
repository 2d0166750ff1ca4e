/*
 * Puts one agent's share of a request to it in a single call, and turns the outcome into the
 * status and index the manager sees. ask_share packs the call into a QueryCall and hands
 * agents.call two functions over it, one to make the call and one to read what it left in the
 * bindings. round_order gives the order in which a round's agents are asked.
 */
#include "worker/share.h"
#include "worker/values.h"

#include <algorithm>

/* One SnmpExtensionQuery of a list, or SnmpExtensionQueryEx where the agent has one. */
struct QueryCall
{
    PFNSNMPEXTENSIONQUERY query;
    PFNSNMPEXTENSIONQUERYEX query_ex;
    Asking asking;
    SnmpVarBindList list;
    AsnInteger32 status, index;
    BOOL result;
    static void query_(void *c)
    {
        QueryCall &call = *static_cast<QueryCall *>(c);
        call.result = call.query_ex ? call.query_ex(call.asking.type, call.asking.transaction,
                                                    &call.list, call.asking.context, &call.status,
                                                    &call.index)
                                    : call.query(call.asking.type, &call.list, &call.status,
                                                 &call.index);
    }
    /* What the agent answered holds its pointers: one that cannot be read faults here. */
    static void read_answers(void *c)
    {
        const QueryCall &call = *static_cast<QueryCall *>(c);
        for (UINT i = 0; i < call.list.len; i++)
            read_binding(call.list.list[i]);
    }
};

AsnInteger32 ask_share(Agents &agents, size_t agent, const Asking &asking, SnmpVarBind *list,
                       const size_t *positions, size_t count, size_t &index, bool &lost)
{
    const Agent &a = agents.agent(agent);
    // The status starts at 0, so an agent that returns FALSE without setting it comes out of
    // judge_status as genErr.
    QueryCall call = { a.query, a.query_ex, asking, { list, static_cast<UINT>(count) }, 0, 0, FALSE };
    lost = !agents.call(agent, a.query_ex ? QUERY_EX : QUERY, 0, QueryCall::query_, QueryCall::read_answers,
                        &call);
    if (lost)
    {
        // No index from a lost call is used: the share's first binding takes the blame, so a share
        // must have at least one.
        index = positions[0];
        return SNMP_ERRORSTATUS_GENERR;
    }
    bool known;
    AsnInteger32 status = judge_status(call.status, call.result, known);
    if (!known)
        agents.complain(agent, BAD_STATUS, "answered error status " + std::to_string(call.status) + ", ");
    // Error indexes count from 1: with positions 2 and 5, an index of 2 gives 5, while 0 or 3
    // falls back to 2.
    if (status)
        index = manager_index(call.index, positions, count);
    return status;
}

void round_order(const std::vector<size_t> &to, size_t none, std::vector<size_t> &order)
{
    order.clear();
    // Agents 3, 1, 3 give the order 3, 1.
    for (size_t agent : to)
        if (agent != none && std::find(order.begin(), order.end(), agent) == order.end())
            order.push_back(agent);
}
