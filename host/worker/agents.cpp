#include "worker/agents.h"
#include "common/log.h"
#include "common/text.h"

#include <algorithm>

/* "X:\..." or "\\server\...": the service loads nothing by a relative path. */
static bool absolute(const std::string &path)
{
    return (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
           || (path.size() > 2 && path[0] == '\\' && path[1] == '\\');
}

template <typename Fn>
static Fn entry(HMODULE module, const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

bool make_binding(const Oid &name, SnmpVarBind &binding)
{
    AsnObjectIdentifier src = { static_cast<UINT>(name.size()), const_cast<UINT *>(name.data()) };
    binding = SnmpVarBind();
    binding.value.asnType = ASN_NULL;
    return SnmpUtilOidCpy(&binding.name, &src) != SNMPAPI_ERROR;
}

/*
 * Copies the region unless it is empty or too long, which the service
 * cannot route, or the agent holds it already: each agent is asked once for
 * a binding. The first copy refused is reported (repeated says one was).
 */
void Agents::add_region(const AsnObjectIdentifier &oid, size_t agent, bool &repeated)
{
    if (!oid.idLength || !oid.ids || oid.idLength > BRIDGE_MAX_OID)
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
        regions_.insert(at, Region{ ids, std::vector<size_t>(1, agent) });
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

bool Agents::load(const std::string &path)
{
    agents_.push_back(Agent{ path, NULL, NULL, NULL, NULL, true, 0, NULL });
    if (!absolute(path))
    {
        report(path + ": not an absolute path; the service loads agents by full path only");
        return false;
    }
    /* Its own DLLs come from beside it, never from the working directory. */
    mark_call(0, agents_.size() - 1, LOAD_LIBRARY);
    HMODULE module = LoadLibraryExW(wide_of(path).data(), NULL,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    clear_call(0);
    if (!module)
    {
        report(path + ": cannot load: " + error_text(GetLastError()));
        return false;
    }
    PFNSNMPEXTENSIONINIT init = entry<PFNSNMPEXTENSIONINIT>(module, "SnmpExtensionInit");
    PFNSNMPEXTENSIONINITEX init_ex = entry<PFNSNMPEXTENSIONINITEX>(module, "SnmpExtensionInitEx");
    PFNSNMPEXTENSIONQUERY querier = entry<PFNSNMPEXTENSIONQUERY>(module, "SnmpExtensionQuery");
    PFNSNMPEXTENSIONQUERYEX query_ex = entry<PFNSNMPEXTENSIONQUERYEX>(module, "SnmpExtensionQueryEx");
    PFNSNMPEXTENSIONCLOSE closer = entry<PFNSNMPEXTENSIONCLOSE>(module, "SnmpExtensionClose");
    if (!init || (!querier && !query_ex))
    {
        report(path + (init ? ": lacks SnmpExtensionQuery and SnmpExtensionQueryEx"
                            : ": lacks SnmpExtensionInit"));
        FreeLibrary(module);
        return false;
    }
    agents_.back() = Agent{ path, module, querier, query_ex, closer, false, 0, NULL };
    return start(agents_.size() - 1, init, init_ex);
}

/*
 * SnmpExtensionInit, then SnmpExtensionInitEx until it says no more, at
 * most max_regions_per_agent regions in all, whether taken or refused. The
 * agent may hand out its own storage: each region is copied, none released.
 * An agent that raised (in a walk) stays disabled and loaded.
 */
bool Agents::start(size_t index, PFNSNMPEXTENSIONINIT init, PFNSNMPEXTENSIONINITEX init_ex)
{
    Agent &agent = agents_[index];
    InitJob first = InitJob();
    first.init = init;
    if (!run(index, INIT, do_init, &first, first.raised))
        return false;
    if (!first.result)
    {
        report(agent.path + ": SnmpExtensionInit returned FALSE");
        FreeLibrary(agent.module);
        agent.module = NULL;
        agent.disabled = true;
        return false;
    }
    bool repeated = false;
    add_region(first.region, index, repeated);
    size_t regions = 1;
    while (init_ex)
    {
        InitExJob next = InitExJob();
        next.init_ex = init_ex;
        if (!run(index, INIT_EX, do_init_ex, &next, next.raised))
            return true;
        bool more = next.result;
        AsnObjectIdentifier region = next.region;
        if (!more)
            break;
        if (regions == max_regions_per_agent)
        {
            report(agent.path + ": registers more than " + std::to_string(max_regions_per_agent)
                   + " regions; the rest are refused");
            break;
        }
        add_region(region, index, repeated);
        regions++;
    }
    if (first.trap_event)
        agent.traps = watch_traps(agent.path, index, first.trap_event,
                                  entry<PFNSNMPEXTENSIONTRAP>(agent.module, "SnmpExtensionTrap"));
    return true;
}

size_t Agents::started() const
{
    size_t n = 0;
    for (const Agent &agent : agents_)
        n += agent.module != NULL;
    return n;
}

/* The agent is called no more, its traps included, and that is reported once. */
void Agents::disable(Agent &agent, const std::string &why) const
{
    agent.disabled = true;
    quiet_traps(agent.traps);
    report(agent.path + ": " + why);
}

/*
 * Calls job(arg) in place on this thread, marked in the heartbeat. An
 * exception (raised, a field of arg, says so) ends a worker, whose
 * supervisor reports it; in a walk, and in the close that ends a worker,
 * the agent is disabled and reported instead.
 */
bool Agents::run(size_t index, Entry entry, void (*job)(void *), void *arg, const DWORD &raised) const
{
    mark_call(0, index, entry);
    job(arg);
    clear_call(0);
    if (!raised)
        return true;
    if (supervised && entry != CLOSE)
        end_worker(index, entry, raised, false);
    disable(agents_[index], std::string(entry_names[entry]) + " " + fault_text(raised, false)
                            + "; the agent is disabled");
    return false;
}

bool Agents::query(size_t index, QueryJob *job) const
{
    Agent &agent = agents_[index];
    job->query = agent.query;
    job->query_ex = agent.query_ex;
    if (agent.disabled)
    {
        for (SnmpVarBind &binding : job->list)
            SnmpUtilVarBindFree(&binding);
        delete job;
        return false;
    }
    Entry entry = agent.query_ex ? QUERY_EX : QUERY;
    if (run(index, entry, do_query, job, job->raised) && !job->unreadable)
        return true;
    if (job->unreadable && supervised)
        end_worker(index, entry, job->unreadable, true);
    if (job->unreadable)
        disable(agent, "answered with a pointer that cannot be read (exception "
                       + hex_of(job->unreadable) + "); the agent is disabled");
    /* What the bindings hold is the agent's doing and unknown: they are left unreleased. */
    delete job;
    return false;
}

void Agents::report_once(size_t index, unsigned kind, const std::string &what) const
{
    Agent &agent = agents_[index];
    if (agent.reported & kind)
        return;
    agent.reported |= kind;
    report(agent.path + ": " + what);
}

void Agents::close()
{
    for (Agent &agent : agents_)
    {
        if (!end_traps(agent.traps))
            agent.disabled = true;   /* a trap call may still be running in it */
        agent.traps = NULL;
        if (!agent.close || agent.disabled)
            continue;
        CloseJob job = CloseJob();
        job.close = agent.close;
        run(static_cast<size_t>(&agent - agents_.data()), CLOSE, do_close, &job, job.raised);
    }
    /* One that raised an exception stays loaded: its state is unknown. */
    for (const Agent &agent : agents_)
        if (!agent.disabled)
            FreeLibrary(agent.module);
    agents_.clear();
    regions_.clear();
}

bool Agents::held(size_t region) const
{
    for (size_t agent : regions_[region].agents)
        if (!agents_[agent].disabled)
            return true;
    return false;
}
