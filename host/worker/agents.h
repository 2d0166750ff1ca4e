/* The extension agents a worker serves, the regions they registered, and every call into them. */
#ifndef HALVERN_HOST_AGENTS_H
#define HALVERN_HOST_AGENTS_H

#include "common/oid.h"
#include "worker/watchdog.h"
#include "worker/containment.h"
#include "worker/judge.h"

#include <memory>
#include <string>
#include <vector>

struct Agent
{
    std::string path;   /* UTF-8, as given or as the registry names it */
    HMODULE module;     /* NULL when it could not be loaded, or is one of the host's own */
    bool started;       /* loaded and its SnmpExtensionInit returned TRUE */
    PFNSNMPEXTENSIONQUERY query;
    PFNSNMPEXTENSIONQUERYEX query_ex;   /* where it has one, the only entry called */
    PFNSNMPEXTENSIONCLOSE close;
    PFNSNMPEXTENSIONTRAP trap;
    HANDLE trap_event;  /* the agent's, NULL for none: never closed here */
    volatile LONG disabled;   /* not started, or a call faulted: no longer called */
    volatile LONG reported;   /* the Complaints already reported */
};

/* The most regions one agent may register. */
const size_t max_regions_per_agent = 64;

struct Region
{
    Oid oid;
    std::vector<size_t> agents;    /* that registered exactly this OID, in load order */
    /*
     * That registered this OID or one it lies within, in load order: those
     * a binding here is handed to, by the service's one rule for shared and
     * nested regions.
     */
    std::vector<size_t> holders;
};

/* An agent's entry points, as its module exports them. */
struct EntryPoints
{
    PFNSNMPEXTENSIONINIT init;
    PFNSNMPEXTENSIONINITEX init_ex;
    PFNSNMPEXTENSIONQUERY query;
    PFNSNMPEXTENSIONQUERYEX query_ex;
    PFNSNMPEXTENSIONCLOSE close;
    PFNSNMPEXTENSIONTRAP trap;
};

class Agents
{
public:
    explicit Agents(Containment &containment) : containment_(containment) {}
    /*
     * Loads, starts and registers one agent, which takes the next place
     * (its place in the worker's list) even when it fails; on failure
     * reports why.
     */
    bool load(const std::string &path);
    /* Starts and registers an agent whose module is loaded (NULL for one of the host's own); as load. */
    bool start(const std::string &path, HMODULE module, const EntryPoints &entries);
    /* Room for n agents, so that the list stays put while they load: another
     * thread's exception filter reads it. */
    void reserve(size_t n) { agents_.reserve(n); }
    /* Calls SnmpExtensionClose of each agent that has one, then unloads them. */
    void close_all();
    size_t count() const { return agents_.size(); }
    /* Those loaded and started. */
    size_t started() const;
    const Agent &agent(size_t agent) const { return agents_[agent]; }
    bool callable(size_t agent) const { return !agents_[agent].disabled; }
    /* In SNMP order. */
    const std::vector<Region> &regions() const { return regions_; }
    /* True while some agent holding the region can still be called. */
    bool serves(size_t region) const;

    /*
     * The one way into an agent's code: make(record), marked in the
     * heartbeat's slot (0 the serving thread's, 1 + agent its trap
     * thread's), then read(record), under the guard. True when it returned
     * and what it handed back can be read; else the fault is contained as
     * respond() says, and false. A serving worker's query that does not
     * return within the deadline never returns here: the watch answers
     * the request and ends the worker.
     */
    bool call(size_t agent, Entry entry, size_t slot, void (*make)(void *), void (*read)(void *),
              void *record);
    Containment &containment() { return containment_; }
    /* The fault of the last call that disabled its agent (code 0 for none). */
    Fault last_fault() const { return fault_; }
    /* From now on, the serving thread's queries are watched against the
     * deadline; false where the watch cannot be had. */
    bool answer_within(DWORD deadline);
    /* Reports the complaint once for the agent, after detail where given; on any thread. */
    void complain(size_t agent, Complaint complaint, const std::string &detail = std::string());
    /* The agent is called no more; why is reported where given. */
    void disable(size_t agent, const std::string &why);

private:
    size_t place(const std::string &path);
    bool start_at(size_t agent, HMODULE module, const EntryPoints &entries);
    void add_region(const AsnObjectIdentifier &oid, size_t agent, bool &repeated);
    void find_holders();
    bool initialise(size_t agent, const EntryPoints &entries);
    /* FreeLibrary, a call into the agent like any other (NULL: none of its own). */
    void unload(size_t agent, HMODULE module);

    Containment &containment_;
    std::unique_ptr<Watchdog> watchdog_;
    std::vector<Agent> agents_;
    std::vector<Region> regions_;
    Fault fault_ = Fault{ 0, false };
};

/* A binding whose name is a platform copy of the name and whose value is NULL. */
bool make_binding(const UINT *name, size_t length, SnmpVarBind &binding);

#endif
