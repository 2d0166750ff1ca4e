/*
 * One agent's share of a request: the bindings that fall to it, handed over
 * in one call, in the manager's order, as the service does for Get, GetNext
 * and Set alike; the status judged and the error index mapped back to the
 * manager's binding.
 */
#ifndef HALVERN_HOST_SHARE_H
#define HALVERN_HOST_SHARE_H

#include "worker/agents.h"

#include <vector>

/*
 * How the agent is asked: the request type (SnmpExtensionQuery's PDU type,
 * or SnmpExtensionQueryEx's type, the same numbers for Get and GetNext),
 * and for SnmpExtensionQueryEx the transaction and the context it keeps.
 */
struct Asking
{
    BYTE type;
    UINT transaction;
    AsnOctetString *context;
};

/*
 * Asks the agent its share: list holds the share's bindings (the caller's
 * to release, unless lost), positions their places in the manager's
 * request. Gives the request's status as the manager is to see it; on an
 * error, index is the manager's place of the binding at fault. lost: the
 * call raised or handed back what cannot be read, and what the bindings
 * hold is the agent's doing and unknown.
 */
AsnInteger32 ask_share(Agents &agents, size_t agent, const Asking &asking, SnmpVarBind *list,
                       const size_t *positions, size_t count, size_t &index, bool &lost);

/* The agents of a round, each once, in the order of their first binding; to[k] is binding k's, none for none. */
void round_order(const std::vector<size_t> &to, size_t none, std::vector<size_t> &order);

#endif
