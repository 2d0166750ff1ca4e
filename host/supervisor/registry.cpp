#include "supervisor/registry.h"
#include "common/log.h"
#include "common/text.h"

#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

static const WCHAR extension_agents_key[] =
    L"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

static bool is_number(const std::string &name)
{
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

/* Its digits past any leading zeros. */
static std::string digits_of(const std::string &number)
{
    size_t first = number.find_first_not_of('0');
    return first == std::string::npos ? std::string() : number.substr(first);
}

bool value_name_before(const std::string &a, const std::string &b)
{
    if (is_number(a) != is_number(b))
        return is_number(a);
    if (!is_number(a))
        return a < b;
    std::string x = digits_of(a), y = digits_of(b);
    if (x.size() != y.size())
        return x.size() < y.size();
    return x != y ? x < y : a < b;
}

/* The longest string read, in characters. */
static const DWORD max_string = 1023;

static const char *const type_names[] = {
    "REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD", "REG_DWORD_BIG_ENDIAN",
    "REG_LINK", "REG_MULTI_SZ", "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR",
    "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD",
};

static std::string type_name(DWORD type)
{
    return type < ARRAYSIZE(type_names) ? type_names[type] : "type " + std::to_string(type);
}

static const char missing[] = "is missing";

/* The string value; else why not, as "is missing". */
static std::string read_string(HKEY key, const WCHAR *name, std::vector<WCHAR> &value, DWORD &type)
{
    /* room for the terminating NUL that a value usually holds, and one more */
    WCHAR data[max_string + 2];
    DWORD size = (max_string + 1) * sizeof(WCHAR);
    LONG status = RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE *>(data), &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return missing;
    if (status == ERROR_MORE_DATA)
        return "is longer than " + std::to_string(max_string) + " characters";
    if (status != ERROR_SUCCESS)
        return "cannot be read: " + error_text(static_cast<DWORD>(status));
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return "is " + type_name(type) + ", not a string";
    data[size / sizeof(WCHAR)] = 0;
    value.assign(data, data + size / sizeof(WCHAR) + 1);
    return std::string();
}

/*
 * Why the file that path names is no agent's DLL, in words that follow the
 * key's name; empty where it may be one, or is not there (its load says
 * so). Looked at before a worker loads it: a FIFO would hold LoadLibrary up,
 * and any other file would fail it with a message that has no name in it.
 */
static std::string no_dll(const std::string &path)
{
    if (path.empty())
        return ": its Pathname is empty";
    std::vector<WCHAR> wide = wide_of(path);
    char *unix_name = wine_get_unix_file_name(wide.data());
    struct stat st;
    int fd = -1;
    if (!unix_name || stat(unix_name, &st))
    {
        HeapFree(GetProcessHeap(), 0, unix_name);
        return std::string();
    }
    std::string why = S_ISFIFO(st.st_mode) ? "a FIFO"
                      : S_ISDIR(st.st_mode) ? "a folder"
                      : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                      : S_ISSOCK(st.st_mode) ? "a socket"
                      : std::string();
    char header[2] = { 0, 0 };
    if (why.empty() && ((fd = open(unix_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK)) < 0
                        || read(fd, header, sizeof(header)) != 2 || header[0] != 'M'
                        || header[1] != 'Z'))
        why = "a file that is no DLL (it does not begin as one)";
    if (fd >= 0)
        close(fd);
    HeapFree(GetProcessHeap(), 0, unix_name);
    return why.empty() ? why : ": its Pathname " + path + " names " + why + "; it is not loaded";
}

/*
 * The agent's Pathname, expanded where it is REG_EXPAND_SZ; else why not, in
 * words that follow the key's name.
 */
static std::string agent_path(const std::vector<WCHAR> &key_name, std::string &path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_name.data(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return " has no Pathname: there is no such key";
    DWORD type;
    std::vector<WCHAR> value;
    std::string why = read_string(key, L"Pathname", value, type);
    RegCloseKey(key);
    if (why == missing)
        return " has no Pathname";
    if (!why.empty())
        return ": its Pathname " + why;
    if (type == REG_SZ)
    {
        path = utf8_of(value.data());
        return no_dll(path);
    }
    WCHAR expanded[MAX_PATH * 2];
    DWORD n = ExpandEnvironmentStringsW(value.data(), expanded, ARRAYSIZE(expanded));
    if (!n || n > ARRAYSIZE(expanded))
        return ": its Pathname expands to more than " + std::to_string(ARRAYSIZE(expanded) - 1)
               + " characters";
    path = utf8_of(expanded);
    return no_dll(path);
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
        std::string path, why;
        DWORD type;
        if (!(why = read_string(key, wide_of(name).data(), agent_key, type)).empty())
            report("ExtensionAgents value " + name + " " + why + "; it names no agent's key");
        else if (!(why = agent_path(agent_key, path)).empty())
            report("HKLM\\" + utf8_of(agent_key.data()) + why);
        else
            paths.push_back(path);
    }
    RegCloseKey(key);
    return true;
}
