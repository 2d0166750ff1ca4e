#include "worker/agents.h"
#include "worker/calls.h"
#include "worker/clock.h"
#include "common/log.h"
#include "common/text.h"
#include "snmp/bridge.h"

#include <algorithm>

static const struct
{
    Complaint complaint;
    const char *what;
} complaints[] = {
    { BAD_NAME, "answered an empty or overlong name; such answers are dropped" },
    { NOT_AFTER, "answered a GetNext with a name not after the one asked; such answers are dropped" },
    { WRONG_NAME, "answered a Get with another name than the one asked; such answers are dropped" },
    { BAD_VALUE, "answered a value of no SNMP type, or one SNMP cannot carry; such answers are dropped" },
    { BAD_STATUS, "which SNMP has not; such statuses are taken as genErr" },
    { BAD_TRAP, "SnmpExtensionTrap handed back an enterprise or trap number SNMP cannot carry;"
                " such traps are dropped" },
    { BAD_TRAP_BINDING, "SnmpExtensionTrap handed back a binding SNMP cannot carry;"
                        " such traps are dropped" },
    { EVENT_STAYS_SET, "its trap event stays set while SnmpExtensionTrap has no trap;"
                       " it is asked again only after a pause" },
    { TRAPS_NEVER_DONE, "SnmpExtensionTrap gave a round's worth of traps without returning FALSE;"
                        " the rest are taken after a pause" },
};

