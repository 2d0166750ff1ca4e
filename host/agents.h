/* The extension agents the host serves, and the regions they registered. */
#ifndef HALVERN_HOST_AGENTS_H
#define HALVERN_HOST_AGENTS_H

#include "oid.h"
#include "worker.h"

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
    Worker *worker;     /* its own thread, which every call into it runs on */
    bool disabled;      /* it raised an exception or hung: no longer called */
    unsigned reported;  /* the faults already reported */
};

/* The most regions one agent may register. */
const size_t max_regions_per_agent = 64;
/* How long a call into an agent may take by default, in milliseconds: far
 * past a sound agent's answer, and within the master's AgentX timeout. */
const DWORD default_deadline = 800;

/* A name asked, and for a GetNext whether an object at the name itself counts. */
struct Request
{
    Oid name;
    bool inclusive;
};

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
    /* Loads every agent listed under the SNMP service's ExtensionAgents key. */
    bool load_from_registry();
    /* Calls SnmpExtensionClose of each agent that has one, then unloads them. */
    void close();
    size_t count() const { return agents_.size(); }
    /* In SNMP order. */
    const std::vector<Region> &regions() const { return regions_; }

    /*
     * Requests within one region, as the service hands them to its agents:
     * the agents holding it are asked in load order, one binding a call,
     * each agent's share of the requests at once on that agent's thread.
     * answers[i] is a binding to release with SnmpUtilVarBindFree where
     * found[i]. A GetNext answer lies in the region and after the name, or at
     * the name itself when the search is inclusive.
     */
    void get_next(size_t region, const std::vector<Request> &requests,
                  std::vector<SnmpVarBind> &answers, std::vector<char> &found) const;
    void get(size_t region, const std::vector<Request> &requests,
             std::vector<SnmpVarBind> &answers, std::vector<char> &found) const;
    /* The SNMP error status of the set; index as the agent gave it. */
    AsnInteger32 set(size_t region, SnmpVarBindList &bindings, AsnInteger32 &index) const;

    /* One GetNext across every region, as the service routes a manager's request. */
    bool get_next(const Oid &name, SnmpVarBind &answer) const;
    /* The region holding the name: the longest; none gives regions().size(). */
    size_t holder(const Oid &name) const;
    /* True while some agent holding the region can still be called. */
    bool held(size_t region) const;

private:
    bool run(Agent &agent, void (*job)(void *), void *arg, const DWORD &raised,
             const char *entry) const;
    void ask_each(size_t region, void (*job)(void *), const std::vector<Request> &requests,
                  std::vector<SnmpVarBind> &answers, std::vector<char> &found) const;
    void report_faults(Agent &agent, unsigned faults) const;
    bool add_region(const AsnObjectIdentifier &oid, size_t agent);

    /* mutable: an agent's state changes as it misbehaves, also in a const request */
    mutable std::vector<Agent> agents_;
    std::vector<Region> regions_;
    DWORD deadline_ = default_deadline;
};

/* A binding whose name is a platform copy of the OID and whose value is NULL. */
bool make_binding(const Oid &name, SnmpVarBind &binding);

#endif
