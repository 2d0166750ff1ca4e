/*
 * agenthost: does for SNMP extension agents what the Windows SNMP service
 * does, and serves them to net-snmp's snmpd as AgentX subagents: a
 * supervisor, and a worker process for each agent.
 */
#include "common/log.h"
#include "common/text.h"
#include "supervisor/registry.h"
#include "supervisor/supervisor.h"
#include "worker/worker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char usage[] =
    "usage: agenthost [--agent PATH]... [--agentx SOCKET] [--log FILE] [--deadline MS]\n"
    "                 [--init-deadline MS] [--memory-limit MB] [--walk [OID]]\n"
    "  Loads the extension agents named with --agent, or else those listed in\n"
    "  the registry under HKLM\\SYSTEM\\CurrentControlSet\\Services\\SNMP\\\n"
    "  Parameters\\ExtensionAgents, and serves their regions as an AgentX\n"
    "  subagent of the snmpd whose master socket is SOCKET (by default\n"
    "  net-snmp's, /var/agentx/master) until SIGTERM or SIGINT, each agent in a\n"
    "  worker process of its own (agents whose regions overlap in one). A worker\n"
    "  whose agent faults, exits, or takes longer than MS milliseconds (by\n"
    "  default 800) over a call is ended and started again after a back-off;\n"
    "  Init and InitEx may take --init-deadline (by default 30000), and a worker\n"
    "  may hold --memory-limit MB of memory (by default 512).\n"
    "  --walk loads the agents in this one process, with no workers and no\n"
    "  deadline, prints what a walk from OID (default .1) finds, as snmpwalk -On\n"
    "  prints it, and exits. Reports go to stderr, or with --log to the end of FILE.\n";

/* A number option's value, within its bounds: false, reported, for any other. */
static bool number_of(const std::string &option, const std::string &text, long most, DWORD &value)
{
    char *end;
    long n = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || n < 1 || n > most)
    {
        fprintf(stderr, "agenthost: %s takes %s, 1 to %ld\n", option.c_str(),
                option == "--memory-limit" ? "megabytes" : "milliseconds", most);
        return false;
    }
    value = static_cast<DWORD>(n);
    return true;
}

extern "C" int wmain(int argc, WCHAR **argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++)
        args.push_back(utf8_of(argv[i]));

    Options options;
    bool walking = false, working = false;
    Oid start = { 1 };
    for (size_t i = 0; i < args.size(); i++)
    {
        const std::string &arg = args[i];
        bool has_value = i + 1 < args.size();
        if (arg == "--agent" && has_value)
            options.paths.push_back(args[++i]);
        else if (arg == "--agentx" && has_value)
            options.socket = args[++i];
        else if (arg == "--log" && has_value)
            options.log = args[++i];
        else if (arg == "--worker")
            working = true;   /* the supervisor's own: see worker.h */
        else if (arg == "--deadline" && has_value)
        {
            if (!number_of(arg, args[++i], 600000, options.deadline))
                return 2;
        }
        else if (arg == "--init-deadline" && has_value)
        {
            if (!number_of(arg, args[++i], 3600000, options.init_deadline))
                return 2;
        }
        else if (arg == "--memory-limit" && has_value)
        {
            if (!number_of(arg, args[++i], 1048576, options.memory_limit))
                return 2;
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

    log_to(options.log);
    /*
     * No agent, nor any DLL an agent loads, comes from the working directory
     * or PATH: the search is the host's folder, the system's and, for an
     * agent's own imports, the agent's. (SetDllDirectory("") alone does not
     * drop the working directory under Wine.)
     */
    SetDllDirectoryW(L"");
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (working)
        return worker_main(options);
    if (options.paths.empty() && !registered_agents(options.paths))
        return 1;
    if (!walking)
        return supervise(options);
    return walk_in_process(options, start);
}