/* "X:\..." or "\\server\...": the service loads nothing by a relative path. */
static bool absolute(const std::string &path)
{
    return (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
           || (path.size() > 2 && path[0] == '\\' && path[1] == '\\');
}

template <typename Fn>
static Fn export_of(HMODULE module, const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

bool make_binding(const UINT *name, size_t length, SnmpVarBind &binding)
{
    AsnObjectIdentifier src = { static_cast<UINT>(length), const_cast<UINT *>(name) };
    binding = SnmpVarBind();
    binding.value.asnType = ASN_NULL;
    return SnmpUtilOidCpy(&binding.name, &src) != SNMPAPI_ERROR;
}

bool Agents::call(size_t agent, Entry entry, size_t slot, void (*make)(void *), void (*read)(void *),
                  void *record)
{
    containment_.mark(slot, agent, entry);
    bool watched = watchdog_ && !slot && (entry == QUERY || entry == QUERY_EX);
    if (watched)
        watchdog_->calling(agent, entry);
    Fault fault = guarded_call(make, read, record);
    /* Too late: the watch has answered without it, and ends the worker. */
    while (watched && !watchdog_->returned())
        Sleep(INFINITE);
    containment_.clear(slot);
    if (!fault.code)
        return true;
    switch (respond(containment_.supervised(), entry, slot))
    {
    case END_NOW:
        containment_.end_now(agent, entry, fault);
    case END_SOON:
        containment_.end_soon(agent, entry, fault);
        break;
    case ANSWER_THEN_END:
        /* The request in flight is answered as if the agent held nothing there. */
        InterlockedExchange(&agents_[agent].disabled, 1);
        containment_.end_soon(agent, entry, fault);
        break;
    case DISABLE:
        fault_ = fault;
        disable(agent, std::string(entry_names[entry]) + " " + fault_text(fault.code, fault.unreadable)
                           + "; the agent is disabled");
        break;
    }
    return false;
}

void Agents::complain(size_t agent, Complaint complaint, const std::string &detail)
{
    if (InterlockedOr(&agents_[agent].reported, complaint) & complaint)
        return;
    for (const auto &c : complaints)
        if (c.complaint == complaint)
            report(agents_[agent].path + ": " + detail + c.what);
}

void Agents::disable(size_t agent, const std::string &why)
{
    InterlockedExchange(&agents_[agent].disabled, 1);
    if (!why.empty())
        report(agents_[agent].path + ": " + why);
}

/*
 * Copies the region unless it is empty or too long, which the service
 * cannot route, or the agent holds it already: each agent is asked once for
 * a binding. The first copy refused is reported (repeated says one was).
 */
void Agents::add_region(const AsnObjectIdentifier &oid, size_t agent, bool &repeated)
{
    if (!oid.idLength || !oid.ids || oid.idLength > max_name_length)
    {
        report(agents_[agent].path + ": a region of " + std::to_string(oid.idLength)
               + (oid.ids ? " sub-identifiers" : " sub-identifiers without ids") + " is refused");
        return;
    }
    Oid ids = oid_of(oid);
    std::vector<Region>::iterator at = std::lower_bound(
        regions_.begin(), regions_.end(), ids,
        [](const Region &r, const Oid &o) { return compare_oid(r.oid, o) < 0; });
    if (at == regions_.end() || at->oid != ids)
        regions_.insert(at, Region{ ids, std::vector<size_t>(1, agent), std::vector<size_t>() });
    else if (at->agents.back() != agent)   /* agents are loaded in turn: its own comes last */
        at->agents.push_back(agent);
    else if (!repeated)
    {
        std::string name;
        append_oid(name, ids.data(), static_cast<UINT>(ids.size()));
        report(agents_[agent].path + ": registers region " + name
               + " more than once; the copies are refused");
        repeated = true;
    }
}

/* Each region's holders: the agents of it and of the regions it lies within, each once, in load order. */
void Agents::find_holders()
{
    for (Region &region : regions_)
    {
        region.holders.clear();
        for (size_t agent = 0; agent < agents_.size(); agent++)
            for (const Region &outer : regions_)
                if (oid_within(region.oid, outer.oid)
                    && std::find(outer.agents.begin(), outer.agents.end(), agent) != outer.agents.end())
                {
                    region.holders.push_back(agent);
                    break;
                }
    }
}

/* The agent's place in the worker's list, taken even when it fails: disabled until started. */
size_t Agents::place(const std::string &path)
{
    agents_.push_back(Agent{ path, NULL, false, NULL, NULL, NULL, NULL, NULL, 1, 0 });
    return agents_.size() - 1;
}

bool Agents::load(const std::string &path)
{
    size_t index = place(path);
    if (!absolute(path))
    {
        report(path + ": not an absolute path; the service loads agents by full path only");
        return false;
    }
    std::vector<WCHAR> wide = wide_of(path);
    LoadCall loading = { wide.data(), NULL, 0 };
    if (!call(index, LOAD_LIBRARY, 0, LoadCall::load, NULL, &loading))
        return false;
    HMODULE module = loading.module;
    if (!module)
    {
        report(path + ": cannot load: " + error_text(loading.error, path));
        return false;
    }
    clock_take_imports(module);
    EntryPoints entries = {
        export_of<PFNSNMPEXTENSIONINIT>(module, "SnmpExtensionInit"),
        export_of<PFNSNMPEXTENSIONINITEX>(module, "SnmpExtensionInitEx"),
        export_of<PFNSNMPEXTENSIONQUERY>(module, "SnmpExtensionQuery"),
        export_of<PFNSNMPEXTENSIONQUERYEX>(module, "SnmpExtensionQueryEx"),
        export_of<PFNSNMPEXTENSIONCLOSE>(module, "SnmpExtensionClose"),
        export_of<PFNSNMPEXTENSIONTRAP>(module, "SnmpExtensionTrap"),
    };
    return start_at(index, module, entries);
}

bool Agents::start(const std::string &path, HMODULE module, const EntryPoints &entries)
{
    return start_at(place(path), module, entries);
}

bool Agents::start_at(size_t index, HMODULE module, const EntryPoints &entries)
{
    Agent &agent = agents_[index];
    if (!entries.init || (!entries.query && !entries.query_ex))
    {
        report(agent.path + (entries.init ? ": lacks SnmpExtensionQuery and SnmpExtensionQueryEx"
                                          : ": lacks SnmpExtensionInit"));
        unload(index, module);
        return false;
    }
    agent = Agent{ agent.path, module, false, entries.query, entries.query_ex, entries.close,
                   entries.trap, NULL, 0, 0 };
    return initialise(index, entries);
}

/*
 * SnmpExtensionInit, then SnmpExtensionInitEx until it says no more, at
 * most max_regions_per_agent regions in all, whether taken or refused. The
 * agent may hand out its own storage: each region is copied, none released.
 * An agent that raised (in a walk) stays disabled and loaded.
 */
bool Agents::initialise(size_t index, const EntryPoints &entries)
{
    InitCall first = { entries.init, NULL, AsnObjectIdentifier(), FALSE };
    if (!call(index, INIT, 0, InitCall::init_first, InitCall::read_region, &first))
        return false;
    Agent &agent = agents_[index];
    if (!first.result)
    {
        report(agent.path + ": SnmpExtensionInit returned FALSE");
        agent.disabled = 1;
        unload(index, agent.module);
        agent.module = NULL;
        return false;
    }
    agent.started = true;
    bool repeated = false;
    add_region(first.region, index, repeated);
    agent.trap_event = first.trap_event;
    for (size_t regions = 1; entries.init_ex; regions++)
    {
        InitExCall next = { entries.init_ex, AsnObjectIdentifier(), FALSE };
        if (!call(index, INIT_EX, 0, InitExCall::init_more, InitExCall::read_region, &next) || !next.result)
            break;
        if (regions == max_regions_per_agent)
        {
            report(agent.path + ": registers more than " + std::to_string(max_regions_per_agent)
                   + " regions; the rest are refused");
            break;
        }
        add_region(next.region, index, repeated);
    }
    find_holders();
    return true;
}

namespace {

/* An overdue query's agent, for the bridge's question of each region. */
struct Overdue
{
    const Agents *agents;
    size_t agent;
};

}

/* Whether the agent that is overdue holds the region. */
static int held_by(void *context, size_t region)
{
    const Overdue &o = *static_cast<const Overdue *>(context);
    const std::vector<size_t> &holders = o.agents->regions()[region].agents;
    return std::find(holders.begin(), holders.end(), o.agent) != holders.end();
}

/* The watch's word, on its own thread: the request answered without the agent, then the end. */
static void on_overdue(void *context, size_t agent, Entry entry)
{
    Agents &agents = *static_cast<Agents *>(context);
    Overdue overdue = { &agents, agent };
    bridge_answer_in_flight(held_by, &overdue);
    agents.containment().end_now(agent, entry, Fault(), true);
}

bool Agents::answer_within(DWORD deadline)
{
    watchdog_.reset(new Watchdog());
    if (watchdog_->start(deadline, on_overdue, this))
        return true;
    watchdog_.reset();
    return false;
}

void Agents::unload(size_t agent, HMODULE module)
{
    FreeCall freeing = { module };
    if (module)
        call(agent, FREE_LIBRARY, 0, FreeCall::free_module, NULL, &freeing);
}

size_t Agents::started() const
{
    size_t n = 0;
    for (const Agent &agent : agents_)
        n += agent.started;
    return n;
}

void Agents::close_all()
{
    for (size_t i = 0; i < agents_.size(); i++)
    {
        CloseCall closing = { agents_[i].close };
        if (closing.close && !agents_[i].disabled)
            call(i, CLOSE, 0, CloseCall::close_agent, NULL, &closing);
    }
    /* One that raised an exception stays loaded: its state is unknown. */
    for (size_t i = 0; i < agents_.size(); i++)
        if (!agents_[i].disabled)
            unload(i, agents_[i].module);
    agents_.clear();
    regions_.clear();
}

bool Agents::serves(size_t region) const
{
    for (size_t agent : regions_[region].holders)
        if (!agents_[agent].disabled)
            return true;
    return false;
}
