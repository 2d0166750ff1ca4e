/* A check worker's start: LoadLibrary, SnmpExtensionInit and SnmpExtensionInitEx, each judged, then the agent's place. */
#include "check/probing.h"
#include "worker/calls.h"
#include "worker/values.h"
#include "common/text.h"

namespace {

const size_t most_regions = 1024;   /* InitEx's, at most */

/* The regions as the agent gave them, replayed to Agents::start so that it registers them by its rules. */
std::vector<Oid> *replayed;
// The replay functions have the agent's own signatures, with no room for a context, so the list
// and the event reach them through these two variables. start_regions sets both before it calls
// Agents::start.
HANDLE replayed_event;

// Takes the place of SnmpExtensionInit and hands out item 0 of the list, which after sorting is
// the lowest region and not necessarily the one the agent gave first.
BOOL WINAPI replay_init(DWORD, HANDLE *trap_event, AsnObjectIdentifier *region)
{
    // The region handed out points into the list's own storage, so the list must stay unchanged
    // while the region is in use.
    Oid &first = (*replayed)[0];
    *trap_event = replayed_event;
    *region = AsnObjectIdentifier{ static_cast<UINT>(first.size()), first.data() };
    return TRUE;
}

BOOL WINAPI replay_init_ex(AsnObjectIdentifier *region)
{
    // Starts at 1 because replay_init gives item 0. Three regions come out as item 0 from there,
    // items 1 and 2 from here, then FALSE. The position lasts as long as the process, so the list
    // can be replayed once.
    static size_t next = 1;
    if (next == replayed->size())
        return FALSE;
    Oid &oid = (*replayed)[next++];
    *region = AsnObjectIdentifier{ static_cast<UINT>(oid.size()), oid.data() };
    return TRUE;
}

}

// Judges the load, the entry points, SnmpExtensionInit and its first region in that order. Each
// step needs the one before, so the first failure is noted and returns false; otherwise the result
// is that of start_regions.
bool Probe::check_start()
{
    tell_checker("begin start");
    const std::string &path = options_.host.paths[0];
    std::vector<WCHAR> wide = wide_of(path);
    LoadCall loading = { wide.data(), NULL, 0 };
    tell_checker("call LoadLibrary of " + path + " (its DllMain)");
    /* Before the agent has its place a fault ends the worker, as any on this thread does. */
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    agents_.call(0, LOAD_LIBRARY, 0, LoadCall::load, NULL, &loading);
    QueryPerformanceCounter(&t1);
    // The module handle decides the outcome, not what call returned; loading.error then gives the
    // reason.
    if (!loading.module)
    {
        note_finding("start.load", FAIL, "LoadLibrary failed: " + error_text(loading.error));
        return false;
    }
    note_finding("start.load", PASS, "loaded; DllMain returned in " + ms_text(milliseconds(t0, t1)));
    module_ = loading.module;
    // GetProcAddress gives NULL for a name the module does not export, so a NULL entry below means
    // not exported.
    auto entry = [&](const char *name) { return reinterpret_cast<void *>(GetProcAddress(module_, name)); };
    EntryPoints entries = {
        reinterpret_cast<PFNSNMPEXTENSIONINIT>(entry("SnmpExtensionInit")),
        reinterpret_cast<PFNSNMPEXTENSIONINITEX>(entry("SnmpExtensionInitEx")),
        reinterpret_cast<PFNSNMPEXTENSIONQUERY>(entry("SnmpExtensionQuery")),
        reinterpret_cast<PFNSNMPEXTENSIONQUERYEX>(entry("SnmpExtensionQueryEx")),
        reinterpret_cast<PFNSNMPEXTENSIONCLOSE>(entry("SnmpExtensionClose")),
        reinterpret_cast<PFNSNMPEXTENSIONTRAP>(entry("SnmpExtensionTrap")),
    };
    // Init is required, and either of the two query functions is enough.
    if (!entries.init || (!entries.query && !entries.query_ex))
    {
        note_finding("start.init", FAIL, entries.init ? "lacks SnmpExtensionQuery and SnmpExtensionQueryEx:"
                                                 " the service cannot ask it"
                                               : "lacks SnmpExtensionInit: the service cannot start it");
        return false;
    }
    InitCall first = { entries.init, NULL, AsnObjectIdentifier(), FALSE };
    tell_checker("call SnmpExtensionInit");
    QueryPerformanceCounter(&t0);
    agents_.call(0, INIT, 0, InitCall::init_first, InitCall::read_region, &first);
    QueryPerformanceCounter(&t1);
    if (!first.result)
    {
        note_finding("start.init", FAIL, "SnmpExtensionInit returned FALSE: the service does not load the agent");
        return false;
    }
    // A wait of zero milliseconds returns at once. Signalled or timed out both show a handle that
    // can be waited on; only WAIT_FAILED rejects it.
    if (first.trap_event && WaitForSingleObject(first.trap_event, 0) == WAIT_FAILED)
    {
        note_finding("start.init", FAIL, "SnmpExtensionInit handed back a trap event that cannot be waited on ("
                                  + error_text(GetLastError()) + "): hand back NULL, or an event's handle");
        return false;
    }
    std::string took = " in " + ms_text(milliseconds(t0, t1));
    const AsnObjectIdentifier &r = first.region;
    // Checked before the region is read: name_text and oid_of below go through idLength entries of
    // ids.
    if (!r.ids || !r.idLength || r.idLength > max_name_length)
    {
        note_finding("start.init", FAIL, "SnmpExtensionInit returned TRUE" + took + " with a region of "
                                  + std::to_string(r.idLength) + " sub-identifiers"
                                  + (r.ids ? "" : " and no ids") + ": a region has 1 to 128");
        return false;
    }
    note_finding("start.init", PASS, "SnmpExtensionInit returned TRUE" + took + " with region "
                              + name_text(r.ids, r.idLength)
                              + (first.trap_event ? " and a trap event" : ", no trap event"));
    return start_regions(first.region, first.trap_event, entries);
}

