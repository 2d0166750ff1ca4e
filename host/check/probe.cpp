/* A check worker's stages: each calls the agent through Agents::call and tells what it found. */
#include "check/probe.h"
#include "check/findings.h"
#include "worker/agents.h"
#include "worker/dispatch.h"
#include "worker/sets.h"
#include "worker/values.h"
#include "worker/worker.h"
#include "common/log.h"
#include "common/text.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

/* The bounds of a check: InitEx's regions, a walk's objects, the bindings of a list. */
const size_t most_regions = 1024;
const size_t most_objects = 100000;
const size_t most_in_list = 24;
const size_t most_gets = 1000;
const size_t most_sets = 32;
const size_t thread_objects = 200;   /* each thread's walk of a region, at most */
const size_t load_calls = 10000, warm_up_calls = 200;
/* Growth of what the agent holds over load_calls that counts as a leak: 4 bytes a call. */
const size_t leak_bytes = 4 * load_calls;

void tell_checker(const std::string &line)
{
    std::string text = line + "\n";
    for (size_t done = 0; done < text.size();)
    {
        ssize_t n = write(worker_status_fd, text.data() + done, text.size() - done);
        if (n <= 0)
            TerminateProcess(GetCurrentProcess(), 1);   /* the checking process is gone */
        done += static_cast<size_t>(n);
    }
}

void note_finding(const char *id, Result result, const std::string &detail)
{
    tell_checker(finding_line(Finding{ id, result, detail }));
}

std::string name_text(const UINT *ids, size_t length)
{
    std::string out;
    append_oid(out, ids, static_cast<UINT>(std::min(length, max_name_length)));
    if (length > max_name_length)
        out += "... (" + std::to_string(length) + " sub-identifiers)";
    return out;
}

std::string name_text(const Oid &oid)
{
    return name_text(oid.data(), oid.size());
}

/* "noSuchName (2)": a status by SNMP's name for it. */
std::string status_text(AsnInteger32 status)
{
    static const char *const names[] = {
        "noError", "tooBig", "noSuchName", "badValue", "readOnly", "genErr", "noAccess", "wrongType",
        "wrongLength", "wrongEncoding", "wrongValue", "noCreation", "inconsistentValue",
        "resourceUnavailable", "commitFailed", "undoFailed", "authorizationError", "notWritable",
        "inconsistentName",
    };
    std::string number = std::to_string(status);
    return status >= 0 && status < static_cast<AsnInteger32>(ARRAYSIZE(names)) ? names[status] + (" (" + number + ")")
                                                                              : number;
}

std::string type_text(BYTE type)
{
    char text[8];
    snprintf(text, sizeof(text), "0x%02x", type);
    return text;
}

