/*
 * agenthost: does for SNMP extension agents what the Windows SNMP service
 * does, and serves them to net-snmp's snmpd through pass_persist.
 */
#include "passpersist.h"

#include <cstdio>
#include <cwchar>
#include <vector>

static const char usage[] =
    "usage: agenthost [--errors FILE] [--agent PATH]... [--walk [OID]]\n"
    "  Loads the extension agents named with --agent, or else those listed in\n"
    "  the registry under HKLM\\SYSTEM\\CurrentControlSet\\Services\\SNMP\\\n"
    "  Parameters\\ExtensionAgents, and answers snmpd's pass_persist requests\n"
    "  on stdin and stdout. --walk prints what a walk from OID (default .1)\n"
    "  finds, as snmpwalk -On prints it, and exits. --errors appends the\n"
    "  host's reports to FILE in place of stderr.\n";

static bool narrow(const wchar_t *text, std::string &out)
{
    out.clear();
    for (; *text; text++)
    {
        if (*text > 0x7e)
            return false;
        out += static_cast<char>(*text);
    }
    return true;
}

int wmain(int argc, wchar_t **argv)
{
    std::vector<const wchar_t *> paths;
    bool walking = false;
    Oid start = { 1 };

    for (int i = 1; i < argc; i++)
    {
        std::string text;
        if (!wcscmp(argv[i], L"--errors") && i + 1 < argc)
        {
            FILE *file = _wfopen(argv[++i], L"a");
            if (!file)
            {
                fprintf(stderr, "agenthost: cannot open %ls\n", argv[i]);
                return 2;
            }
            setvbuf(file, NULL, _IONBF, 0);
            host_errors = file;
        }
        else if (!wcscmp(argv[i], L"--agent") && i + 1 < argc)
            paths.push_back(argv[++i]);
        else if (!wcscmp(argv[i], L"--walk"))
        {
            walking = true;
            if (i + 1 < argc && argv[i + 1][0] != L'-'
                && !(narrow(argv[++i], text) && parse_oid(text.data(), text.size(), start)))
            {
                fprintf(stderr, "agenthost: %ls is not an OID\n", argv[i]);
                return 2;
            }
        }
        else
        {
            fputs(usage, wcscmp(argv[i], L"--help") ? stderr : stdout);
            return wcscmp(argv[i], L"--help") ? 2 : 0;
        }
    }
    Agents agents;
    for (const wchar_t *path : paths)
        agents.load(path);
    if (paths.empty() && !agents.load_from_registry())
        return 1;
    if (!agents.count())
    {
        fputs("agenthost: no extension agent to serve\n", host_errors);
        return 1;
    }

    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (walking)
        return walk(agents, start, output);
    return serve_pass_persist(agents, GetStdHandle(STD_INPUT_HANDLE), output);
}
