/* The extension agents the host serves, and the regions they registered. */
#ifndef HALVERN_HOST_AGENTS_H
#define HALVERN_HOST_AGENTS_H

#include "oid.h"

#include <string>
#include <vector>

/* A report for the host's log: what happened, naming the agent. */
void report(const std::string &what);

struct Agent
{
    std::string path;   /* UTF-8, as given or as the registry names it */
    HMODULE module;
    PFNSNMPEXTENSIONQUERY query;
    PFNSNMPEXTENSIONCLOSE close;
};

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

private:
    AsnInteger32 ask(size_t agent, BYTE pdu, const Oid &name, SnmpVarBind &answer) const;
    void add_region(const AsnObjectIdentifier &oid, size_t agent);

    std::vector<Agent> agents_;
    std::vector<Region> regions_;
};

/* A binding whose name is a platform copy of the OID and whose value is NULL. */
bool make_binding(const Oid &name, SnmpVarBind &binding);

#endif