std::string plural(size_t n, const char *what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

/* "NAME = TYPE: VALUE", cut to a line's length. */
std::string binding_text(const SnmpVarBind &b)
{
    std::string out = b.name.ids && b.name.idLength ? name_text(b.name.ids, b.name.idLength)
                                                    : "an empty name";
    out += " = ";
    bridge_value ignored;
    if (b.value.asnType == ASN_NULL || bridge_value_of(b.value, ignored)
        || b.value.asnType == ASN_INTEGER)
        append_print_value(out, b.value);
    else
        out += "a value of type " + type_text(b.value.asnType);
    return out.size() > 160 ? out.substr(0, 157) + "..." : out;
}

/* What the service may free: SnmpUtilMemAlloc's blocks, which are the process heap's. */
bool freeable(const void *p)
{
    return !p || HeapValidate(GetProcessHeap(), 0, p);
}

bool binding_freeable(const SnmpVarBind &b)
{
    const AsnAny &v = b.value;
    bool bytes = v.asnType == ASN_OCTETSTRING || v.asnType == ASN_BITS || v.asnType == ASN_OPAQUE
                 || v.asnType == ASN_IPADDRESS;
    return freeable(b.name.ids) && (!bytes || !v.asnValue.string.dynamic || freeable(v.asnValue.string.stream))
           && (v.asnType != ASN_OBJECTIDENTIFIER || freeable(v.asnValue.object.ids));
}

/* One raw call of SnmpExtensionQuery, or SnmpExtensionQueryEx where the agent has one. */
struct Query
{
    const Agent *agent;
    BYTE type;
    SnmpVarBindList list;
    AsnInteger32 status, index;
    BOOL result;
    static void make(void *c)
    {
        Query &q = *static_cast<Query *>(c);
        q.result = q.agent->query_ex ? q.agent->query_ex(q.type, 0, &q.list, NULL, &q.status, &q.index)
                                     : q.agent->query(q.type, &q.list, &q.status, &q.index);
    }
    static void read(void *c)
    {
        const Query &q = *static_cast<Query *>(c);
        for (UINT i = 0; i < q.list.len; i++)
            read_binding(q.list.list[i]);
    }
};

const char *pdu_name(BYTE type)
{
    return type == SNMP_PDU_GET ? "Get" : type == SNMP_PDU_GETNEXT ? "GetNext" : "a request";
}

/* What one object of a walk was answered with. */
struct Object
{
    Oid name;
    BYTE type;
};

/* A walk of one region from its start: the names handed in, the objects found, and the first wrong. */
struct Walk
{
    Oid region, start, limit;   /* limit: the region, or --region within it */
    std::vector<Oid> asked;
    std::vector<Object> objects;
    std::vector<AsnAny> values;   /* the first most_sets objects' values, for --sets */
    const char *broken;           /* the check it breaks, NULL for none */
    std::string why;
    bool ended;                   /* it ran to the region's end, with nothing wrong */
};

/* A start's call records. */
struct LoadCall
{
    const WCHAR *path;
    HMODULE module;
    DWORD error;
    static void load(void *c)
    {
        LoadCall &call = *static_cast<LoadCall *>(c);
        call.module = LoadLibraryExW(call.path, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
                                                          | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        call.error = GetLastError();
    }
};

struct InitCall
{
    PFNSNMPEXTENSIONINIT init;
    PFNSNMPEXTENSIONINITEX init_ex;
    HANDLE trap_event;
    AsnObjectIdentifier region;
    BOOL result;
    static void make(void *c)
    {
        InitCall &call = *static_cast<InitCall *>(c);
        call.result = call.init ? call.init(GetTickCount(), &call.trap_event, &call.region)
                                : call.init_ex(&call.region);
    }
    static void read(void *c)
    {
        const InitCall &call = *static_cast<InitCall *>(c);
        if (call.result)
            read_ids(call.region);
    }
};

struct CloseCall
{
    PFNSNMPEXTENSIONCLOSE close;
    static void make(void *c) { static_cast<CloseCall *>(c)->close(); }
};

/* The regions as the agent gave them, replayed to Agents::start so that it registers them by its rules. */
std::vector<Oid> given;
HANDLE given_event;

BOOL WINAPI replay_init(DWORD, HANDLE *trap_event, AsnObjectIdentifier *region)
{
    *trap_event = given_event;
    *region = AsnObjectIdentifier{ static_cast<UINT>(given[0].size()), given[0].data() };
    return TRUE;
}

BOOL WINAPI replay_init_ex(AsnObjectIdentifier *region)
{
    static size_t next = 1;
    if (next == given.size())
        return FALSE;
    *region = AsnObjectIdentifier{ static_cast<UINT>(given[next].size()), given[next].data() };
    next++;
    return TRUE;
}

double milliseconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::string ms_text(double ms)
{
    char text[32];
    if (ms < 1)
        snprintf(text, sizeof(text), "%.1f us", ms * 1000);
    else
        snprintf(text, sizeof(text), "%.1f ms", ms);
    return text;
}

struct Answered;
struct Walker;

class Probe
{
public:
    Probe(Agents &agents, const CheckOptions &options) : agents_(agents), options_(options) {}
    void run();
    /* The walks again, on the walker's thread and slot. */
    void walk_again(Walker &walker);

private:
    bool skipped(const char *stage) const
    {
        return std::find(options_.skip.begin(), options_.skip.end(), stage) != options_.skip.end();
    }
    bool check_start();
    bool start_regions(InitCall &first, const EntryPoints &entries);
    void walk_all();
    Walk walk(const Oid &region, size_t slot, size_t most, bool keep_values);
    bool ask(Query &q, size_t slot, const std::string &what) const;
    void note_status(const Query &q, const std::string &what);
    bool ask_names(BYTE type, const std::vector<Oid> &names, Answered &out);
    std::vector<Oid> unknown_names() const;
    void gets();
    void lists();
    bool list_agrees(BYTE type, const std::vector<Oid> &names, std::string &why);
    void refusals();
    void threads();
    void check_load();
    void sets();
    void check_close();

    Agents &agents_;
    const CheckOptions &options_;
    HMODULE module_ = NULL;
    std::vector<Walk> walks_;
    std::string bad_status_;      /* the first status out of SNMP's range, and where */
    std::string not_freeable_;    /* the first answer the service could not free */
};

/* One call of the agent with the list; false when it faulted (on a thread; the main thread's end the worker). */
bool Probe::ask(Query &q, size_t slot, const std::string &what) const
{
    if (!slot)
        tell_checker("call " + std::string(entry_names[q.agent->query_ex ? QUERY_EX : QUERY]) + ", a " + what);
    return agents_.call(0, q.agent->query_ex ? QUERY_EX : QUERY, slot, Query::make, Query::read, &q);
}

void Probe::note_status(const Query &q, const std::string &what)
{
    bool known;
    judge_status(q.status, q.result, known);
    if (!known && bad_status_.empty())
        bad_status_ = what + " answered error status " + std::to_string(q.status)
                      + ", which SNMP has not (0 to 18)";
}

/* LoadLibrary, SnmpExtensionInit and SnmpExtensionInitEx, each judged; true when the agent started. */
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
    if (!loading.module)
    {
        note_finding("start.load", FAIL, "LoadLibrary failed: " + error_text(loading.error));
        return false;
    }
    note_finding("start.load", PASS, "loaded; DllMain returned in " + ms_text(milliseconds(t0, t1)));
    module_ = loading.module;
    auto entry = [&](const char *name) { return reinterpret_cast<void *>(GetProcAddress(module_, name)); };
    EntryPoints entries = {
        reinterpret_cast<PFNSNMPEXTENSIONINIT>(entry("SnmpExtensionInit")),
        reinterpret_cast<PFNSNMPEXTENSIONINITEX>(entry("SnmpExtensionInitEx")),
        reinterpret_cast<PFNSNMPEXTENSIONQUERY>(entry("SnmpExtensionQuery")),
        reinterpret_cast<PFNSNMPEXTENSIONQUERYEX>(entry("SnmpExtensionQueryEx")),
        reinterpret_cast<PFNSNMPEXTENSIONCLOSE>(entry("SnmpExtensionClose")),
        reinterpret_cast<PFNSNMPEXTENSIONTRAP>(entry("SnmpExtensionTrap")),
    };
    if (!entries.init || (!entries.query && !entries.query_ex))
    {
        note_finding("start.init", FAIL, entries.init ? "lacks SnmpExtensionQuery and SnmpExtensionQueryEx:"
                                                 " the service cannot ask it"
                                               : "lacks SnmpExtensionInit: the service cannot start it");
        return false;
    }
    InitCall first = { entries.init, NULL, NULL, AsnObjectIdentifier(), FALSE };
    tell_checker("call SnmpExtensionInit");
    QueryPerformanceCounter(&t0);
    agents_.call(0, INIT, 0, InitCall::make, InitCall::read, &first);
    QueryPerformanceCounter(&t1);
    if (!first.result)
    {
        note_finding("start.init", FAIL, "SnmpExtensionInit returned FALSE: the service does not load the agent");
        return false;
    }
    if (first.trap_event && WaitForSingleObject(first.trap_event, 0) == WAIT_FAILED)
    {
        note_finding("start.init", FAIL, "SnmpExtensionInit handed back a trap event that cannot be waited on ("
                                  + error_text(GetLastError()) + "): hand back NULL, or an event's handle");
        return false;
    }
    std::string took = " in " + ms_text(milliseconds(t0, t1));
    const AsnObjectIdentifier &r = first.region;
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
    return start_regions(first, entries);
}

/* SnmpExtensionInitEx until FALSE, and the regions judged; then the agent takes its place. */
bool Probe::start_regions(InitCall &first, const EntryPoints &entries)
{
    given.assign(1, oid_of(first.region));
    given_event = first.trap_event;
    bool sound = true;
    size_t calls = 0;
    for (; entries.init_ex && sound && calls < most_regions; calls++)
    {
        InitCall next = { NULL, entries.init_ex, NULL, AsnObjectIdentifier(), FALSE };
        tell_checker("call SnmpExtensionInitEx, its call " + std::to_string(calls + 1));
        agents_.call(0, INIT_EX, 0, InitCall::make, InitCall::read, &next);
        if (!next.result)
            break;
        const AsnObjectIdentifier &r = next.region;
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
    std::vector<Oid> sorted = given;
    std::sort(sorted.begin(), sorted.end(), [](const Oid &a, const Oid &b) { return compare_oid(a, b) < 0; });
    std::string list, twice, high;
    for (size_t i = 0; i < sorted.size(); i++)
    {
        if (i && sorted[i] == sorted[i - 1] && twice.empty())
            twice = name_text(sorted[i]);
        if (high.empty()
            && std::any_of(sorted[i].begin(), sorted[i].end(), [](UINT id) { return id >= 0x80000000u; }))
            high = name_text(sorted[i]);
        if (i < 4)
            list += (i ? ", " : "") + name_text(sorted[i]);
    }
    if (!twice.empty())
        note_finding("start.regions", FAIL, "registers region " + twice + " more than once: the service takes it once");
    if (!high.empty())
        note_finding("start.regions", WARN, "region " + high + " has a sub-identifier of 2^31 or more,"
                                     " which no AgentX master can register");
    note_finding("start.regions", PASS, std::to_string(sorted.size()) + " region" + (sorted.size() > 1 ? "s: " : ": ")
                                 + list + (sorted.size() > 4 ? ", ..." : ""));
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    given = sorted;
    EntryPoints replayed = { replay_init, given.size() > 1 ? replay_init_ex : NULL, entries.query,
                             entries.query_ex, entries.close, entries.trap };
    return agents_.start(options_.host.paths[0], module_, replayed);
}


/* Why SNMP cannot carry a value that bridge_value_of refused. */
std::string value_fault(const AsnAny &v)
{
    const AsnOctetString &s = v.asnValue.string;
    const AsnObjectIdentifier &o = v.asnValue.object;
    switch (v.asnType)
    {
    case ASN_OBJECTIDENTIFIER:
        return "an OID value of " + std::to_string(o.idLength) + " sub-identifiers" + (o.ids ? "" : " with no ids")
               + " (1 to 128 can be carried)";
    case ASN_IPADDRESS:
        return s.length != 4 ? "an IpAddress of " + std::to_string(s.length) + " bytes, not 4"
                             : "an IpAddress with no bytes";
    case ASN_OCTETSTRING:
    case ASN_BITS:
    case ASN_OPAQUE:
        return s.length > 65535 ? "a string of " + std::to_string(s.length) + " bytes, more than a message holds"
                                : "a string of " + std::to_string(s.length) + " bytes with no bytes";
    }
    return "type " + type_text(v.asnType) + ", which SNMP has not";
}

Walk Probe::walk(const Oid &region, size_t slot, size_t most, bool keep_values)
{
    const Oid &scope = options_.scope;
    bool narrowed = !scope.empty() && !oid_within(region, scope);
    Walk w = { region, narrowed ? scope : region, narrowed ? scope : region, {}, {}, {}, NULL, "", false };
    UINT before[max_name_length];
    Oid asked(before, before + just_before(name_of(w.start), before)), from = w.start;
    for (size_t steps = 0;; steps++)
    {
        if (w.objects.size() == most || steps == 2 * most + 1000)
        {
            if (most == most_objects)
                w.broken = "walk.order";
            w.why = "the walk of " + name_text(w.start) + " did not end within " + std::to_string(most)
                    + " objects: a walk must end";
            return w;
        }
        SnmpVarBind b;
        if (!make_binding(asked.data(), asked.size(), b))
            return w;
        w.asked.push_back(asked);
        Query q = { &agents_.agent(0), SNMP_PDU_GETNEXT, { &b, 1 }, 0, 0, FALSE };
        std::string what = "GetNext of " + name_text(asked);
        if (!ask(q, slot, what))
            return w;   /* faulted on a thread: the worker ends once they are joined */
        if (!slot)
            note_status(q, what);
        bool known;
        AsnInteger32 status = judge_status(q.status, q.result, known);
        std::string answer = what + " answered " + binding_text(b);
        if (!binding_freeable(b))
        {
            if (!slot && not_freeable_.empty())
                not_freeable_ = answer;
            return w;   /* left as it is: the service could not free it either */
        }
        Judged j = status ? Judged{ NONE, FINE, bridge_value() }
                          : judge_next(name_of(w.limit), name_of(from), name_of(asked), b);
        Name name = name_of(b.name);
        if (status && status != SNMP_ERRORSTATUS_NOSUCHNAME)
        {
            w.broken = "walk.order";
            w.why = what + " failed with " + status_text(status) + ": the walk ends there";
        }
        else if (j.complaint == BAD_NAME)
        {
            w.broken = "walk.values";
            w.why = answer + ": an answer's name has 1 to 128 sub-identifiers";
        }
        else if (j.complaint == NOT_AFTER)
        {
            w.broken = "walk.order";
            w.why = answer + ", which is not after the name asked: such a walk never ends";
        }
        else if (j.complaint == BAD_VALUE)
        {
            w.broken = "walk.values";
            w.why = answer + ": " + value_fault(b.value);
        }
        else if (j.verdict == ASK_ON && !name_within(name, name_of(w.limit))
                 && compare_names(name, name_of(w.limit)) < 0)
        {
            w.broken = "walk.region";
            w.why = answer + ", before the region " + name_text(w.limit)
                    + ": past its view an agent answers the first name after it";
        }
        w.ended = !w.broken && j.verdict == NONE;
        if (j.verdict == FOUND)
        {
            w.objects.push_back(Object{ oid_of(b.name), b.value.asnType });
            AsnAny copy;
            if (keep_values && w.values.size() < most_sets && SnmpUtilAsnAnyCpy(&copy, &b.value))
                w.values.push_back(copy);
            from = w.objects.back().name;
        }
        if (j.verdict != NONE && !w.broken)
            asked = oid_of(b.name);
        SnmpUtilVarBindFree(&b);
        if (w.broken || j.verdict == NONE)
            return w;
    }
}

/* The first walk that broke the check, else a pass. */
void Probe::walk_all()
{
    tell_checker("begin walk");
    for (const Oid &region : given)
        if (options_.scope.empty() || oid_within(region, options_.scope) || oid_within(options_.scope, region))
            walks_.push_back(walk(region, 0, most_objects, options_.sets));
    size_t objects = 0;
    for (const Walk &w : walks_)
        objects += w.objects.size();
    std::string walked = plural(objects, "object") + " in " + plural(walks_.size(), "region");
    static const struct { const char *id; const char *pass; } checks[] = {
        { "walk.order", ": each walk strictly increasing, and ended" },
        { "walk.region", ": every answer in its region, or past its view" },
        { "walk.values", ": every name and value one SNMP carries" },
    };
    for (const auto &check : checks)
    {
        auto broken = std::find_if(walks_.begin(), walks_.end(),
                                   [&](const Walk &w) { return w.broken && !strcmp(w.broken, check.id); });
        if (broken != walks_.end())
            note_finding(check.id, FAIL, broken->why);
        else
            note_finding(check.id, PASS, walked + check.pass);
    }
    if (!not_freeable_.empty())
        note_finding("memory", FAIL, not_freeable_ + ", not allocated with SnmpUtilMemAlloc: the service frees"
                              " every answer with SnmpUtilMemFree");
}

/* What a query of names answered: its status judged, its error index, and each binding's name, type and text. */
struct Answered
{
    AsnInteger32 status, index;
    std::vector<Object> objects;
    std::vector<std::string> texts;
};

std::string names_text(BYTE type, const std::vector<Oid> &names)
{
    return std::string(pdu_name(type)) + " of " + (names.size() == 1 ? name_text(names[0])
                                                  : std::to_string(names.size()) + " names as one list");
}

/* Asks the names in one call; false where the bindings could not be made, or what came back cannot be freed. */
bool Probe::ask_names(BYTE type, const std::vector<Oid> &names, Answered &out)
{
    std::vector<SnmpVarBind> list(names.size());
    for (size_t i = 0; i < names.size(); i++)
        if (!make_binding(names[i].data(), names[i].size(), list[i]))
            return false;
    Query q = { &agents_.agent(0), type, { list.data(), static_cast<UINT>(list.size()) }, 0, 0, FALSE };
    std::string what = names_text(type, names);
    ask(q, 0, what);
    note_status(q, what);
    bool known;
    out.status = judge_status(q.status, q.result, known);
    out.index = q.index;
    out.objects.clear();
    out.texts.clear();
    for (SnmpVarBind &b : list)
    {
        out.objects.push_back(Object{ oid_of(b.name), b.value.asnType });
        out.texts.push_back(binding_text(b));
        if (!binding_freeable(b))
        {
            if (not_freeable_.empty())
                not_freeable_ = what + " answered " + out.texts.back();
            return false;
        }
        SnmpUtilVarBindFree(&b);
    }
    return true;
}

/* Names the walks do not find, where they ran to the end: each region's own, and one under its last object. */
std::vector<Oid> Probe::unknown_names() const
{
    std::vector<Oid> names;
    for (const Walk &w : walks_)
    {
        if (!w.ended)
            continue;
        Oid under = w.objects.empty() ? w.limit : w.objects.back().name;
        under.push_back(0);
        for (const Oid &name : { w.limit, under })
            if (name.size() <= max_name_length
                && std::none_of(w.objects.begin(), w.objects.end(), [&](const Object &o) { return o.name == name; }))
                names.push_back(name);
    }
    return names;
}

void Probe::gets()
{
    tell_checker("begin get");
    size_t asked = 0, refused = 0;
    std::string first_refusal;
    Answered a;
    for (const Walk &w : walks_)
        for (size_t i = 0; i < w.objects.size() && asked < most_gets; i++, asked++)
        {
            const Object &o = w.objects[i];
            std::vector<Oid> name(1, o.name);
            if (!ask_names(SNMP_PDU_GET, name, a))
                return note_finding("get.agrees", SKIP, "not decided: what the agent answered cannot be freed (see memory)");
            std::string what = "Get of " + name_text(o.name);
            if (a.status)
            {
                if (!refused++)
                    first_refusal = what + " failed with " + status_text(a.status);
                continue;
            }
            if (a.objects[0].name != o.name)
                return note_finding("get.agrees", FAIL, what + " answered " + a.texts[0] + ": a Get answers the name asked");
            if (a.objects[0].type != o.type)
                return note_finding("get.agrees", FAIL, what + " answered " + a.texts[0] + ", where the walk found type "
                                                 + type_text(o.type) + ": an object keeps its type");
        }
    std::vector<Oid> unknown = unknown_names();
    for (const Oid &name : unknown)
    {
        if (!ask_names(SNMP_PDU_GET, std::vector<Oid>(1, name), a))
            return note_finding("get.agrees", SKIP, "not decided: what the agent answered cannot be freed (see memory)");
        if (!a.status)
            return note_finding("get.agrees", FAIL, "Get of " + name_text(name) + " answered " + a.texts[0]
                                             + ", a name the walk does not find: answer noSuchName");
    }
    std::string unknowns = "; Get of " + plural(unknown.size(), "name") + " the walk does not find refused";
    if (refused)
        return note_finding("get.agrees", WARN, std::to_string(refused) + " of " + std::to_string(asked)
                                         + " Gets of names the walk finds are refused (" + first_refusal
                                         + "): a manager reading by Get sees no object there" + unknowns);
    note_finding("get.agrees", PASS, "Get of " + plural(asked, "walked name") + " answered with the walk's types"
                              + unknowns);
}

/* The names asked as one list and each alone; false, with why, where they do not agree. */
bool Probe::list_agrees(BYTE type, const std::vector<Oid> &names, std::string &why)
{
    std::vector<Answered> alone(names.size());
    for (size_t i = 0; i < names.size(); i++)
        if (!ask_names(type, std::vector<Oid>(1, names[i]), alone[i]))
            return true;   /* memory tells it */
    Answered list;
    if (!ask_names(type, names, list))
        return true;
    std::string what = names_text(type, names);
    size_t n = names.size();
    if (list.status)
    {
        size_t at = static_cast<size_t>(list.index);
        if (list.index < 1 || at > n)
            why = what + " failed with " + status_text(list.status) + " at error index "
                  + std::to_string(list.index) + ", outside the list (1 to " + std::to_string(n) + ")";
        else if (!alone[at - 1].status)
            why = what + " failed with " + status_text(list.status) + " at binding "
                  + std::to_string(at) + " (" + name_text(names[at - 1]) + "), which alone is answered "
                  + alone[at - 1].texts[0];
        return why.empty();
    }
    for (size_t k = 0; k < n; k++)
    {
        std::string binding = " binding " + std::to_string(k + 1) + " (" + name_text(names[k]) + ")";
        if (alone[k].status)
            why = what + " answered" + binding + " with " + list.texts[k] + "; alone it fails with "
                  + status_text(alone[k].status);
        else if (list.objects[k].name != alone[k].objects[0].name || list.objects[k].type != alone[k].objects[0].type)
            why = what + " answered" + binding + " with " + list.texts[k] + "; alone, with " + alone[k].texts[0]
                  + ": every binding of a list is answered as if asked alone";
        if (!why.empty())
            return false;
    }
    return true;
}

/* A list of at least two names, at most most_in_list: the first of these, the one name twice where it is alone. */
std::vector<Oid> list_of(const std::vector<Oid> &names)
{
    std::vector<Oid> list(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), most_in_list)));
    if (list.size() == 1)
        list.push_back(list[0]);
    return list;
}

