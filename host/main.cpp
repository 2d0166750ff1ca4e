/*
 * agenthost: does for SNMP extension agents what the Windows SNMP service
 * does, and serves them to net-snmp's snmpd as AgentX subagents: a
 * supervisor, and a worker process for each agent.
 */
#include "check/check.h"
#include "check/probe.h"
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
    "       agenthost --check PATH... [--region OID] [--format text|json] [--junit FILE]\n"
    "                 [--sets] [--deadline MS] [--log FILE]\n"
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
    "  prints it, and exits. Reports go to stderr, or with --log to the end of FILE.\n"
    "  --check calls each extension agent DLL named, in a worker process of its\n"
    "  own, as the service does, and reports whether it keeps the contract: a\n"
    "  line a check, or with --format json one JSON document, and with --junit\n"
    "  also JUnit XML in FILE. --region limits the walks to OID; --sets also\n"
    "  makes Sets, of each object to its own value. It exits 0 when no check\n"
    "  fails, 1 when one does, and 2 when the checks cannot run.\n";

/* A number option's value, within its bounds: false, reported, for any other. */
static bool number_of(const std::string &option, const std::string &text, long most, DWORD &value)
{
    // strtol leaves end at the first character it did not take, so "800ms" is refused for the text
    // after its digits. Empty text needs its own test, because end then stands on the terminator
    // as it does after a good number. A number too large for a long comes back as LONG_MAX, which
    // is above each limit passed below and so is refused too.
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

// Reads the whole command line before acting on it, then runs one mode, tested in this order:
// worker, check worker, check, supervisor, walk. A bad option or value returns 2 before the log is
// set up or a DLL can be loaded.
extern "C" int wmain(int argc, WCHAR **argv)
{
    // Arguments are turned into UTF-8 once, so that options compare with plain literals and paths
    // keep characters outside the ANSI code page.
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++)
        args.push_back(utf8_of(argv[i]));

    CheckOptions checking;
    // options is a part of checking, not a copy: what --deadline or --agent sets here is seen by
    // the checks as well as by the supervisor.
    Options &options = checking.host;
    bool walking = false, working = false, check = false, check_working = false;
    Oid start = { 1 };
    for (size_t i = 0; i < args.size(); i++)
    {
        const std::string &arg = args[i];
        // An option that needs a value but stands last fails its test below and ends in the usage
        // text with status 2.
        bool has_value = i + 1 < args.size();
        if (arg == "--agent" && has_value)
            options.paths.push_back(args[++i]);
        else if (arg == "--agentx" && has_value)
            options.socket = args[++i];
        else if (arg == "--log" && has_value)
            options.log = args[++i];
        else if (arg == "--worker")
            working = true;   /* the supervisor's own: see worker.h */
        else if (arg == "--check-worker")
            check_working = true;   /* the checking process's own: see check/probe.h */
        else if (arg == "--check")
        {
            check = true;
            // compare gives 0 for a word that begins with "--", which ends the list: in "--check
            // a.dll b.dll --sets" two paths are taken. The paths go into the same list as those of
            // --agent.
            while (i + 1 < args.size() && args[i + 1].compare(0, 2, "--"))
                options.paths.push_back(args[++i]);
        }
        else if (arg == "--region" && has_value)
        {
            // The value is read in place and i moves past it only once it has parsed.
            if (!parse_oid(args[i + 1].data(), args[i + 1].size(), checking.scope))
            {
                fprintf(stderr, "agenthost: %s is not an OID\n", args[i + 1].c_str());
                return 2;
            }
            i++;
        }
        else if (arg == "--format" && has_value && (args[i + 1] == "json" || args[i + 1] == "text"))
            checking.json = args[++i] == "json";
        else if (arg == "--junit" && has_value)
            checking.junit = args[++i];
        else if (arg == "--sets")
            checking.sets = true;
        else if (arg == "--skip" && has_value)
            checking.skip.push_back(args[++i]);
        else if (arg == "--deadline" && has_value)
        {
            // The limit is ten minutes, in milliseconds.
            if (!number_of(arg, args[++i], 600000, options.deadline))
                return 2;
        }
        else if (arg == "--init-deadline" && has_value)
        {
            // Init may be given far longer than a call, up to an hour.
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
            // The OID is optional. A next word that begins with '-' is left for the loop to read
            // as an option, so "--walk --log FILE" starts from the default .1.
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

    // This comes before the modes part, so that each of them reports to the place the options
    // named.
    log_to(options.log);
    /*
     * No agent, nor any DLL an agent loads, comes from the working directory
     * or PATH: the search is the host's folder, the system's and, for an
     * agent's own imports, the agent's. (SetDllDirectory("") alone does not
     * drop the working directory under Wine.)
     */
    SetDllDirectoryW(L"");
    // The default directories do not include the folder of the DLL being loaded, so the call that
    // loads an agent has to ask for that folder itself. The setting holds for the whole process
    // and must be made before any mode that loads agents.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // The two worker modes return before the tests for an empty path list, so a worker started
    // without a path does not turn to the registry here.
    if (working)
        return worker_main(options);
    if (check_working)
        return check_worker_main(checking);
    // A check does not fall back on the registry: with no path it is a usage error.
    if (check && options.paths.empty())
    {
        fputs(usage, stderr);
        return 2;
    }
    if (check)
        return check_main(checking);
    /*
     * With no agent named or registered it says so once and exits 6, "not
     * configured" in LSB's terms, which the unit does not restart.
     */
    if (options.paths.empty())
    {
        // registered_agents reports a missing key itself and returns false, so this message is
        // kept for a key that is there but gives no usable path. Both cases leave paths empty and
        // end in the same exit status.
        if (registered_agents(options.paths) && options.paths.empty())
            report("no extension agent to serve");
        if (options.paths.empty())
            return 6;
    }
    // The walk comes after the registry lookup, so it too covers the registered agents when none
    // is named.
    if (!walking)
        return supervise(options);
    return walk_in_process(options, start);
}
