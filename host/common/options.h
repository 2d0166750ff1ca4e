/* What agenthost is told on its command line, as supervisor and workers share it. */
#ifndef HALVERN_HOST_OPTIONS_H
#define HALVERN_HOST_OPTIONS_H

#include <windows.h>

#include <string>
#include <vector>

/* How long a call into an agent may take by default, in milliseconds: far
 * past a sound agent's answer, and within the master's AgentX timeout. */
const DWORD default_deadline = 800;

struct Options
{
    std::vector<std::string> paths;   /* the agents, in load order */
    std::string socket, log;          /* empty: the default, stderr */
    DWORD deadline = default_deadline;
};

#endif
