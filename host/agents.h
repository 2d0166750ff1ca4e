/* The extension agents the host serves, and the regions they registered. */
#ifndef HALVERN_HOST_AGENTS_H
#define HALVERN_HOST_AGENTS_H

#include "oid.h"

#include <string>
#include <vector>

/* A report for the host's log: what happened, naming the agent. */
void report(const std::string &what);

/* What an agent may get wrong in an answer; each is reported once per agent. */
enum Fault
{
    BAD_NAME = 1,       /* empty, or longer than max_oid_length */
    NOT_AFTER = 2,      /* a GetNext answer not after the name asked */
    WRONG_NAME = 4,     /* a Get answer for another name than the one asked */
    BAD_VALUE = 8       /* a type SNMP has not, or a value it cannot carry */
};

struct Agent
{
    std::string path;   /* UTF-8, as given or as the registry names it */
    HMODULE module;
    PFNSNMPEXTENSIONQUERY query;
    PFNSNMPEXTENSIONCLOSE close;
    bool disabled;      /* it raised an exception: no longer called */
    unsigned reported;  /* the faults already reported */
};

/* The most regions one agent may register. */
const size_t max_regions_per_agent = 64;

struct Region
{
    Oid oid;
    std::vector<size_t> agents;   /* that registered exactly this OID, in load order */
};

class Agents
{
public:
    /* Loads, starts and registers one agent; on failure reports why. */
    bool load(const std::string &path);
    /* Loads every agent listed under the SNMP service's ExtensionAgents key. */
    bool load_from_registry();
    /* Calls SnmpExtensionClose of each agent that has one, then unloads them. */
    void close();
    size_t count() const { return agents_.size(); }
    /* In SNMP order. */
    const std::vector<Region> &regions() const { return regions_; }

    /*
     * Requests within one region, as the service hands them to its agents:
     * the agents holding it are asked in load order, one binding each.
     * Every answer is a binding the caller releases with SnmpUtilVarBindFree.
     * A GetNext answer lies in the region and after name, or at name itself
     * when the search is inclusive.
     */
    bool get_next(size_t region, const Oid &name, bool inclusive, SnmpVarBind &answer) const;
    bool get(size_t region, const Oid &name, SnmpVarBind &answer) const;
    /* The SNMP error status of the set; index as the agent gave it. */
    AsnInteger32 set(size_t region, SnmpVarBindList &bindings, AsnInteger32 &index) const;

    /* The same across every region, as the service routes a manager's request. */
    bool get_next(const Oid &name, SnmpVarBind &answer) const;
    /* The region holding the name: the longest; none gives regions().size(). */
    size_t holder(const Oid &name) const;
    /* True while some agent holding the region can still be called. */
    bool held(size_t region) const;

private:
    AsnInteger32 ask(size_t agent, BYTE pdu, const Oid &name, SnmpVarBind &answer) const;
    BOOL query(size_t agent, BYTE pdu, SnmpVarBindList &bindings, AsnInteger32 &status,
               AsnInteger32 &index) const;
    bool sound(size_t agent, const SnmpVarBind &answer) const;
    void fault(size_t agent, Fault fault, const char *what) const;
    bool add_region(const AsnObjectIdentifier &oid, size_t agent);

    /* mutable: an agent's state changes as it misbehaves, also in a const request */
    mutable std::vector<Agent> agents_;
    std::vector<Region> regions_;
};

/* A binding whose name is a platform copy of the OID and whose value is NULL. */
bool make_binding(const Oid &name, SnmpVarBind &binding);

#endif
