/*
 * Every rule of a Set, as net-snmp runs its phases over a request: an agent
 * with SnmpExtensionQueryEx is tested, committed, undone where a later agent
 * fails, and cleaned up, with the request's transaction and the context it
 * keeps; an agent with SnmpExtensionQuery alone writes in its one phase,
 * last, since its write cannot be taken back.
 */
#ifndef HALVERN_HOST_SETS_H
#define HALVERN_HOST_SETS_H

#include "worker/share.h"

#include <vector>

/* One binding of a manager's Set: the region snmpd handed it to, its name, and the value to write (the caller's). */
struct SetBinding
{
    size_t region;
    Name name;
    AsnAny value;
};

enum SetPhase
{
    SET_TEST,      /* net-snmp's RESERVE1: SET_TEST for each QueryEx agent */
    SET_WRITE,     /* ACTION: SET_COMMIT for each, then the Query agents' Set */
    SET_UNDO,      /* UNDO: SET_UNDO for those committed, then SET_CLEANUP */
    SET_CLEANUP    /* COMMIT or FREE: SET_CLEANUP for each tested */
};

class Sets
{
public:
    explicit Sets(Agents &agents) : agents_(agents) {}
    /* The phase's SNMP error status, as the master speaks it (SNMPv2's); on an error index, the binding at fault. */
    AsnInteger32 phase(SetPhase phase, UINT transaction, const SetBinding *bindings, size_t count,
                       size_t &index);
    /* Whether some Set has phases still to come. */
    bool under_way() const { return !under_way_.empty(); }

private:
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

    AsnInteger32 run(SetPhase phase, Transaction &t, size_t &index);
    size_t taker(const SetBinding &binding) const;
    bool fill(const std::vector<size_t> &share);
    AsnInteger32 call(size_t agent, const Asking &asking, const std::vector<size_t> &share,
                      size_t &index, bool &lost);
    AsnInteger32 test(Transaction &t, size_t &index);
    AsnInteger32 commit(Transaction &t, size_t &index);
    AsnInteger32 write_plain(size_t &index);
    AsnInteger32 undo(Transaction &t, size_t &index);
    void clean_up(Transaction &t);

    Agents &agents_;
    const SetBinding *bindings_ = NULL;
    size_t count_ = 0;
    std::vector<Transaction> under_way_;
    std::vector<SnmpVarBind> list_;
};

#endif