/* SnmpExtensionInitEx until FALSE, and the regions judged; then the agent takes its place. */
bool Probe::start_regions(const AsnObjectIdentifier &region, HANDLE trap_event, const EntryPoints &entries)
{
    // The regions are gathered as Oids of our own, starting with the one SnmpExtensionInit gave.
    std::vector<Oid> given(1, oid_of(region));
    bool sound = true;
    size_t calls = 0;
    // The loop ends on FALSE, on an unusable region, or at most_regions calls, and is skipped
    // where InitEx is not exported. FALSE breaks out before calls is raised, so calls reaches
    // most_regions only if every call returned TRUE.
    for (; entries.init_ex && sound && calls < most_regions; calls++)
    {
        InitExCall next = { entries.init_ex, AsnObjectIdentifier(), FALSE };
        tell_checker("call SnmpExtensionInitEx, its call " + std::to_string(calls + 1));
        agents_.call(0, INIT_EX, 0, InitExCall::init_more, InitExCall::read_region, &next);
        if (!next.result)
            break;
        const AsnObjectIdentifier &r = next.region;
        // Tests the ids and the length before oid_of reads them. An unusable region is left out of
        // given and stops further calls.
        sound = r.ids && r.idLength && r.idLength <= max_name_length;
        if (sound)
            given.push_back(oid_of(r));
        else
            note_finding("start.initex", FAIL, "SnmpExtensionInitEx's call " + std::to_string(calls + 1)
                                        + " returned TRUE with a region of " + std::to_string(r.idLength)
                                        + " sub-identifiers" + (r.ids ? "" : " and no ids")
                                        + ": a region has 1 to 128");
    }
    if (calls == most_regions)
        note_finding("start.initex", FAIL, "SnmpExtensionInitEx still returned TRUE after "
                                    + std::to_string(most_regions) + " regions: return FALSE after the last");
    note_finding("start.initex", PASS, entries.init_ex ? "SnmpExtensionInitEx gave " + plural(given.size() - 1, "more region")
                                                      + ", then FALSE"
                                                : "not exported: one region");
    // Sorting puts equal regions side by side, which both the comparison with the neighbour and
    // std::unique below depend on. Regions A, B, A become A, A, B: A is reported as given twice,
    // and A, B remain.
    std::sort(given.begin(), given.end(), [](const Oid &a, const Oid &b) { return compare_oid(a, b) < 0; });
    std::string list, twice, high;
    for (size_t i = 0; i < given.size(); i++)
    {
        if (i && given[i] == given[i - 1] && twice.empty())
            twice = name_text(given[i]);
        // 0x80000000 is 2^31; the first region in sorted order with such a sub-identifier is the
        // one named.
        if (high.empty()
            && std::any_of(given[i].begin(), given[i].end(), [](UINT id) { return id >= 0x80000000u; }))
            high = name_text(given[i]);
        if (i < 4)
            list += (i ? ", " : "") + name_text(given[i]);
    }
    if (!twice.empty())
        note_finding("start.regions", FAIL, "registers region " + twice + " more than once: the service takes it once");
    if (!high.empty())
        note_finding("start.regions", WARN, "region " + high + " has a sub-identifier of 2^31 or more,"
                                     " which no AgentX master can register");
    // Duplicates are still in given here, so the count is of regions the agent gave, not of
    // distinct ones. Only the first four are listed.
    note_finding("start.regions", PASS, std::to_string(given.size()) + " region" + (given.size() > 1 ? "s: " : ": ")
                                 + list + (given.size() > 4 ? ", ..." : ""));
    given.erase(std::unique(given.begin(), given.end()), given.end());
    // Kept in the member because the replay hands out pointers into it; the local list ends with
    // this method.
    given_ = given;
    replayed = &given_;
    replayed_event = trap_event;
    // Only the two init functions are replaced; query, close and trap stay the agent's own. With a
    // single region there is nothing for InitEx to add, so it is NULL.
    EntryPoints replay = { replay_init, given_.size() > 1 ? replay_init_ex : NULL, entries.query,
                           entries.query_ex, entries.close, entries.trap };
    return agents_.start(options_.host.paths[0], module_, replay);
}
