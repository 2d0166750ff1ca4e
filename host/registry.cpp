/*
 * Finds the DLL paths of the extension agents listed in the registry. Each named value of the
 * ExtensionAgents key gives the name of a second key under HKEY_LOCAL_MACHINE, and that key's
 * Pathname gives the DLL. The value names are gathered and sorted before any is followed, so paths
 * come out in that order, and an entry that leads nowhere is reported and passed over.
 */
#include "registry.h"
#include "report.h"
#include "text.h"

#include <windows.h>

#include <algorithm>

static const WCHAR extension_agents_key[] =
    L"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

/* Value names in the service's order: numbers by value, before any other name. */
static bool value_name_before(const std::string &a, const std::string &b)
{
    bool a_number = !a.empty() && a.find_first_not_of("0123456789") == std::string::npos;
    bool b_number = !b.empty() && b.find_first_not_of("0123456789") == std::string::npos;
    if (a_number != b_number)
        return a_number;
    // Without leading zeros, fewer digits mean a smaller number: "9" goes before "10", which text
    // order would reverse. At equal length text order is right, as for "10" and "12".
    if (a_number && a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

static bool read_string(HKEY key, const WCHAR *name, std::vector<WCHAR> &value, DWORD &type)
{
    WCHAR data[1024];
    // One WCHAR is held back for the terminator added below, since registry strings may be stored
    // without one. A value of more than 1023 characters does not fit, so the query fails and the
    // value is refused.
    DWORD size = sizeof(data) - sizeof(WCHAR);
    if (RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE *>(data), &size) != ERROR_SUCCESS
        || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    data[size / sizeof(WCHAR)] = 0;
    // The terminator is copied too, so that callers can pass data() on as a C string.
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
        // The count includes the terminator and is larger than the buffer when the text did not
        // fit, so a count equal to its size is still a full result.
        if (!n || n > ARRAYSIZE(expanded))
            return false;
        path = utf8_of(expanded);
    }
    else
        path = utf8_of(value.data());
    return true;
}

bool registered_agents(std::vector<std::string> &paths)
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
        // Set anew for each call, which reads the buffer's size from it and leaves the name's
        // length there.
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
            paths.push_back(path);
    }
    RegCloseKey(key);
    // True means only that the key could be opened; paths may have gained nothing.
    return true;
}
