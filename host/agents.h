/* The extension agents the host serves, the regions they registered, and calls into them. */
#ifndef HALVERN_HOST_AGENTS_H
#define HALVERN_HOST_AGENTS_H

#include "jobs.h"
#include "oid.h"
#include "traps.h"
#include "worker.h"

#include <string>
#include <vector>

struct Agent
{
    std::string path;   /* UTF-8, as given or as the registry names it */
    HMODULE module;
    PFNSNMPEXTENSIONQUERY query;
    PFNSNMPEXTENSIONQUERYEX query_ex;   /* where it has one, the only entry called */
    PFNSNMPEXTENSIONCLOSE close;
    Worker *worker;     /* its own thread, which every call into it runs on */
    bool disabled;      /* it raised an exception or hung: no longer called */
    unsigned reported;  /* the kinds of bad answer already reported */
    Watch *traps;       /* the watch on its trap event, if it handed one back */
};

/* The most regions one agent may register. */
const size_t max_regions_per_agent = 64;
/* How long a call into an agent may take by default, in milliseconds: far
 * past a sound agent's answer, and within the master's AgentX timeout. */
const DWORD default_deadline = 800;

struct Region
{
    Oid oid;
    std::vector<size_t> agents;   /* that registered exactly this OID, in load order */
};

class Agents
{
public:
    /* How long each call into an agent may take, in milliseconds. */
    void set_deadline(DWORD milliseconds) { deadline_ = milliseconds; }
    /* Loads, starts and registers one agent; on failure reports why. */
    bool load(const std::string &path);
    /* Calls SnmpExtensionClose of each agent that has one, then unloads them. */
    void close();
    size_t count() const { return agents_.size(); }
    const Agent &agent(size_t agent) const { return agents_[agent]; }
    /* In SNMP order. */
    const std::vector<Region> &regions() const { return regions_; }
    /* True while some agent holding the region can still be called. */
    bool held(size_t region) const;

    /*
     * The agent's SnmpExtensionQuery of job's list, on its thread, or its
     * SnmpExtensionQueryEx where it has one. True when
     * it returned: the job is the caller's again. False when the agent could
     * not be called, raised an exception, answered what cannot be read or
     * was given up: the job is no longer the caller's.
     */
    bool query(size_t agent, QueryJob *job) const;
    /* Reports a kind of bad answer (a bit of the caller's) once per agent. */
    void report_once(size_t agent, unsigned kind, const std::string &what) const;

private:
    /* How a call into an agent ended; one given up still runs, and keeps its record. */
    enum Call { RETURNED, RAISED, GIVEN_UP };
    Call run(Agent &agent, void (*job)(void *), void *arg, const DWORD &raised,
             const char *entry) const;
    void disable(Agent &agent, const std::string &why) const;
    void add_region(const AsnObjectIdentifier &oid, size_t agent, bool &repeated);
    bool start(size_t agent, PFNSNMPEXTENSIONINIT init, PFNSNMPEXTENSIONINITEX init_ex);

    /* mutable: an agent's state changes as it misbehaves, also in a const request */
    mutable std::vector<Agent> agents_;
    std::vector<Region> regions_;
    DWORD deadline_ = default_deadline;
};

/* A binding whose name is a platform copy of the OID and whose value is NULL. */
bool make_binding(const Oid &name, SnmpVarBind &binding);

#endif
