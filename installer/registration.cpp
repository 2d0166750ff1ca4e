/*
 * The package's custom actions. Registration: an immediate action reads the
 * registration as it stands and hands the deferred action the state to make
 * and the rollback action the state that stood before, each in its
 * CustomActionData; the deferred ones (as LocalSystem) make the registry
 * match the state they are given. So a failed install or removal puts back
 * what stood before, register.cmd's Pathname and ExtensionAgents value
 * included. The SNMP service: restarted only where it was running when the
 * install or removal began, stopped before the files change and started
 * again after the registration.
 */
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

namespace {

using std::wstring;

const wchar_t agent_key[] = L"SOFTWARE\\halvern\\SNMPAgent\\CurrentVersion";
const REGSAM wow64 = KEY_WOW64_64KEY;

/* The keys a registration may make, outermost first in each chain. */
enum key_index { MAKER, OURS, AGENT, SERVICE, PARAMETERS, AGENTS, KEYS };
const wchar_t *const key_paths[KEYS] = {
    L"SOFTWARE\\halvern",
    L"SOFTWARE\\halvern\\SNMPAgent",
    agent_key,
    L"SYSTEM\\CurrentControlSet\\Services\\SNMP",
    L"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters",
    L"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents",
};

/* A string value, or none (type 0). */
struct item
{
    DWORD type;
    wstring text;
};

/* The registration as it stands, or as it is to stand. */
struct state
{
    bool keys[KEYS];
    item name;      /* the ExtensionAgents value concerned */
    item listed;    /* that value, naming our key */
    item pathname;  /* the DLL, as the service reads it */
    item taken;     /* which ExtensionAgents value the package took */
    item folder;    /* where the package installed it, for an upgrade */
    item created;   /* the outermost service key the registration made */
    item note;      /* what the change is, for the log */
};

struct value_slot
{
    key_index key;
    const wchar_t *name;
    item state::*member;
};

const value_slot values[] = {
    {AGENT, L"Pathname", &state::pathname},
    {OURS, L"ExtensionAgentsValue", &state::taken},
    {OURS, L"InstallDir", &state::folder},
    {OURS, L"CreatedKey", &state::created},
};

item text(const wstring &s)
{
    return {REG_SZ, s};
}

void log_line(MSIHANDLE install, const wstring &line)
{
    /* Field 0 is a template: the text goes in field 1, so that brackets in it stay. */
    MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, L"halvern: [1]");
    MsiRecordSetStringW(record, 1, line.c_str());
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

HKEY open_key(key_index key, REGSAM access)
{
    HKEY handle;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_paths[key], 0, access | wow64, &handle)
            != ERROR_SUCCESS)
        return NULL;
    return handle;
}

/* A REG_SZ or REG_EXPAND_SZ value of any length; none for anything else. */
item read_value(HKEY key, const wchar_t *name)
{
    item value = {0, wstring()};
    DWORD type, size = 0;
    if (!key || RegQueryValueExW(key, name, NULL, &type, NULL, &size) != ERROR_SUCCESS
            || (type != REG_SZ && type != REG_EXPAND_SZ))
        return value;
    wstring data(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE *>(&data[0]), &size)
            != ERROR_SUCCESS)
        return value;
    data.resize(size / sizeof(wchar_t));
    while (!data.empty() && !data.back())
        data.pop_back();
    value.type = type;
    value.text = data;
    return value;
}

bool write_value(HKEY key, const wchar_t *name, const item &value)
{
    DWORD size = static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, value.type,
                          reinterpret_cast<const BYTE *>(value.text.c_str()), size)
           == ERROR_SUCCESS;
}

bool names_our_key(HKEY agents, const wstring &name)
{
    return !_wcsicmp(read_value(agents, name.c_str()).text.c_str(), agent_key);
}

/* The value already naming our key, else the first free number. Names of
 * any length: the buffer grows to the longest name the key holds. */