void Probe::lists()
{
    tell_checker("begin lists");
    std::vector<Oid> asked, objects, unknown = unknown_names();
    for (const Walk &w : walks_)
    {
        asked.insert(asked.end(), w.asked.begin(), w.asked.end());
        for (const Object &o : w.objects)
            objects.push_back(o.name);
    }
    /* One name no walk finds among them, which the list must refuse as it is refused alone. */
    if (!unknown.empty())
        objects.insert(objects.begin() + static_cast<std::ptrdiff_t>(std::min(objects.size(), most_in_list - 1)),
                       unknown[0]);
    std::string why;
    std::vector<Oid> next = list_of(asked), get = list_of(objects);
    if ((!next.empty() && !list_agrees(SNMP_PDU_GETNEXT, next, why))
        || (!get.empty() && !list_agrees(SNMP_PDU_GET, get, why)))
        return note_finding("lists.agree", FAIL, why);
    note_finding("lists.agree", PASS, "GetNext of " + std::to_string(next.size()) + " names and Get of "
                               + std::to_string(get.size()) + " as one list answer as each asked alone");
}

void Probe::refusals()
{
    tell_checker("begin refusals");
    const BYTE response = SNMP_PDU_RESPONSE;
    Answered a;
    std::vector<Oid> name(1, walks_.empty() ? given[0] : walks_[0].start);
    if (ask_names(response, name, a) && !a.status)
        return note_finding("refusals", FAIL, "a request of PDU type " + type_text(response) + " (a Response, which no"
                                       " manager sends) of " + name_text(name[0]) + " was answered with "
                                       + a.texts[0] + ": refuse what is not Get, GetNext or Set");
    if (!bad_status_.empty())
        return note_finding("refusals", FAIL, bad_status_);
    note_finding("refusals", PASS, "PDU type " + type_text(response) + " is refused with "
                            + status_text(a.status) + "; every error status lies within 0 to 18");
}

