/*
 * Loads SNMP extension agent DLLs, by path or from the registry, and carries Get, GetNext and Set
 * requests to them. An agent's entry points are called as jobs on its own worker thread through
 * run, which waits up to deadline_ and disables an agent that hangs or raises. Loading fills
 * agents_ and the sorted regions_, whose entries name agents by index; a request picks a region
 * and asks its agents in load order, skipping disabled ones. A job that was given up keeps its
 * record, so memory passes back to the caller only when the call has ended.
 */
#include "agents.h"
#include "bridge.h"
#include "jobs.h"
#include "text.h"

#include <algorithm>
#include <cstdio>

// The data of each value here is itself the path of a key under HKLM, and that key's Pathname
// value names the DLL.
static const WCHAR extension_agents_key[] =
    L"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";



void report(const std::string &what)
{
    bridge_log(("agenthost: " + what).c_str());
}

static std::string hex(DWORD code)
{
    char text[16];
    // The cast matches %lx whatever integer type DWORD is; "0x", eight digits and the terminator
    // take 11 of the 16 characters.
    snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(code));
    return text;
}

/* "X:\..." or "\\server\...": the service loads nothing by a relative path. */
static bool absolute(const std::string &path)
{
    // "C:\a.dll" passes, while "C:a.dll" does not: a drive without a slash after it is still
    // relative to that drive's current directory.
    return (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
           || (path.size() > 2 && path[0] == '\\' && path[1] == '\\');
}

// A missing export stays NULL through both casts, so the caller tests the result before use.
template <typename Fn>
static Fn entry(HMODULE module, const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

bool make_binding(const Oid &name, SnmpVarBind &binding)
{
    // The const_cast only fits the platform's struct: the copy reads the source. On success the
    // binding owns its name, which SnmpUtilVarBindFree releases.
    AsnObjectIdentifier src = { static_cast<UINT>(name.size()), const_cast<UINT *>(name.data()) };
    binding = SnmpVarBind();
    binding.value.asnType = ASN_NULL;
    return SnmpUtilOidCpy(&binding.name, &src) != SNMPAPI_ERROR;
}

/* Copies the region unless it is empty or too long, which the service cannot route. */
bool Agents::add_region(const AsnObjectIdentifier &oid, size_t agent)
{
    if (!oid.idLength || !oid.ids || oid.idLength > max_oid_length)
    {
        report(agents_[agent].path + ": a region of " + std::to_string(oid.idLength)
               + (oid.ids ? " sub-identifiers" : " sub-identifiers without ids") + " is refused");
        return false;
    }
    // An insertion moves the regions behind it, so a region's index holds only until the next
    // agent is loaded.
    Oid ids = oid_of(oid);
    // Finds the first region not below ids, which keeps regions_ sorted and each OID in it once.
    // With .1.3.6 and .1.3.8 held, .1.3.7 goes between them, while a second .1.3.6 only adds its
    // agent to the existing entry.
    std::vector<Region>::iterator at = std::lower_bound(
        regions_.begin(), regions_.end(), ids,
        [](const Region &r, const Oid &o) { return compare_oid(r.oid, o) < 0; });
    if (at != regions_.end() && at->oid == ids)
        at->agents.push_back(agent);
    else
        regions_.insert(at, Region{ ids, std::vector<size_t>(1, agent) });
    return true;
}

// Goes from the cheapest check to the first call: path, DLL, exports, thread, then Init. Until
// Init has returned TRUE no region names the agent, so a refusal can still be undone.
bool Agents::load(const std::string &path)
{
    if (!absolute(path))
    {
        report(path + ": not an absolute path; the service loads agents by full path only");
        return false;
    }
    /* Its own DLLs come from beside it, never from the working directory. */
    HMODULE module = LoadLibraryExW(wide_of(path).data(), NULL,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module)
    {
        report(path + ": cannot load: " + error_text(GetLastError()));
        return false;
    }
    PFNSNMPEXTENSIONINIT init = entry<PFNSNMPEXTENSIONINIT>(module, "SnmpExtensionInit");
    PFNSNMPEXTENSIONINITEX init_ex = entry<PFNSNMPEXTENSIONINITEX>(module, "SnmpExtensionInitEx");
    PFNSNMPEXTENSIONQUERY querier = entry<PFNSNMPEXTENSIONQUERY>(module, "SnmpExtensionQuery");
    PFNSNMPEXTENSIONCLOSE closer = entry<PFNSNMPEXTENSIONCLOSE>(module, "SnmpExtensionClose");
    if (!init || !querier)
    {
        report(path + (init ? ": lacks SnmpExtensionQuery" : ": lacks SnmpExtensionInit"));
        FreeLibrary(module);
        return false;
    }

    Worker *worker = new Worker();
    if (!worker->start())
    {
        report(path + ": cannot start a thread for it");
        delete worker;
        FreeLibrary(module);
        return false;
    }
    // The agent is appended before Init because run and add_region reach it through agents_. The
    // index is kept, not a reference, which a later push_back could leave dangling.
    size_t index = agents_.size();
    agents_.push_back(Agent{ path, module, querier, closer, worker, false, 0 });

    /* The agent may hand out its own storage: copy each region, release none. */
    Start *start = new Start();
    start->init = init;
    if (!run(agents_[index], do_start, start, start->raised, "SnmpExtensionInit"))
        return false;   /* disabled; it keeps its thread, and a running call its record */
    if (!start->result)
    {
        report(path + ": SnmpExtensionInit returned FALSE");
        delete start;
        // Only the last element goes, and no region refers to its index yet, so the other agents'
        // indexes stay right.
        agents_.pop_back();   /* its thread stays, idle */
        FreeLibrary(module);
        return false;
    }
    // A refused region adds 0 to the count, an accepted one adds 1.
    size_t regions = add_region(start->region, index);
    start->init = NULL;
    start->init_ex = init_ex;
    while (init_ex)
    {
        // Cleared before each call, so that an agent which returns TRUE without setting a region
        // yields length 0, which add_region refuses, and not the previous region again.
        start->region = AsnObjectIdentifier();
        // The regions taken so far stay registered although the agent is now disabled; requests
        // pass over it. The record is left alone, since a hung call may still write to it.
        if (!run(agents_[index], do_start, start, start->raised, "SnmpExtensionInitEx"))
            return true;
        if (!start->result)
            break;
        // Tested before adding: with the limit at 64, the 65th region offered after 64 accepted
        // ones ends the loop.
        if (regions == max_regions_per_agent)
        {
            report(path + ": registers more than " + std::to_string(max_regions_per_agent)
                   + " regions; the rest are refused");
            break;
        }
        regions += add_region(start->region, index);
    }
    delete start;
    return true;
}

/*
 * Runs the job on the agent's thread. False when it did not return within
 * the deadline, or raised an exception (raised, a field of arg, says so):
 * the agent is then disabled and reported. A job given up keeps arg.
 */
bool Agents::run(Agent &agent, void (*job)(void *), void *arg, const DWORD &raised,
                 const char *entry) const
{
    if (!agent.worker->run(job, arg, deadline_))
    {
        agent.disabled = true;
        report(agent.path + ": " + entry + " did not return within " + std::to_string(deadline_)
               + " ms; the agent is given up");
        return false;
    }
    // raised lies inside arg, so it has its final value only once the worker has reported the
    // job's return. Zero means that no exception was caught.
    if (!raised)
        return true;
    agent.disabled = true;
    report(agent.path + ": " + entry + " raised exception " + hex(raised)
           + "; the agent is disabled");
    return false;
}

void Agents::close()
{
    // Two passes: the close calls are made while every DLL is still loaded, and only then are the
    // libraries freed. An agent whose close fails is disabled by run, which keeps the second pass
    // from unloading it.
    for (Agent &agent : agents_)
    {
        if (!agent.close || agent.disabled)
            continue;
        Stop *stop = new Stop();
        stop->close = agent.close;
        // The record is freed when the call came back, even by an exception. After a timeout it is
        // left to the call still running.
        if (run(agent, do_stop, stop, stop->raised, "SnmpExtensionClose") || stop->raised)
            delete stop;
    }
    /* One that raised an exception or hung stays loaded: its state is unknown. */
    for (const Agent &agent : agents_)
        if (!agent.disabled)
            FreeLibrary(agent.module);
    agents_.clear();
    regions_.clear();
}

/* Value names in the service's order: numbers by value, before any other name. */
static bool value_name_before(const std::string &a, const std::string &b)
{
    bool a_number = !a.empty() && a.find_first_not_of("0123456789") == std::string::npos;
    bool b_number = !b.empty() && b.find_first_not_of("0123456789") == std::string::npos;
    if (a_number != b_number)
        return a_number;
    // For numbers written without leading zeros the shorter is the smaller, and equal lengths sort
    // as text, so nothing is converted that could overflow: "2" comes before "10", and "10" before
    // "a".
    if (a_number && a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

static bool read_string(HKEY key, const WCHAR *name, std::vector<WCHAR> &value, DWORD &type)
{
    WCHAR data[1024];
    // One WCHAR is held back for a terminator, as registry strings need not be stored with one. A
    // value over 1023 characters fails the query and is refused.
    DWORD size = sizeof(data) - sizeof(WCHAR);
    if (RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE *>(data), &size) != ERROR_SUCCESS
        || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // size counts bytes. "ab" stored without a terminator gives 4, so index 2 gets the zero and
    // three characters are copied; stored with one, a second zero follows, which does no harm to a
    // reader of C strings.
    data[size / sizeof(WCHAR)] = 0;
    value.assign(data, data + size / sizeof(WCHAR) + 1);
    return true;
}

static bool agent_path(const std::vector<WCHAR> &key_name, std::string &path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_name.data(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type;
    std::vector<WCHAR> value;
    bool found = read_string(key, L"Pathname", value, type);
    RegCloseKey(key);
    if (!found)
        return false;
    if (type == REG_EXPAND_SZ)
    {
        WCHAR expanded[MAX_PATH * 2];
        // The result counts the terminator, and exceeds the buffer's size when the text did not
        // fit; such a path is refused, not used cut short.
        DWORD n = ExpandEnvironmentStringsW(value.data(), expanded, ARRAYSIZE(expanded));
        if (!n || n > ARRAYSIZE(expanded))
            return false;
        path = utf8_of(expanded);
    }
    else
        path = utf8_of(value.data());
    return true;
}

// True means that the key could be read, not that an agent was loaded: a bad entry is reported and
// the next one tried.
bool Agents::load_from_registry()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, extension_agents_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
    {
        report("no HKLM\\" + utf8_of(extension_agents_key) + " key");
        return false;
    }
    std::vector<std::string> names;
    // Only ERROR_NO_MORE_ITEMS ends the loop. A value that fails otherwise, such as one whose name
    // exceeds the buffer, is passed over.
    for (DWORD i = 0;; i++)
    {
        WCHAR name[256];
        DWORD length = ARRAYSIZE(name);
        LONG status = RegEnumValueW(key, i, name, &length, NULL, NULL, NULL, NULL);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        /* the service reads only named values, not the key's default */
        if (status == ERROR_SUCCESS && length)
            names.push_back(utf8_of(name));
    }
    // Enumeration promises no order. The sort fixes the load order, which decides which of several
    // agents on one region is asked first.
    std::sort(names.begin(), names.end(), value_name_before);

    for (const std::string &name : names)
    {
        std::vector<WCHAR> agent_key;
        std::string path;
        DWORD type;
        if (!read_string(key, wide_of(name).data(), agent_key, type))
            report("ExtensionAgents value " + name + " is not a key name");
        else if (!agent_path(agent_key, path))
            report("HKLM\\" + utf8_of(agent_key.data()) + " has no Pathname");
        else
            load(path);
    }
    RegCloseKey(key);
    return true;
}

void Agents::report_faults(Agent &agent, unsigned faults) const
{
    static const struct
    {
        Fault fault;
        const char *what;
    } texts[] = {
        { BAD_NAME, "answered an empty or overlong name" },
        { NOT_AFTER, "answered a GetNext with a name not after the one asked" },
        { WRONG_NAME, "answered a Get with another name than the one asked" },
        { BAD_VALUE, "answered a value of no SNMP type, or one SNMP cannot carry" },
    };
    // faults may carry several bits. Each kind is reported the first time only, as its bit then
    // stays in reported for as long as the agent is held.
    for (const auto &t : texts)
        if (faults & t.fault & ~agent.reported)
        {
            agent.reported |= t.fault;
            report(agent.path + ": " + t.what + "; such answers are dropped");
        }
}

/* Each agent of the region in turn is given the requests still unanswered. */
void Agents::ask_each(size_t region, void (*job)(void *),
                      const std::vector<Request> &requests, std::vector<SnmpVarBind> &answers,
                      std::vector<char> &found) const
{
    const Region &r = regions_[region];
    answers.assign(requests.size(), SnmpVarBind());
    found.assign(requests.size(), 0);
    for (size_t agent : r.agents)
    {
        Agent &a = agents_[agent];
        if (a.disabled)
            continue;
        Batch *b = new Batch();
        b->query = a.query;
        b->region = r.oid;
        // Maps a place in the batch to its request. With found at 0, 1, 0 the batch holds requests
        // 0 and 2, at is {0, 2}, and the batch's answer 1 goes to answers[2].
        std::vector<size_t> at;
        for (size_t i = 0; i < requests.size(); i++)
            if (!found[i])
            {
                b->requests.push_back(requests[i]);
                at.push_back(i);
            }
        // Nothing is left to ask, so the agents further on are not called.
        if (at.empty())
        {
            delete b;
            return;
        }
        b->answers.assign(at.size(), SnmpVarBind());
        b->found.assign(at.size(), 0);
        bool made = run(a, job, b, b->raised, "SnmpExtensionQuery");
        if (!made && !b->raised)
            continue;   /* given up: the batch stays with the running call */
        report_faults(a, b->faults);
        for (size_t k = 0; k < at.size(); k++)
        {
            // The struct copy hands the answer's memory to the caller, so the batch's own is not
            // freed here. Answers of a call that raised an exception are freed and their requests
            // go on to the next agent.
            if (b->found[k] && made)
            {
                answers[at[k]] = b->answers[k];
                found[at[k]] = 1;
            }
            else if (b->found[k])
                SnmpUtilVarBindFree(&b->answers[k]);
        }
        delete b;
    }
}

void Agents::get_next(size_t region, const std::vector<Request> &requests,
                      std::vector<SnmpVarBind> &answers, std::vector<char> &found) const
{
    ask_each(region, do_get_next, requests, answers, found);
}

void Agents::get(size_t region, const std::vector<Request> &requests,
                 std::vector<SnmpVarBind> &answers, std::vector<char> &found) const
{
    ask_each(region, do_get, requests, answers, found);
}

AsnInteger32 Agents::set(size_t region, SnmpVarBindList &bindings, AsnInteger32 &index) const
{
    // Stands when every agent of the region is disabled.
    AsnInteger32 status = SNMP_ERRORSTATUS_NOSUCHNAME;
    for (size_t agent : regions_[region].agents)
    {
        Agent &a = agents_[agent];
        if (a.disabled)
            continue;
        Batch *b = new Batch();
        b->query = a.query;
        // A shallow copy: names and values are shared with the caller's list during the call, and
        // the agent may replace them. Hence the bindings are copied back afterwards, or emptied
        // when a running call still uses them, so that the caller cannot free them too.
        b->answers.assign(bindings.list, bindings.list + bindings.len);
        bool made = run(a, do_set, b, b->raised, "SnmpExtensionQuery");
        /* The bindings come back, unless a call still running keeps them. */
        for (UINT i = 0; i < bindings.len; i++)
            bindings.list[i] = made || b->raised ? b->answers[i] : SnmpVarBind();
        // Whether the Set took effect is unknown, so no other agent is tried with it.
        if (!made && !b->raised)
            return SNMP_ERRORSTATUS_GENERR;
        index = b->index;
        // An exception counts as "no such name", which lets the next agent try.
        status = made ? b->status : SNMP_ERRORSTATUS_NOSUCHNAME;
        bool ok = made && b->result && status == SNMP_ERRORSTATUS_NOERROR;
        delete b;
        if (ok)
            return SNMP_ERRORSTATUS_NOERROR;
        // The agent returned failure but set no error status; success must not be reported for it.
        if (!status)
            status = SNMP_ERRORSTATUS_GENERR;
        // Only "no such name" passes the Set on. With any other error, such as a bad value, the
        // agent's refusal is the final answer.
        if (status != SNMP_ERRORSTATUS_NOSUCHNAME)
            break;
    }
    return status;
}

bool Agents::get_next(const Oid &name, SnmpVarBind &answer) const
{
    std::vector<Request> one(1, Request{ name, false });
    std::vector<SnmpVarBind> answers;
    std::vector<char> found;
    for (size_t r = 0; r < regions_.size(); r++)
    {
        // Skips regions that lie wholly before the name. For .1.3.7, region .1.3.6 is skipped and
        // .1.3.8 asked; as regions_ is sorted, the first answer found is taken.
        if (compare_oid(name, regions_[r].oid) > 0 && !oid_within(name, regions_[r].oid))
            continue;
        get_next(r, one, answers, found);
        if (found[0])
        {
            answer = answers[0];
            return true;
        }
    }
    return false;
}

bool Agents::held(size_t region) const
{
    for (size_t agent : regions_[region].agents)
        if (!agents_[agent].disabled)
            return true;
    return false;
}

// The longest region containing the name wins: .1.3.6.1.5 goes to .1.3.6.1 rather than .1.3.6. The
// number of regions is returned when none contains it, so test for that before indexing.
size_t Agents::holder(const Oid &name) const
{
    size_t best = regions_.size();
    for (size_t r = 0; r < regions_.size(); r++)
        if (oid_within(name, regions_[r].oid)
            && (best == regions_.size() || regions_[r].oid.size() > regions_[best].oid.size()))
            best = r;
    return best;
}