wstring choose_value(HKEY agents)
{
    DWORD longest = 0;
    if (agents)
        RegQueryInfoKeyW(agents, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &longest, NULL, NULL,
                         NULL);
    wstring name(longest + 1, L'\0');
    for (DWORD i = 0; agents;)
    {
        DWORD length = static_cast<DWORD>(name.size());
        LONG status = RegEnumValueW(agents, i, &name[0], &length, NULL, NULL, NULL, NULL);
        if (status == ERROR_MORE_DATA)
        {
            name.resize(name.size() * 2);
            continue;
        }
        if (status != ERROR_SUCCESS)
            break;
        wstring found(name.c_str(), length);
        if (names_our_key(agents, found))
            return found;
        i++;
    }
    for (unsigned n = 1;; n++)
    {
        wstring number = std::to_wstring(n);
        if (!agents
                || RegQueryValueExW(agents, number.c_str(), NULL, NULL, NULL, NULL)
                       == ERROR_FILE_NOT_FOUND)
            return number;
    }
}

/* The registration as it stands, for the ExtensionAgents value `name`. */
state read_state(const wstring &name)
{
    state s = {};
    for (int k = 0; k < KEYS; k++)
    {
        HKEY key = open_key(static_cast<key_index>(k), KEY_READ);
        s.keys[k] = key != NULL;
        if (key)
            RegCloseKey(key);
    }
    for (const value_slot &slot : values)
    {
        HKEY key = open_key(slot.key, KEY_READ);
        s.*slot.member = read_value(key, slot.name);
        if (key)
            RegCloseKey(key);
    }
    s.name = text(name);
    HKEY agents = open_key(AGENTS, KEY_READ);
    if (agents && !name.empty() && names_our_key(agents, name))
        s.listed = text(agent_key);
    if (agents)
        RegCloseKey(agents);
    return s;
}

/* CustomActionData: the key flags, then each item as type:length:text. */
wstring encode(const state &s)
{
    wstring out;
    for (bool exists : s.keys)
        out += exists ? L'1' : L'0';
    for (const item *i : {&s.name, &s.listed, &s.pathname, &s.taken, &s.folder, &s.created,
                          &s.note})
    {
        out += std::to_wstring(i->type) + L':';
        if (i->type)
            out += std::to_wstring(i->text.size()) + L':' + i->text;
    }
    return out;
}

bool decode(const wstring &in, state &s)
{
    if (in.size() < KEYS)
        return false;
    for (int k = 0; k < KEYS; k++)
        s.keys[k] = in[k] == L'1';
    const wchar_t *p = in.c_str() + KEYS, *end = in.c_str() + in.size();
    for (item *i : {&s.name, &s.listed, &s.pathname, &s.taken, &s.folder, &s.created, &s.note})
    {
        wchar_t *next;
        i->type = wcstoul(p, &next, 10);
        if (*next != L':')
            return false;
        p = next + 1;
        if (!i->type)
            continue;
        size_t length = wcstoul(p, &next, 10);
        if (*next != L':' || length > static_cast<size_t>(end - next - 1))
            return false;
        i->text.assign(next + 1, length);
        p = next + 1 + length;
    }
    return p == end;
}

bool key_is_empty(key_index key)
{
    HKEY handle = open_key(key, KEY_READ);
    DWORD subkeys = 1, count = 1;
    if (handle)
    {
        RegQueryInfoKeyW(handle, NULL, NULL, NULL, &subkeys, NULL, NULL, &count, NULL, NULL,
                         NULL, NULL);
        RegCloseKey(handle);
    }
    return !subkeys && !count;
}

/* Makes the registry match s: the keys it names, its values set or gone,
 * and the keys it does not name deleted where nothing else is left in them. */
bool apply(const state &s)
{
    bool ok = true;
    for (int k = 0; k < KEYS; k++)
    {
        HKEY key;
        if (!s.keys[k])
            continue;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_paths[k], 0, NULL, 0, KEY_READ | wow64, NULL,
                            &key, NULL) != ERROR_SUCCESS)
            ok = false;
        else
            RegCloseKey(key);
    }
    for (const value_slot &slot : values)
    {
        HKEY key = open_key(slot.key, KEY_SET_VALUE);
        const item &value = s.*slot.member;
        if (value.type)
            ok = key && write_value(key, slot.name, value) && ok;
        else if (key)
            RegDeleteValueW(key, slot.name);
        if (key)
            RegCloseKey(key);
    }
    HKEY agents = open_key(AGENTS, KEY_READ | KEY_SET_VALUE);
    if (s.listed.type)
        ok = agents && write_value(agents, s.name.text.c_str(), s.listed) && ok;
    else if (agents && s.name.type && names_our_key(agents, s.name.text))
        RegDeleteValueW(agents, s.name.text.c_str());
    if (agents)
        RegCloseKey(agents);
    for (int k = KEYS - 1; k >= 0; k--)
        if (!s.keys[k] && key_is_empty(static_cast<key_index>(k)))
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_paths[k], wow64, 0);
    return ok;
}

