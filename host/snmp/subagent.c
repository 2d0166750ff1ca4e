/*
 * The SNMP side of the host: an AgentX subagent on net-snmp's agent library.
 * It keeps the connection to the master and stops on a signal.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "snmp/bridge.h"
#include "snmp/notify.h"
#include "snmp/registrations.h"

static const char app[] = "agenthost";
/* How often the master is pinged, and a lost one sought again, in seconds. */
static const int ping_interval = 1;

static _Atomic int stopping;
static int wake[2] = { -1, -1 };
/* The pipe's end for the Win32 side's threads, once the loop reads the pipe. */
static _Atomic int notices_fd = -1;
/* The log's file, NULL for stderr. */
static const char *log_file;

void bridge_log_to(const char *file)
{
    log_file = file;
    if (file)
        snmp_enable_filelog(file, 1);
    else
        snmp_enable_stderrlog();
}

void bridge_log(const char *message)
{
    snmp_log(LOG_WARNING, "%s\n", message);
}

void bridge_stop(void)
{
    stopping = 1;
    if (wake[1] >= 0 && write(wake[1], "", 1) < 0)
        return;   /* the pipe is full: the loop wakes anyway */
}

void bridge_notices_waiting(void)
{
    int fd = notices_fd;
    if (fd >= 0 && write(fd, "", 1) < 0)
        return;   /* the pipe is full: the loop wakes anyway */
}

static void on_wake(int fd, void *data)
{
    char buffer[64];
    (void)data;
    while (read(fd, buffer, sizeof(buffer)) > 0)
        ;
    send_notices();
}

/*
 * bridge_stop and notices wake the loop, which may be waiting in select.
 * The supervisor alone stops on a signal: one sent to the whole group (as
 * systemd's stop does) leaves the workers to its word.
 */
static int make_wake_pipe(void)
{
    if (pipe(wake) || fcntl(wake[0], F_SETFL, O_NONBLOCK) || fcntl(wake[1], F_SETFL, O_NONBLOCK))
        return 0;
    register_readfd(wake[0], on_wake, NULL);
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    return 1;
}

int bridge_serve(const char *socket)
{
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    if (socket)
        netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, socket);
    /* The subagent keeps nothing on disk and reads no configuration of its own. */
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    /* Nor does it need a MIB module: it speaks numeric OIDs only. */
    setenv("MIBS", "", 1);
    if (!make_wake_pipe() || init_agent(app))
    {
        snmp_log(LOG_ERR, "agenthost: cannot start the AgentX subagent\n");
        return 1;
    }
    /* after init_agent, which sets its own default */
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       ping_interval);
    register_regions();
    init_snmp(app);
    /* What came before the loop read the pipe, then the rest as it comes. */
    notices_fd = wake[1];
    send_notices();
    while (!stopping)
    {
        agent_check_and_process(1);
        bridge_alive();
    }
    snmp_shutdown(app);
    /* The library's shutdown ends its logging; the agents are closed after it. */
    bridge_log_to(log_file);
    return 0;
}
