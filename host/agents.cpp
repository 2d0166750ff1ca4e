#include "agents.h"
#include "bridge.h"
#include "guard.h"
#include "text.h"
#include "values.h"

#include <algorithm>
#include <cstdio>

static const WCHAR extension_agents_key[] =
    L"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

/* Objects met before an inclusive search's start, at most, before giving up. */
static const int max_steps_to_start = 1000;

void report(const std::string &what)
{
    bridge_log(("agenthost: " + what).c_str());
}

static std::string hex(DWORD code)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(code));
    return text;
}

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

/* Copies the region unless it is empty or too long, which the service cannot route. */
bool Agents::add_region(const AsnObjectIdentifier &oid, size_t agent)
{
    if (!oid.idLength || !oid.ids || oid.idLength > max_oid_length)
    {
        report(agents_[agent].path + ": a region of " + std::to_string(oid.idLength)
               + (oid.ids ? " sub-identifiers" : " sub-identifiers without ids") + " is refused");
        return false;
    }
    Oid ids = oid_of(oid);
    std::vector<Region>::iterator at = std::lower_bound(
        regions_.begin(), regions_.end(), ids,
        [](const Region &r, const Oid &o) { return compare_oid(r.oid, o) < 0; });
    if (at != regions_.end() && at->oid == ids)
        at->agents.push_back(agent);
    else
        regions_.insert(at, Region{ ids, std::vector<size_t>(1, agent) });
    return true;
}

