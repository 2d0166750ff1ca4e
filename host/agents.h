/* The extension agents the host serves, and the regions they registered. */
#ifndef HALVERN_HOST_AGENTS_H
#define HALVERN_HOST_AGENTS_H

#include "oid.h"

#include <cstdio>
#include <string>
#include <vector>

/*
 * Where the host reports agents it cannot serve: stderr, or a file, since
 * snmpd may hand a pass_persist program one pipe for stdout and stderr.
 */
extern FILE *host_errors;

struct Agent
{
    std::wstring path;
    HMODULE module;
    PFNSNMPEXTENSIONQUERY query;
};

struct Region
{
    Oid oid;
    size_t agent;   /* index into the agents, which is also the load order */
};

class Agents
{
public:
    /* Loads, starts and registers one agent; on failure says why on stderr. */
    bool load(const std::wstring &path);
    /* Loads every agent listed under the SNMP service's ExtensionAgents key. */
    bool load_from_registry();
    size_t count() const { return agents_.size(); }

    /* Each answer is a binding that the caller releases with SnmpUtilVarBindFree. */
    bool get_next(const Oid &name, SnmpVarBind &answer) const;
    bool get(const Oid &name, SnmpVarBind &answer) const;
    /* The SNMP error status of a set of the binding's value; 0 on success. */
    AsnInteger32 set(SnmpVarBind &binding) const;

private:
    bool ask(const Region &region, BYTE pdu, const Oid &name, SnmpVarBind &answer) const;
    void add_region(const AsnObjectIdentifier &oid, size_t agent);

    std::vector<Agent> agents_;
    std::vector<Region> regions_;   /* in SNMP order, equal ones in load order */
};

/* A binding whose name is a platform copy of the OID and whose value is NULL. */
bool make_binding(const Oid &name, SnmpVarBind &binding);

#endif
