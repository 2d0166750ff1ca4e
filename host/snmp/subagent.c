/*
 * The SNMP side of a worker: an AgentX subagent on net-snmp's agent library.
 * It keeps the connection to the master and stops when told.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "snmp/server.h"

static const char app[] = "agenthost";
static char authentication_traps[] = "authtrapenable 1";
/* How often the master is pinged, and a lost one sought again, in seconds. */
static const int ping_interval = 1;
/* How long a stop may take to send the answers made before it, in milliseconds. */
static const long send_for = 200;

/*
 * The server while bridge_serve runs, for the log's callback: the library
 * frees a callback's own argument at its shutdown, so none of ours can
 * travel in one.
 */
static struct server *serving;

/* Whether the session has opened, and net-snmp's uptime follows the master's. */
static int synced;
/* The session the master opened last: a stop ends it. */
static netsnmp_session *opened;

static int on_open(int major, int minor, void *server, void *client)
{
    (void)major;
    (void)minor;
    (void)client;
    opened = server;
    synced = 1;
    return SNMPERR_SUCCESS;
}

/* What other threads may touch: the word to stop, and the pipe that wakes the loop. */
static _Atomic int stopping;
static int wake[2] = { -1, -1 };

void bridge_stop(void)
{
    stopping = 1;
    bridge_wake();
}

void bridge_wake(void)
{
    if (wake[1] >= 0 && write(wake[1], "", 1) < 0)
        return;   /* the pipe is full: the loop wakes anyway */
}

static void on_wake(int fd, void *server)
{
    char buffer[64];
    while (read(fd, buffer, sizeof(buffer)) > 0)
        ;
    send_traps(server);
}

/* net-snmp's own log goes to the host's, but for the refusals of the library's own repeats. */
static int forward_log(int major, int minor, void *message, void *client)
{
    const struct snmp_log_message *m = message;
    const struct bridge_ops *ops = serving ? serving->ops : NULL;
    (void)major;
    (void)minor;
    (void)client;
    if (ops && m->msg && !repeated_registration(m->msg))
        ops->log(ops->context, m->msg);
    return SNMPERR_SUCCESS;
}

/*
 * bridge_stop and bridge_wake wake the loop, which may be waiting in select.
 * The supervisor alone stops on a signal: one sent to the whole group (as
 * systemd's stop does) leaves the workers to its word.
 */
static int make_wake_pipe(struct server *s)
{
    if (pipe(wake) || fcntl(wake[0], F_SETFL, O_NONBLOCK) || fcntl(wake[1], F_SETFL, O_NONBLOCK))
        return 0;
    register_readfd(wake[0], on_wake, s);
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    return 1;
}

static int start(struct server *s, const char *socket)
{
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    if (socket)
        netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, socket);
    /* The subagent keeps nothing on disk and reads no configuration of its own. */
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    /* Nor does it need a MIB module: it speaks numeric OIDs only. */
    setenv("MIBS", "", 1);
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, forward_log, NULL);
    snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, on_open, NULL);
    snmp_enable_calllog();
    if (!make_wake_pipe(s) || init_agent(app))
    {
        snmp_log(LOG_ERR, "agenthost: cannot start the AgentX subagent\n");
        return 0;
    }
    /* after init_agent, which sets its own default */
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       ping_interval);
    /*
     * The library drops an authenticationFailure notification unless its
     * switch is on (off by default): the agents' go to the master, whose
     * own switch (snmpd's authtrapenable) decides, as for its own.
     */
    netsnmp_config(authentication_traps);
    register_regions(s);
    init_snmp(app);
    return 1;
}

static long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/*
 * The subagent's answers reach the master a turn of the loop after their
 * handler's, by the library's own queue: what the stop leaves made is sent.
 */
static void send_answers(void)
{
    long end = now_ms() + send_for;
    while (agent_check_and_process(0) > 0 && now_ms() < end)
        ;
}

/*
 * snmpd's master (5.9.3) frees a request twice when a subagent closes its
 * session, and reads a freed region when one unregisters its regions,
 * while the master still has requests out to it. A connection that ends,
 * as at a subagent's crash, it survives: the stop ends the connection
 * before the library's close, which then finds it gone.
 */
static void end_session(void)
{
    netsnmp_transport *t = opened ? snmp_sess_transport(snmp_sess_pointer(opened)) : NULL;
    if (t && t->sock >= 0)
        shutdown(t->sock, SHUT_RDWR);
}

int bridge_answer_in_flight(int (*gone)(void *context, size_t region), void *context)
{
    netsnmp_pdu *answer = serving ? answer_without(serving, gone, context) : NULL;
    int sent = 0;
    if (answer && opened)
    {
        answer->version = opened->version;
        sent = snmp_send(opened, answer) != 0;
    }
    if (answer && !sent)
        snmp_free_pdu(answer);
    end_session();
    return sent;
}

int bridge_serve(const struct bridge_ops *ops, const char *socket)
{
    struct server s = { .ops = ops, .taken_first = -1, .taken_next = -1 };
    if (!(s.regions = calloc(ops->region_count ? ops->region_count : 1, sizeof(*s.regions))))
        return 1;
    for (size_t i = 0; i < ops->region_count; i++)
        s.regions[i] = (struct region_handle){ &s, i, 0 };
    serving = &s;
    if (!start(&s, socket))
    {
        serving = NULL;
        free(s.regions);
        return 1;
    }
    /* What came before the loop read the pipe, then the rest as it comes. */
    send_traps(&s);
    while (!stopping)
    {
        if (synced)
            ops->uptime(ops->context, (uint32_t)netsnmp_get_agent_uptime());
        agent_check_and_process(1);
        ops->turn(ops->context);
    }
    send_answers();
    end_session();
    snmp_shutdown(app);
    serving = NULL;
    free_passes(&s);
    free(s.regions);
    return 0;
}
