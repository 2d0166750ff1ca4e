/* What agenthost is told on its command line, as supervisor and workers share it. */
#ifndef HALVERN_HOST_OPTIONS_H
#define HALVERN_HOST_OPTIONS_H

#include <windows.h>

#include <string>
#include <vector>

/* How long a call into an agent may take by default, in milliseconds: far
 * past a sound agent's answer, and within the master's AgentX timeout. */
const DWORD default_deadline = 800;
/*
 * Init and InitEx may take longer: the service waits for them. 30 s, as
 * long as the Windows service control manager waits for a service to start
 * (the SNMP service calls Init in its start), so an agent that starts
 * there starts here.
 */
const DWORD default_init_deadline = 30000;
/* A worker's resident memory, in MB: a Wine process serving halvern takes
 * some tens; a machine survives a few workers of this. */
const DWORD default_memory_limit = 512;

struct Options
{
    std::vector<std::string> paths;   /* the agents, in load order */
    std::string socket, log;          /* empty: the default, stderr */
    DWORD deadline = default_deadline;
    DWORD init_deadline = default_init_deadline;
    DWORD memory_limit = default_memory_limit;   /* MB */
};

#endif