struct Walker
{
    Probe *probe;
    size_t slot;
    std::vector<Walk> walks;
};

DWORD WINAPI walk_on_thread(void *w)
{
    static_cast<Walker *>(w)->probe->walk_again(*static_cast<Walker *>(w));
    return 0;
}

void Probe::walk_again(Walker &walker)
{
    for (const Walk &w : walks_)
        walker.walks.push_back(walk(w.region, walker.slot, thread_objects, false));
}

/* The walks again on check_threads threads at once, each as far as thread_objects objects a region. */
void Probe::threads()
{
    tell_checker("begin threads");
    tell_checker("call " + std::string(entry_names[agents_.agent(0).query_ex ? QUERY_EX : QUERY]) + ", in walks on "
         + std::to_string(check_threads) + " threads at once");
    std::vector<Walker> walkers(check_threads);
    std::vector<HANDLE> running;
    for (size_t t = 0; t < check_threads; t++)
    {
        walkers[t] = Walker{ this, t + 1, {} };
        HANDLE thread = CreateThread(NULL, 0, walk_on_thread, &walkers[t], 0, NULL);
        if (!thread)
            return note_finding("threads.agree", SKIP, "not run: cannot start a thread (" + error_text(GetLastError()) + ")");
        running.push_back(thread);
    }
    WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, INFINITE);
    for (HANDLE thread : running)
        CloseHandle(thread);
    agents_.containment().end_if_faulted();
    for (const Walker &walker : walkers)
        for (size_t r = 0; r < walks_.size(); r++)
        {
            const Walk &one = walks_[r], &many = walker.walks[r];
            size_t k = 0;
            while (k < one.objects.size() && k < many.objects.size() && one.objects[k].name == many.objects[k].name
                   && one.objects[k].type == many.objects[k].type)
                k++;
            std::string on = "on " + std::to_string(check_threads) + " threads at once, a walk of " + name_text(one.start);
            if (k < std::min(one.objects.size(), thread_objects))
                return note_finding("threads.agree", FAIL, on + " found "
                             + (k < many.objects.size() ? name_text(many.objects[k].name) + " of type "
                                                              + type_text(many.objects[k].type)
                                                        : many.broken ? "no object (" + many.why + ")" : "its end")
                             + " as its object " + std::to_string(k + 1) + ", where one thread alone found "
                             + name_text(one.objects[k].name) + " of type " + type_text(one.objects[k].type));
            if (many.broken && (!one.broken || many.why != one.why))
                return note_finding("threads.agree", FAIL, on + ": " + many.why + "; one thread alone met no such answer");
        }
    note_finding("threads.agree", PASS, std::to_string(check_threads) + " threads walking at once found what one thread"
                                 " found, with no fault");
}