wstring get_property(MSIHANDLE install, const wchar_t *name)
{
    wchar_t empty[1] = L"";
    DWORD length = 0;
    if (MsiGetPropertyW(install, name, empty, &length) != ERROR_MORE_DATA)
        return wstring();
    wstring value(++length, L'\0');
    if (MsiGetPropertyW(install, name, &value[0], &length) != ERROR_SUCCESS)
        return wstring();
    value.resize(length);
    return value;
}

/* Hands a deferred action and its rollback what to make. */
UINT schedule(MSIHANDLE install, const wchar_t *action, const state &after,
              const wchar_t *rollback, const state &before)
{
    if (MsiSetPropertyW(install, action, encode(after).c_str()) != ERROR_SUCCESS
            || MsiSetPropertyW(install, rollback, encode(before).c_str()) != ERROR_SUCCESS)
        return ERROR_INSTALL_FAILURE;
    return ERROR_SUCCESS;
}

wstring restore_note(const state &before)
{
    wstring note = L"rollback: the registration as it stood before";
    if (before.listed.type)
        note += L", ExtensionAgents value " + before.name.text;
    if (before.pathname.type)
        note += L", Pathname " + before.pathname.text;
    if (!before.listed.type && !before.pathname.type)
        note += L", none";
    return note;
}

/* Runs a deferred or rollback action: the state it is to make, logged. */
UINT make_state(MSIHANDLE install)
{
    state s = {};
    if (!decode(get_property(install, L"CustomActionData"), s))
    {
        log_line(install, L"the custom action's data is damaged; nothing changed");
        return ERROR_INSTALL_FAILURE;
    }
    log_line(install, s.note.text);
    if (apply(s))
        return ERROR_SUCCESS;
    log_line(install, L"cannot write the registration to the registry");
    return ERROR_INSTALL_FAILURE;
}

/* The SNMP service opened with some access (service is NULL where it cannot
 * be), and closed again at the end of the scope. */
struct snmp_service
{
    explicit snmp_service(DWORD access)
        : manager(OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT)),
          service(manager ? OpenServiceW(manager, L"SNMP", access) : NULL)
    {
    }
    ~snmp_service()
    {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
    }
    snmp_service(const snmp_service &) = delete;
    snmp_service &operator=(const snmp_service &) = delete;

    SC_HANDLE manager, service;
};

/* The SNMP service's state, and whether it may be started. */
bool query_snmp(DWORD &current, bool &disabled)
{
    snmp_service snmp(SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    SERVICE_STATUS status;
    if (!snmp.service || !QueryServiceStatus(snmp.service, &status))
        return false;
    current = status.dwCurrentState;
    DWORD size = 0;
    QueryServiceConfigW(snmp.service, NULL, 0, &size);
    std::vector<QUERY_SERVICE_CONFIGW> config(size / sizeof(QUERY_SERVICE_CONFIGW) + 1);
    disabled = QueryServiceConfigW(snmp.service, config.data(),
                                   static_cast<DWORD>(config.size() * sizeof(config[0])), &size)
               && config[0].dwStartType == SERVICE_DISABLED;
    return true;
}

void wait_for(SC_HANDLE service, DWORD wanted)
{
    SERVICE_STATUS status;
    for (int i = 0; i < 300 && QueryServiceStatus(service, &status)
                    && status.dwCurrentState != wanted; i++)
        Sleep(100);
}

}

