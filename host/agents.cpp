#include "agents.h"

#include <algorithm>
#include <cstdio>

FILE *host_errors = stderr;

static const wchar_t extension_agents_key[] =
    L"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

static void report(const std::wstring &path, const char *reason)
{
    fprintf(host_errors, "agenthost: %ls: %s\n", path.c_str(), reason);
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

void Agents::add_region(const AsnObjectIdentifier &oid, size_t agent)
{
    Region region = { oid_of(oid), agent };
    std::vector<Region>::iterator at = std::upper_bound(
        regions_.begin(), regions_.end(), region,
        [](const Region &a, const Region &b) { return compare_oid(a.oid, b.oid) < 0; });
    regions_.insert(at, region);
}

bool Agents::load(const std::wstring &path)
{
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module)
    {
        fprintf(host_errors, "agenthost: %ls: cannot load (error %lu)\n", path.c_str(), GetLastError());
        return false;
    }
    PFNSNMPEXTENSIONINIT init = entry<PFNSNMPEXTENSIONINIT>(module, "SnmpExtensionInit");
    PFNSNMPEXTENSIONINITEX init_ex = entry<PFNSNMPEXTENSIONINITEX>(module, "SnmpExtensionInitEx");
    PFNSNMPEXTENSIONQUERY query = entry<PFNSNMPEXTENSIONQUERY>(module, "SnmpExtensionQuery");
    if (!init || !query)
    {
        report(path, init ? "lacks SnmpExtensionQuery" : "lacks SnmpExtensionInit");
        FreeLibrary(module);
        return false;
    }

    /* The agent may hand out its own storage: copy each region, release none. */
    HANDLE trap_event = NULL;
    AsnObjectIdentifier region = { 0, NULL };
    if (!init(GetTickCount(), &trap_event, &region))
    {
        report(path, "SnmpExtensionInit returned FALSE");
        FreeLibrary(module);
        return false;
    }
    size_t index = agents_.size();
    agents_.push_back(Agent{ path, module, query });
    add_region(region, index);
    for (region = AsnObjectIdentifier(); init_ex && init_ex(&region); region = AsnObjectIdentifier())
        add_region(region, index);
    return true;
}

/* Value names in the service's order: numbers by value, before any other name. */
static bool value_name_before(const std::wstring &a, const std::wstring &b)
{
    bool a_number = !a.empty() && a.find_first_not_of(L"0123456789") == std::wstring::npos;
    bool b_number = !b.empty() && b.find_first_not_of(L"0123456789") == std::wstring::npos;
    if (a_number != b_number)
        return a_number;
    if (a_number && a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

static bool read_string(HKEY key, const wchar_t *name, std::wstring &value, DWORD &type)
{
    wchar_t data[1024];
    DWORD size = sizeof(data) - sizeof(wchar_t);
    if (RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE *>(data), &size) != ERROR_SUCCESS
        || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    data[size / sizeof(wchar_t)] = 0;
    value = data;
    return true;
}

static bool agent_path(const std::wstring &key_name, std::wstring &path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type;
    bool found = read_string(key, L"Pathname", path, type);
    RegCloseKey(key);
    if (!found || type != REG_EXPAND_SZ)
        return found;
    wchar_t expanded[MAX_PATH * 2];
    DWORD n = ExpandEnvironmentStringsW(path.c_str(), expanded, ARRAYSIZE(expanded));
    if (!n || n > ARRAYSIZE(expanded))
        return false;
    path = expanded;
    return true;
}

bool Agents::load_from_registry()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, extension_agents_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
    {
        fprintf(host_errors, "agenthost: no HKLM\\%ls key\n", extension_agents_key);
        return false;
    }
    std::vector<std::wstring> names;
    for (DWORD i = 0;; i++)
    {
        wchar_t name[256];
        DWORD length = ARRAYSIZE(name);
        LONG status = RegEnumValueW(key, i, name, &length, NULL, NULL, NULL, NULL);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        /* the service reads only named values, not the key's default */
        if (status == ERROR_SUCCESS && length)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), value_name_before);

    for (const std::wstring &name : names)
    {
        std::wstring agent_key, path;
        DWORD type;
        if (!read_string(key, name.c_str(), agent_key, type))
            fprintf(host_errors, "agenthost: ExtensionAgents value %ls is not a key name\n", name.c_str());
        else if (!agent_path(agent_key, path))
            fprintf(host_errors, "agenthost: HKLM\\%ls has no Pathname\n", agent_key.c_str());
        else
            load(path);
    }
    RegCloseKey(key);
    return true;
}

bool Agents::ask(const Region &region, BYTE pdu, const Oid &name, SnmpVarBind &answer) const
{
    if (!make_binding(name, answer))
        return false;
    SnmpVarBindList list = { &answer, 1 };
    AsnInteger32 status = 0, index = 0;
    BOOL ok = agents_[region.agent].query(pdu, &list, &status, &index);
    if (ok && status == SNMP_ERRORSTATUS_NOERROR)
        return true;
    SnmpUtilVarBindFree(&answer);
    return false;
}

bool Agents::get_next(const Oid &name, SnmpVarBind &answer) const
{
    size_t i = 0;
    while (i < regions_.size() && compare_oid(name, regions_[i].oid) > 0
           && !oid_within(name, regions_[i].oid))
        i++;
    for (; i < regions_.size(); i++)
    {
        if (!ask(regions_[i], SNMP_PDU_GETNEXT, name, answer))
            continue;
        Oid found = oid_of(answer.name);
        if (oid_within(found, regions_[i].oid) && compare_oid(found, name) > 0)
            return true;
        SnmpUtilVarBindFree(&answer);
    }
    return false;
}

/* The region holding the name: the longest, then the first loaded. */
static const Region *holder(const std::vector<Region> &regions, const Oid &name)
{
    const Region *best = NULL;
    for (const Region &r : regions)
        if (oid_within(name, r.oid)
            && (!best || r.oid.size() > best->oid.size()
                || (r.oid.size() == best->oid.size() && r.agent < best->agent)))
            best = &r;
    return best;
}

bool Agents::get(const Oid &name, SnmpVarBind &answer) const
{
    const Region *region = holder(regions_, name);
    return region && ask(*region, SNMP_PDU_GET, name, answer);
}

AsnInteger32 Agents::set(SnmpVarBind &binding) const
{
    const Region *region = holder(regions_, oid_of(binding.name));
    if (!region)
        return SNMP_ERRORSTATUS_NOSUCHNAME;
    SnmpVarBindList list = { &binding, 1 };
    AsnInteger32 status = 0, index = 0;
    BOOL ok = agents_[region->agent].query(SNMP_PDU_SET, &list, &status, &index);
    if (ok && status == SNMP_ERRORSTATUS_NOERROR)
        return SNMP_ERRORSTATUS_NOERROR;
    return status ? status : SNMP_ERRORSTATUS_GENERR;
}