bool Agents::load(const std::string &path)
{
    if (!absolute(path))
    {
        report(path + ": not an absolute path; the service loads agents by full path only");
        return false;
    }
    /* Its own DLLs come from beside it, never from the working directory. */
    HMODULE module = LoadLibraryExW(wide_of(path).data(), NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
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

    /* The agent may hand out its own storage: copy each region, release none. */
    HANDLE trap_event = NULL;
    AsnObjectIdentifier region = { 0, NULL };
    BOOL ok;
    DWORD raised = guarded_init(init, &trap_event, &region, &ok);
    if (raised || !ok)
    {
        report(path + (raised ? ": SnmpExtensionInit raised exception " + hex(raised)
                              : std::string(": SnmpExtensionInit returned FALSE")));
        if (!raised)
            FreeLibrary(module);   /* after an exception its state is unknown: left loaded */
        return false;
    }
    size_t index = agents_.size();
    agents_.push_back(Agent{ path, module, querier, closer, false, 0 });
    size_t regions = add_region(region, index);
    while (init_ex)
    {
        region = AsnObjectIdentifier();
        raised = guarded_init_ex(init_ex, &region, &ok);
        if (raised)
        {
            report(path + ": SnmpExtensionInitEx raised exception " + hex(raised)
                   + "; the agent is disabled");
            agents_[index].disabled = true;
            break;
        }
        if (!ok)
            break;
        if (regions == max_regions_per_agent)
        {
            report(path + ": registers more than " + std::to_string(max_regions_per_agent)
                   + " regions; the rest are refused");
            break;
        }
        regions += add_region(region, index);
    }
    return true;
}

void Agents::close()
{
    for (const Agent &agent : agents_)
    {
        DWORD raised = agent.close && !agent.disabled ? guarded_close(agent.close) : 0;
        if (raised)
            report(agent.path + ": SnmpExtensionClose raised exception " + hex(raised));
    }
    /* One that raised an exception stays loaded: its state is unknown. */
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
    if (a_number && a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

static bool read_string(HKEY key, const WCHAR *name, std::vector<WCHAR> &value, DWORD &type)
{
    WCHAR data[1024];
    DWORD size = sizeof(data) - sizeof(WCHAR);
    if (RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE *>(data), &size) != ERROR_SUCCESS
        || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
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
        DWORD n = ExpandEnvironmentStringsW(value.data(), expanded, ARRAYSIZE(expanded));
        if (!n || n > ARRAYSIZE(expanded))
            return false;
        path = utf8_of(expanded);
    }
    else
        path = utf8_of(value.data());
    return true;
}

bool Agents::load_from_registry()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, extension_agents_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
    {
        report("no HKLM\\" + utf8_of(extension_agents_key) + " key");
        return false;
    }
    std::vector<std::string> names;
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

/* A call of the agent's SnmpExtensionQuery; one that raises disables the agent. */
BOOL Agents::query(size_t agent, BYTE pdu, SnmpVarBindList &bindings, AsnInteger32 &status,
                   AsnInteger32 &index) const
{
    Agent &a = agents_[agent];
    /* A disabled agent answers as if it held nothing. */
    status = SNMP_ERRORSTATUS_NOSUCHNAME;
    if (a.disabled)
        return FALSE;
    BOOL ok;
    DWORD raised = guarded_query(a.query, pdu, &bindings, &status, &index, &ok);
    if (!raised)
        return ok;
    status = SNMP_ERRORSTATUS_NOSUCHNAME;
    a.disabled = true;
    report(a.path + ": SnmpExtensionQuery raised exception " + hex(raised)
           + "; the agent is disabled");
    return FALSE;
}

void Agents::fault(size_t agent, Fault fault, const char *what) const
{
    Agent &a = agents_[agent];
    if (a.reported & fault)
        return;
    a.reported |= fault;
    report(a.path + ": " + what + "; such answers are dropped");
}

/* A name and value that net-snmp can carry; anything else counts as no answer. */
bool Agents::sound(size_t agent, const SnmpVarBind &answer) const
{
    bridge_value value;
    if (!answer.name.idLength || !answer.name.ids || answer.name.idLength > max_oid_length)
        fault(agent, BAD_NAME, "answered an empty or overlong name");
    else if (!bridge_value_of(answer.value, value))
        fault(agent, BAD_VALUE, "answered a value of no SNMP type, or one SNMP cannot carry");
    else
        return true;
    return false;
}

/* The agent's error status; 0 leaves answer to the caller, else it is released. */
AsnInteger32 Agents::ask(size_t agent, BYTE pdu, const Oid &name, SnmpVarBind &answer) const
{
    if (!make_binding(name, answer))
        return SNMP_ERRORSTATUS_GENERR;
    SnmpVarBindList list = { &answer, 1 };
    AsnInteger32 status = 0, index = 0;
    BOOL ok = query(agent, pdu, list, status, index);
    if (ok && status == SNMP_ERRORSTATUS_NOERROR && sound(agent, answer))
        return SNMP_ERRORSTATUS_NOERROR;
    SnmpUtilVarBindFree(&answer);
    if (ok && status == SNMP_ERRORSTATUS_NOERROR)
        return SNMP_ERRORSTATUS_NOSUCHNAME;   /* an unsound answer is none */
    return status ? status : SNMP_ERRORSTATUS_GENERR;
}

/*
 * Where an inclusive search starts asking: a name just before start, since
 * an agent answers a GetNext with what follows the name it is given.
 */
static Oid before(const Oid &start)
{
    Oid name = start;
    if (!name.empty() && name.back())
        name.back()--;
    else if (!name.empty())
        name.pop_back();
    return name;
}

bool Agents::get_next(size_t region, const Oid &start, bool inclusive, SnmpVarBind &answer) const
{
    const Region &r = regions_[region];
    for (size_t agent : r.agents)
    {
        Oid name = inclusive ? before(start) : start;
        for (int step = 0; step < max_steps_to_start; step++)
        {
            if (ask(agent, SNMP_PDU_GETNEXT, name, answer))
                break;
            Oid found = oid_of(answer.name);
            int order = compare_oid(found, start);
            if (compare_oid(found, name) <= 0)
            {
                fault(agent, NOT_AFTER, "answered a GetNext with a name not after the one asked");
                SnmpUtilVarBindFree(&answer);
                break;
            }
            if (order >= 0 && oid_within(found, r.oid))
                return true;
            SnmpUtilVarBindFree(&answer);
            if (order >= 0)
                break;   /* past the region: this agent holds nothing more there */
            name = found;   /* before the search's start: ask on from there */
        }
    }
    return false;
}

bool Agents::get(size_t region, const Oid &name, SnmpVarBind &answer) const
{
    for (size_t agent : regions_[region].agents)
    {
        AsnInteger32 status = ask(agent, SNMP_PDU_GET, name, answer);
        if (status == SNMP_ERRORSTATUS_NOERROR && oid_of(answer.name) == name)
            return true;
        if (status == SNMP_ERRORSTATUS_NOERROR)
        {
            fault(agent, WRONG_NAME, "answered a Get with another name than the one asked");
            SnmpUtilVarBindFree(&answer);
            continue;
        }
        if (status != SNMP_ERRORSTATUS_NOSUCHNAME)
            break;
    }
    return false;
}

AsnInteger32 Agents::set(size_t region, SnmpVarBindList &bindings, AsnInteger32 &index) const
{
    AsnInteger32 status = SNMP_ERRORSTATUS_NOSUCHNAME;
    for (size_t agent : regions_[region].agents)
    {
        index = 0;
        BOOL ok = query(agent, SNMP_PDU_SET, bindings, status, index);
        if (ok && status == SNMP_ERRORSTATUS_NOERROR)
            return SNMP_ERRORSTATUS_NOERROR;
        if (!status)
            status = SNMP_ERRORSTATUS_GENERR;
        if (status != SNMP_ERRORSTATUS_NOSUCHNAME)
            break;
    }
    return status;
}

bool Agents::get_next(const Oid &name, SnmpVarBind &answer) const
{
    for (size_t r = 0; r < regions_.size(); r++)
        if ((compare_oid(name, regions_[r].oid) < 0 || oid_within(name, regions_[r].oid))
            && get_next(r, name, false, answer))
            return true;
    return false;
}

bool Agents::held(size_t region) const
{
    for (size_t agent : regions_[region].agents)
        if (!agents_[agent].disabled)
            return true;
    return false;
}

size_t Agents::holder(const Oid &name) const
{
    size_t best = regions_.size();
    for (size_t r = 0; r < regions_.size(); r++)
        if (oid_within(name, regions_[r].oid)
            && (best == regions_.size() || regions_[r].oid.size() > regions_[best].oid.size()))
            best = r;
    return best;
}
