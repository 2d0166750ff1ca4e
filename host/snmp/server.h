/*
 * What the SNMP side's rooms share while bridge_serve runs (net-snmp's
 * headers first): the Win32 side's table, a handle for each region's
 * handler, and the handler's buffers, kept from one request to the next.
 */
#ifndef HALVERN_HOST_SERVER_H
#define HALVERN_HOST_SERVER_H

#include "snmp/bridge.h"

struct server;

/*
 * What a region's handler is given: its server and its place in the table;
 * and for registrations.c, where its registration stands since the session
 * opened.
 */
struct region_handle
{
    struct server *server;
    size_t region;
    int seen;
};

/* One binding of a pass: net-snmp's request, and where net-snmp keeps it. */
struct asked
{
    netsnmp_request_info *request;
    const netsnmp_tree_cache *entry;
    size_t region;
};

/* The Get and GetNext transactions that failed last, each with its status. */
#define FAILURES_KEPT 8
struct failure
{
    long transaction;
    int status;
};

struct server
{
    const struct bridge_ops *ops;
    struct region_handle *regions;
    /*
     * The pass the host's first region took: the entry of that region, and
     * of the next of the host's, whose handler net-snmp calls after it.
     */
    int taken_first, taken_next;
    /* The pass's bindings, their names and Set values as the Win32 side reads them. */
    size_t room;
    struct asked *asked;
    struct bridge_request *requests;
    struct bridge_answer *answers;
    uint32_t (*names)[BRIDGE_MAX_OID];
    uint32_t (*objects)[BRIDGE_MAX_OID];
    /*
     * The bindings for which the Get pass of a GetNext found nothing in the
     * host's regions, and the request they are of: the GetNext pass that
     * follows does not ask the agents again.
     */
    const netsnmp_agent_session *quiet_asp;
    long quiet_transid;
    size_t quiet_count;
    struct quiet
    {
        const netsnmp_variable_list *vb;
        size_t region;
    } *quiet;
    struct failure failures[FAILURES_KEPT];
    size_t next_failure;
    /* The request whose pass the agents are being asked, and the pass's mode. */
    const netsnmp_agent_session *in_flight;
    int in_flight_mode;
};

/* handler.c: takes each pass of a request for all of the host's regions at once. */
int handle_region(netsnmp_mib_handler *handler, netsnmp_handler_registration *reg,
                  netsnmp_agent_request_info *info, netsnmp_request_info *requests);
/* handler.c: the host's region that a registration is of, or -1 where it is none of the host's. */
long region_registered(const netsnmp_handler_registration *reg);
/*
 * handler.c: the AgentX answer of the request in flight, as if the regions
 * gone names held nothing there; NULL where none is in flight.
 */
netsnmp_pdu *answer_without(const struct server *server, int (*gone)(void *, size_t), void *context);
/* handler.c: the buffers' end. */
void free_passes(struct server *server);

/* registrations.c: registers each region the master can take, before the session opens; reports the others. */
void register_regions(struct server *server);
/* registrations.c: whether a line of the library's log is the master's refusal of a region's repeat, no news. */
int repeated_registration(const char *message);

/* notify.c: sends each trap waiting to the master, as SNMPv2 notifications. */
void send_traps(struct server *server);

#endif
