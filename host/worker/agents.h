/* The extension agents the host serves, the regions they registered, and calls into them. */
#ifndef HALVERN_HOST_AGENTS_H
#define HALVERN_HOST_AGENTS_H

#include "common/beats.h"
#include "worker/jobs.h"
#include "common/oid.h"
#include "worker/traps.h"

#include <string>
#include <vector>

struct Agent
{
    std::string path;   /* UTF-8, as given or as the registry names it */
    HMODULE module;     /* NULL when it could not be loaded and started */
    PFNSNMPEXTENSIONQUERY query;
    PFNSNMPEXTENSIONQUERYEX query_ex;   /* where it has one, the only entry called */
    PFNSNMPEXTENSIONCLOSE close;
    bool disabled;      /* not started, or in a walk it raised an exception: no longer called */
    unsigned reported;  /* the kinds of bad answer already reported */
    Watch *traps;       /* the watch on its trap event, if it handed one back */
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
    /*
     * Loads, starts and registers one agent, which takes the next place
     * (its place in the worker's list) even when it fails; on failure
     * reports why.
     */
    bool load(const std::string &path);
    /* Calls SnmpExtensionClose of each agent that has one, then unloads them. */
    void close();
    size_t count() const { return agents_.size(); }
    /* Those loaded and started. */
    size_t started() const;
    const Agent &agent(size_t agent) const { return agents_[agent]; }
    /* In SNMP order. */
    const std::vector<Region> &regions() const { return regions_; }
    /* True while some agent holding the region can still be called. */
    bool held(size_t region) const;

    /*
     * The agent's SnmpExtensionQuery of job's list, called in place, or its
     * SnmpExtensionQueryEx where it has one. True when it returned: the job
     * is the caller's again. An exception, or an answer that cannot be read,
     * ends a worker; in a walk the call gives false, and the job is no
     * longer the caller's.
     */
    bool query(size_t agent, QueryJob *job) const;
    /* Reports a kind of bad answer (a bit of the caller's) once per agent. */
    void report_once(size_t agent, unsigned kind, const std::string &what) const;

private:
    bool run(size_t agent, Entry entry, void (*job)(void *), void *arg, const DWORD &raised) const;
    void disable(Agent &agent, const std::string &why) const;
    void add_region(const AsnObjectIdentifier &oid, size_t agent, bool &repeated);
    bool start(size_t agent, PFNSNMPEXTENSIONINIT init, PFNSNMPEXTENSIONINITEX init_ex);

    /* mutable: an agent's state changes as it misbehaves, also in a const request */
    mutable std::vector<Agent> agents_;
    std::vector<Region> regions_;
};

/* A binding whose name is a platform copy of the OID and whose value is NULL. */
bool make_binding(const Oid &name, SnmpVarBind &binding);

#endif