/* The bytes in use on the process's heaps, where SnmpUtilMemAlloc and the C run times allocate. */
SIZE_T heap_bytes()
{
    HANDLE heaps[256];
    DWORD n = GetProcessHeaps(ARRAYSIZE(heaps), heaps);
    SIZE_T total = 0;
    for (DWORD i = 0; i < n && i < ARRAYSIZE(heaps); i++)
    {
        if (!HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

/* load_calls GetNexts through the service's dispatch: what the agent holds before and after, and each call's time. */
void Probe::check_load()
{
    tell_checker("begin load");
    if (!not_freeable_.empty())
        return note_finding("time", SKIP, "not measured: the service could not free what the agent hands back (see memory)");
    std::vector<Asked> asks;
    for (const Walk &w : walks_)
    {
        const std::vector<Region> &regions = agents_.regions();
        size_t r = 0;
        while (r < regions.size() && regions[r].oid != w.region)
            r++;
        if (r == regions.size())
            continue;
        asks.push_back(Asked{ r, name_of(w.start), true });
        for (size_t i = 0; i < w.objects.size() && asks.size() < most_gets; i++)
            asks.push_back(Asked{ r, name_of(w.objects[i].name), false });
    }
    if (asks.empty())
    {
        note_finding("memory", SKIP, "not measured: no region to ask");
        return note_finding("time", SKIP, "not measured: no region to ask");
    }
    tell_checker("call " + std::string(entry_names[agents_.agent(0).query_ex ? QUERY_EX : QUERY]) + ", in "
         + std::to_string(load_calls) + " GetNext requests through the service's dispatch");
    Dispatch dispatch(agents_);
    size_t index;
    std::vector<double> took(load_calls);
    SIZE_T before = 0;
    for (size_t i = 0; i < warm_up_calls + load_calls; i++)
    {
        if (i == warm_up_calls)
            before = heap_bytes();
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        dispatch.run(SNMP_PDU_GETNEXT, &asks[i % asks.size()], 1, index);
        QueryPerformanceCounter(&t1);
        dispatch.release();
        if (i >= warm_up_calls)
            took[i - warm_up_calls] = milliseconds(t0, t1);
    }
    SIZE_T after = heap_bytes();
    std::string calls = " over " + std::to_string(load_calls) + " GetNext calls";
    std::string bytes = " (" + std::to_string(before) + " bytes before, " + std::to_string(after) + " after)";
    if (after > before + leak_bytes)
        note_finding("memory", FAIL, "what the agent holds grew by " + std::to_string(after - before) + " bytes" + calls
                              + bytes + ": about " + std::to_string((after - before) / load_calls)
                              + " bytes a call are never freed");
    else
        note_finding("memory", PASS, "what the agent holds changed by "
                              + (after >= before ? std::to_string(after - before) : "-" + std::to_string(before - after))
                              + " bytes" + calls + bytes + ", and every answer could be freed as the service frees it");
    std::sort(took.begin(), took.end());
    double p50 = took[load_calls / 2], p99 = took[load_calls * 99 / 100], deadline = options_.host.deadline;
    std::string figures = "p50 " + ms_text(p50) + ", p99 " + ms_text(p99) + calls + " (the deadline "
                          + std::to_string(options_.host.deadline) + " ms)";
    if (p99 > deadline)
        note_finding("time", FAIL, figures + ": past the deadline, the host ends the agent's worker");
    else if (p99 > deadline / 10)
        note_finding("time", WARN, figures + ": more than a tenth of the deadline");
    else
        note_finding("time", PASS, figures);
}

/* A Set of each of the first walked objects to its own value: the phases in order, with an undo for QueryEx. */
void Probe::sets()
{
    tell_checker("begin sets");
    Sets sets(agents_);
    bool ex = agents_.agent(0).query_ex != NULL;
    size_t made = 0, written = 0;
    std::string refused, failed;
    for (const Walk &w : walks_)
    {
        const std::vector<Region> &regions = agents_.regions();
        size_t r = 0;
        while (r < regions.size() && regions[r].oid != w.region)
            r++;
        for (size_t i = 0; r < regions.size() && i < w.values.size(); i++)
        {
            SetBinding binding = { r, name_of(w.objects[i].name), w.values[i] };
            UINT transaction = static_cast<UINT>(++made);
            std::string what = "a Set of " + name_text(w.objects[i].name) + " to its own value";
            tell_checker("call " + std::string(entry_names[ex ? QUERY_EX : QUERY]) + ", in " + what);
            size_t index;
            AsnInteger32 status = sets.phase(SET_TEST, transaction, &binding, 1, index);
            if (!status)
                status = sets.phase(SET_WRITE, transaction, &binding, 1, index);
            sets.phase(ex && !status ? SET_UNDO : SET_CLEANUP, transaction, &binding, 1, index);
            if (!status)
                written++;
            else if (status == SNMP_ERRORSTATUS_GENERR && failed.empty())
                failed = what + " failed with genErr";
            else if (refused.empty())
                refused = " (" + what + " was refused with " + status_text(status) + ")";
        }
    }
    if (agents_.agent(0).reported & BAD_STATUS)
        return note_finding("sets", FAIL, "a Set was answered with an error status SNMP has not (0 to 18)");
    if (!failed.empty())
        return note_finding("sets", WARN, failed + ": refuse a Set that cannot be made with notWritable"
                                             " (noSuchName for SNMPv1), keep genErr for faults");
    note_finding("sets", PASS, std::to_string(made) + " Sets of walked objects to their own values: "
                        + std::to_string(written) + (ex ? " tested, committed and undone" : " written") + ", "
                        + std::to_string(made - written) + " refused" + refused);
}

void Probe::check_close()
{
    tell_checker("begin close");
    const Agent &agent = agents_.agent(0);
    if (!agent.close)
        return note_finding("close", PASS, "SnmpExtensionClose is not exported: nothing to close");
    CloseCall closing = { agent.close };
    tell_checker("call SnmpExtensionClose");
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    bool returned = agents_.call(0, CLOSE, 0, CloseCall::make, NULL, &closing);
    QueryPerformanceCounter(&t1);
    agents_.disable(0, "");   /* closed: called no more */
    if (returned)
        return note_finding("close", PASS, "SnmpExtensionClose returned in " + ms_text(milliseconds(t0, t1)));
    Fault fault = agents_.last_fault();
    std::string why = std::string("SnmpExtensionClose ") + fault_text(fault.code, fault.unreadable);
    note_finding("faults", FAIL, why);
    note_finding("close", FAIL, why);
}

void Probe::run()
{
    if (!check_start())
        return tell_checker("done");
    bool walking = false;
    for (size_t s = 1; s < stage_count; s++)
        walking = walking || (!skipped(stages[s].name) && (s == 1 || stages[s].needs_walk));
    if (walking)
        walk_all();
    static const struct { const char *stage; void (Probe::*run)(); } steps[] = {
        { "get", &Probe::gets }, { "lists", &Probe::lists }, { "refusals", &Probe::refusals },
        { "threads", &Probe::threads }, { "load", &Probe::check_load }, { "sets", &Probe::sets },
        { "close", &Probe::check_close },
    };
    for (const auto &step : steps)
    {
        const Stage &stage = stages[stage_named(step.stage)];
        if (skipped(step.stage) || (!strcmp(step.stage, "sets") && !options_.sets))
            continue;
        if (stage.needs_walk && walks_.empty())
        {
            for (const char *id : stage.checks)
                if (id)
                    note_finding(id, SKIP, "not run: no region of the agent lies within --region");
            continue;
        }
        (this->*step.run)();
    }
    tell_checker("done");
}

/* Reads stdin until its end: the checking process is gone, or has done with this worker. */
DWORD WINAPI watch_checker(void *)
{
    char word;
    while (read(STDIN_FILENO, &word, 1) > 0)
        ;
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

}

int check_worker_main(const CheckOptions &options)
{
    Beats *beats = map_beats();
    if (!beats || options.host.paths.size() != 1)
    {
        report("a check worker must be started by agenthost --check itself");
        return 2;
    }
    end_unhandled_exceptions();
    /* Reports on the agent are the findings' to tell; the host's own go to --log alone. */
    log_to(options.host.log.empty() ? "/dev/null" : options.host.log);
    HANDLE watch = CreateThread(NULL, 0, watch_checker, NULL, 0, NULL);
    if (watch)
        CloseHandle(watch);
    tell_checker("pid " + std::to_string(GetCurrentProcessId()));
    Containment containment(beats);
    Agents agents(containment);
    Probe probe(agents, options);
    probe.run();
    return 0;
}