extern "C" {

/* Immediate, before any change: whether the SNMP service is to be restarted. */
UINT WINAPI PlanService(MSIHANDLE install)
{
    DWORD current = 0;
    bool disabled = false;
    if (!query_snmp(current, disabled))
        log_line(install, L"the SNMP service is not installed: nothing to restart");
    else if (current != SERVICE_RUNNING)
        log_line(install, L"the SNMP service is not running: it is left as it is");
    else if (disabled)
        log_line(install, L"the SNMP service is running but disabled: it is left running; "
                          L"restart it to load the change");
    else
    {
        log_line(install, L"the SNMP service is running: it is restarted once, around the change");
        return MsiSetPropertyW(install, L"SnmpRunning", L"1");
    }
    return ERROR_SUCCESS;
}

/* Deferred: stops the service before the files change. */
UINT WINAPI StopSnmp(MSIHANDLE install)
{
    snmp_service snmp(SERVICE_STOP | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status;
    if (snmp.service && ControlService(snmp.service, SERVICE_CONTROL_STOP, &status))
    {
        wait_for(snmp.service, SERVICE_STOPPED);
        log_line(install, L"stopped the SNMP service");
    }
    else
        log_line(install, L"could not stop the SNMP service, error " + std::to_wstring(GetLastError()));
    return ERROR_SUCCESS;
}

/* Deferred, and the rollback of StopSnmp: starts the service it stopped. */
UINT WINAPI StartSnmp(MSIHANDLE install)
{
    snmp_service snmp(SERVICE_START | SERVICE_QUERY_STATUS);
    if (snmp.service && StartServiceW(snmp.service, 0, NULL))
    {
        wait_for(snmp.service, SERVICE_RUNNING);
        log_line(install, L"started the SNMP service again");
    }
    else if (GetLastError() == ERROR_SERVICE_ALREADY_RUNNING)
        log_line(install, L"the SNMP service is running");
    else
        log_line(install, L"could not start the SNMP service again, error "
                          + std::to_wstring(GetLastError()));
    return ERROR_SUCCESS;
}

/* Immediate: plans the registration of [INSTALLDIR]halvern.dll. */
UINT WINAPI PlanRegistration(MSIHANDLE install)
{
    wstring folder = get_property(install, L"INSTALLDIR");
    if (folder.empty())
    {
        log_line(install, L"INSTALLDIR is not set; nothing registered");
        return ERROR_INSTALL_FAILURE;
    }
    HKEY agents = open_key(AGENTS, KEY_READ);
    wstring name = choose_value(agents);
    if (agents)
        RegCloseKey(agents);

    state before = read_state(name), after = before;
    for (bool &exists : after.keys)
        exists = true;
    after.pathname = text(folder + L"halvern.dll");
    after.taken = text(name);
    after.folder = text(folder);
    after.listed = text(agent_key);
    /* Service keys made here go again at removal, where nothing else is left in them. */
    for (int k = SERVICE; k <= AGENTS && !after.created.type; k++)
        if (!before.keys[k])
            after.created = text(key_paths[k]);
    after.note = text(L"registers " + after.pathname.text + L" as ExtensionAgents value " + name
                      + (before.listed.type ? L", which named halvern's key already"
                                            : L", the first free name"));
    /* A registration that no package recorded (register.cmd's) becomes the
     * package's: its removal deletes it, and does not put it back. */
    if (before.pathname.type && !before.taken.type)
        log_line(install, L"takes over the registration of " + before.pathname.text
                          + L", made before this package: removing the package removes it");
    before.note = text(restore_note(before));
    return schedule(install, L"RegisterAgent", after, L"RollbackRegisterAgent", before);
}

/* Immediate: plans the removal of what the package registered. */
UINT WINAPI PlanUnregistration(MSIHANDLE install)
{
    state current = read_state(L"");
    state before = read_state(current.taken.text), after = before;
    after.keys[MAKER] = after.keys[OURS] = after.keys[AGENT] = false;
    after.pathname = after.taken = after.folder = after.created = after.listed = item();
    for (int k = SERVICE; k <= AGENTS && before.created.type; k++)
        if (!_wcsicmp(key_paths[k], before.created.text.c_str()))
            for (int inner = k; inner <= AGENTS; inner++)
                after.keys[inner] = false;
    if (before.listed.type)
        after.note = text(L"removes ExtensionAgents value " + before.name.text
                          + L", which this package took");
    else if (before.taken.type)
        after.note = text(L"leaves ExtensionAgents value " + before.taken.text
                          + L" alone: it no longer names halvern's key");
    else
        after.note = text(L"finds no ExtensionAgents value of this package's to remove");
    before.note = text(restore_note(before));
    return schedule(install, L"UnregisterAgent", after, L"RollbackUnregisterAgent", before);
}

/* Deferred: RegisterAgent, UnregisterAgent; rollback: their Rollback... actions. */
UINT WINAPI MakeRegistration(MSIHANDLE install)
{
    return make_state(install);
}

}
