/*
 * agenthost: does for SNMP extension agents what the Windows SNMP service
 * does, and serves them to net-snmp's snmpd as an AgentX subagent.
 */
#include "serve.h"
#include "bridge.h"
#include "registry.h"
#include "report.h"
#include "text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char usage[] =
    "usage: agenthost [--agent PATH]... [--agentx SOCKET] [--log FILE] [--deadline MS]\n"
    "                 [--walk [OID]]\n"
    "  Loads the extension agents named with --agent, or else those listed in\n"
    "  the registry under HKLM\\SYSTEM\\CurrentControlSet\\Services\\SNMP\\\n"
    "  Parameters\\ExtensionAgents, and serves their regions as an AgentX\n"
    "  subagent of the snmpd whose master socket is SOCKET (by default\n"
    "  net-snmp's, /var/agentx/master) until SIGTERM or SIGINT. --walk prints\n"
    "  what a walk from OID (default .1) finds, as snmpwalk -On prints it, and\n"
    "  exits. Reports go to stderr, or with --log to the end of FILE. An agent\n"
    "  whose call takes longer than MS milliseconds (by default 800) is given up.\n";

extern "C" int wmain(int argc, WCHAR **argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++)
        args.push_back(utf8_of(argv[i]));

    std::vector<std::string> paths;
    const char *socket = NULL, *log = NULL;
    bool walking = false;
    long deadline = default_deadline;
    Oid start = { 1 };
    for (size_t i = 0; i < args.size(); i++)
    {
        const std::string &arg = args[i];
        bool has_value = i + 1 < args.size();
        if (arg == "--agent" && has_value)
            paths.push_back(args[++i]);
        else if (arg == "--agentx" && has_value)
            socket = args[++i].c_str();
        else if (arg == "--log" && has_value)
            log = args[++i].c_str();
        else if (arg == "--deadline" && has_value)
        {
            char *end;
            deadline = strtol(args[++i].c_str(), &end, 10);
            if (*end || deadline < 1 || deadline > 600000)
            {
                fprintf(stderr, "agenthost: --deadline takes milliseconds, 1 to 600000\n");
                return 2;
            }
        }
        else if (arg == "--walk")
        {
            walking = true;
            if (has_value && args[i + 1][0] != '-')
            {
                if (!parse_oid(args[i + 1].data(), args[i + 1].size(), start))
                {
                    fprintf(stderr, "agenthost: %s is not an OID\n", args[i + 1].c_str());
                    return 2;
                }
                i++;
            }
        }
        else
        {
            fputs(usage, arg == "--help" ? stdout : stderr);
            return arg == "--help" ? 0 : 2;
        }
    }

    bridge_log_to(log);
    /*
     * No agent, nor any DLL an agent loads, comes from the working directory
     * or PATH: the search is the host's folder, the system's and, for an
     * agent's own imports, the agent's. (SetDllDirectory("") alone does not
     * drop the working directory under Wine.)
     */
    SetDllDirectoryW(L"");
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    Agents agents;
    agents.set_deadline(static_cast<DWORD>(deadline));
    if (paths.empty() && !registered_agents(paths))
        return 1;
    for (const std::string &path : paths)
        agents.load(path);
    if (!agents.count())
    {
        report("no extension agent to serve");
        return 1;
    }
    int status = walking ? walk(agents, start) : serve_agentx(agents, socket);
    agents.close();
    return status;
}
