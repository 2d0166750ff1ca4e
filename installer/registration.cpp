/*
 * The package's custom actions: register halvern.dll with the SNMP service
 * as register.cmd does, under the first free ExtensionAgents number, and
 * remove exactly that value again. They run deferred, as LocalSystem, with
 * the DLL's installed path as their CustomActionData.
 */
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <cwchar>

namespace {

const wchar_t agent_key[] = L"SOFTWARE\\halvern\\SNMPAgent\\CurrentVersion";
const wchar_t our_key[] = L"SOFTWARE\\halvern\\SNMPAgent";
const wchar_t maker_key[] = L"SOFTWARE\\halvern";
const wchar_t agents_key[] =
    L"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";
/* Under our key: the ExtensionAgents value name this package took. */
const wchar_t taken_value[] = L"ExtensionAgentsValue";
const REGSAM wow64 = KEY_WOW64_64KEY;

void log_line(MSIHANDLE install, const wchar_t *text)
{
    MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, text);
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

bool set_string(HKEY key, const wchar_t *name, const wchar_t *value)
{
    DWORD size = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), size)
           == ERROR_SUCCESS;
}

bool get_string(HKEY key, const wchar_t *name, wchar_t *value, DWORD chars)
{
    DWORD type, size = (chars - 1) * sizeof(wchar_t);
    if (RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE *>(value), &size)
            != ERROR_SUCCESS || type != REG_SZ)
        return false;
    value[size / sizeof(wchar_t)] = 0;
    return true;
}

bool names_our_key(HKEY agents, const wchar_t *name)
{
    wchar_t value[256];
    return get_string(agents, name, value, ARRAYSIZE(value)) && !_wcsicmp(value, agent_key);
}

/* The value already naming our key, else the first free number. */
void choose_value(HKEY agents, wchar_t *name, size_t chars)
{
    for (DWORD i = 0;; i++)
    {
        DWORD length = static_cast<DWORD>(chars);
        if (RegEnumValueW(agents, i, name, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        if (names_our_key(agents, name))
            return;
    }
    for (unsigned n = 1;; n++)
    {
        swprintf(name, chars, L"%u", n);
        if (RegQueryValueExW(agents, name, NULL, NULL, NULL, NULL) == ERROR_FILE_NOT_FOUND)
            return;
    }
}

/* So that the change takes effect: the service, where it is installed, restarts. */
void restart_snmp_service(MSIHANDLE install)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, L"SNMP", SERVICE_STOP | SERVICE_START
                                                                   | SERVICE_QUERY_STATUS) : NULL;
    if (service)
    {
        SERVICE_STATUS status;
        if (ControlService(service, SERVICE_CONTROL_STOP, &status))
            for (int i = 0; i < 300 && QueryServiceStatus(service, &status)
                            && status.dwCurrentState != SERVICE_STOPPED; i++)
                Sleep(100);
        if (!StartServiceW(service, 0, NULL))
            log_line(install, L"halvern: the SNMP service did not start again");
        CloseServiceHandle(service);
    }
    if (manager)
        CloseServiceHandle(manager);
}

UINT remove_registration(MSIHANDLE install)
{
    HKEY ours, agents;
    wchar_t taken[64];
    bool found = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, our_key, 0, KEY_READ | wow64, &ours) == ERROR_SUCCESS)
    {
        found = get_string(ours, taken_value, taken, ARRAYSIZE(taken));
        RegCloseKey(ours);
    }
    /* Only the value this package took, and only while it still names our key. */
    if (found && RegOpenKeyExW(HKEY_LOCAL_MACHINE, agents_key, 0, KEY_READ | KEY_SET_VALUE | wow64,
                               &agents) == ERROR_SUCCESS)
    {
        if (names_our_key(agents, taken))
            RegDeleteValueW(agents, taken);
        RegCloseKey(agents);
    }
    /* Our keys, innermost first; each goes only when nothing else is left in it. */
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, agent_key, wow64, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, our_key, wow64, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, maker_key, wow64, 0);
    restart_snmp_service(install);
    return ERROR_SUCCESS;
}

}

extern "C" {

UINT WINAPI RegisterAgent(MSIHANDLE install)
{
    wchar_t path[MAX_PATH + 1];
    DWORD length = ARRAYSIZE(path);
    if (MsiGetPropertyW(install, L"CustomActionData", path, &length) != ERROR_SUCCESS || !length)
        return ERROR_INSTALL_FAILURE;

    HKEY agent, ours, agents;
    wchar_t name[64];
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, agent_key, 0, NULL, 0, KEY_SET_VALUE | wow64, NULL,
                        &agent, NULL) != ERROR_SUCCESS)
        return ERROR_INSTALL_FAILURE;
    bool ok = set_string(agent, L"Pathname", path);
    RegCloseKey(agent);
    /* Made when the service is not installed yet: it reads the key once it is. */
    if (!ok || RegCreateKeyExW(HKEY_LOCAL_MACHINE, agents_key, 0, NULL, 0,
                               KEY_READ | KEY_SET_VALUE | wow64, NULL, &agents, NULL) != ERROR_SUCCESS)
        return ERROR_INSTALL_FAILURE;
    choose_value(agents, name, ARRAYSIZE(name));
    ok = set_string(agents, name, agent_key);
    RegCloseKey(agents);
    if (!ok || RegOpenKeyExW(HKEY_LOCAL_MACHINE, our_key, 0, KEY_SET_VALUE | wow64, &ours)
                   != ERROR_SUCCESS)
        return ERROR_INSTALL_FAILURE;
    ok = set_string(ours, taken_value, name);
    RegCloseKey(ours);
    if (!ok)
        return ERROR_INSTALL_FAILURE;
    restart_snmp_service(install);
    return ERROR_SUCCESS;
}

/* Uninstall, and the rollback of RegisterAgent. */
UINT WINAPI UnregisterAgent(MSIHANDLE install)
{
    return remove_registration(install);
}

}
