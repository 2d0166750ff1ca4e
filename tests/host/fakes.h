/*
 * Agents of the tests' own: plain functions standing for extension agent
 * DLLs, each with one region and told how to answer; every call is logged.
 */
#ifndef HALVERN_TESTS_HOST_FAKES_H
#define HALVERN_TESTS_HOST_FAKES_H

#include "worker/agents.h"

#include <string>
#include <utility>
#include <vector>

/* How a fake answers a call: rewrites the list, sets the status and index, and gives the result. */
typedef BOOL (*Answer)(size_t fake, UINT type, SnmpVarBindList *list, AsnInteger32 *status,
                       AsnInteger32 *index);

struct Fake
{
    Oid region;
    Answer answer;
    bool query_ex;   /* SnmpExtensionQueryEx alone, else SnmpExtensionQuery alone */
};

const size_t most_fakes = 4;

/* A heartbeat of their own, no supervisor: a fault disables the agent. */
struct FakeAgents
{
    /* more: further regions of a fake, (fake, region), handed out by its SnmpExtensionInitEx. */
    explicit FakeAgents(const std::vector<Fake> &fakes,
                        const std::vector<std::pair<size_t, Oid>> &more = {});
    ~FakeAgents();
    /* The region of the agents' that is this OID. */
    size_t region(const Oid &oid) const;
    Containment containment;
    Agents agents;
};

/* Each call, as "A GET .1.3.6.5": the fake's letter, the type, the names handed in. */
extern std::vector<std::string> calls;
/* The transaction of each SnmpExtensionQueryEx call, in order. */
extern std::vector<UINT> transactions;

/* Answers: the names in the list, each the integer value n; and noSuchName, or any status, at an index. */
void put(SnmpVarBind &binding, const Oid &name, AsnInteger32 n);
BOOL answer_none(size_t, UINT, SnmpVarBindList *, AsnInteger32 *status, AsnInteger32 *index);
Oid name_of_binding(const SnmpVarBind &binding);
/* The name of object k under a region. */
Oid under(const Oid &region, UINT k);

#endif
