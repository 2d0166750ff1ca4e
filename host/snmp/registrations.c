/*
 * The host's regions registered with the master, and those it cannot take
 * reported with their agents.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include "snmp/server.h"

/*
 * snmpd's AgentX decoding takes a sub-identifier of 2^31 or more as a
 * negative number, and so misplaces a region holding one.
 */
static int carried(const uint32_t *ids, size_t length)
{
    for (size_t k = 0; k < length; k++)
        if (ids[k] > 0x7fffffffU)
            return 0;
    return 1;
}

/*
 * The region whose registration the library is sending to the master while
 * it is, else -1; and whether the master refused it. Where a region holds
 * another of the host's, the library sends it once for each piece the
 * other cuts it into, and the master refuses each piece after the first as
 * a duplicate of the session's own: a region's refusal counts only while no
 * piece of it was taken since the session opened, and is reported once.
 * The library frees a callback's own argument at its shutdown, so all this
 * is kept here.
 */
enum { UNSEEN, TAKEN, REPORTED };
static struct
{
    struct server *server;
    long region;
    int refused;
} registering = { NULL, -1, 0 };

static int on_register(int major, int minor, void *server, void *client)
{
    const struct register_parameters *p = server;
    (void)major;
    (void)minor;
    (void)client;
    registering.region = region_registered(p->reginfo);
    registering.refused = 0;
    return SNMPERR_SUCCESS;
}

static int on_registered(int major, int minor, void *server, void *client)
{
    (void)major;
    (void)minor;
    (void)server;
    (void)client;
    long r = registering.region;
    struct server *s = registering.server;
    registering.region = -1;
    if (r < 0 || s->regions[r].seen != UNSEEN)
        return SNMPERR_SUCCESS;
    s->regions[r].seen = registering.refused ? REPORTED : TAKEN;
    if (registering.refused)
        s->ops->refused(s->ops->context, (size_t)r, "is refused by snmpd");
    return SNMPERR_SUCCESS;
}

/* The session opens: it registers each region anew. */
static int on_open(int major, int minor, void *server, void *client)
{
    (void)major;
    (void)minor;
    (void)server;
    (void)client;
    for (size_t i = 0; registering.server && i < registering.server->ops->region_count; i++)
        registering.server->regions[i].seen = UNSEEN;
    return SNMPERR_SUCCESS;
}

static int refusal(const char *message)
{
    return registering.region >= 0 && message && strstr(message, "registering pdu failed");
}

/* The library logs the master's refusal of a registration without naming it. */
static int on_log(int major, int minor, void *server, void *client)
{
    const struct snmp_log_message *m = server;
    (void)major;
    (void)minor;
    (void)client;
    if (refusal(m->msg))
        registering.refused = 1;
    return SNMPERR_SUCCESS;
}

int repeated_registration(const char *message)
{
    return refusal(message) && registering.server->regions[registering.region].seen == TAKEN;
}

/* Each registration goes to the master between on_register and on_registered. */
static void watch_registrations(struct server *s)
{
    registering.server = s;
    netsnmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_REGISTER_OID, on_register,
                              NULL, NETSNMP_CALLBACK_HIGHEST_PRIORITY);
    netsnmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_REGISTER_OID, on_registered,
                              NULL, NETSNMP_CALLBACK_LOWEST_PRIORITY);
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, on_log, NULL);
    snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, on_open, NULL);
}

void register_regions(struct server *s)
{
    const struct bridge_ops *ops = s->ops;
    watch_registrations(s);
    for (size_t i = 0; i < ops->region_count; i++)
    {
        const struct bridge_region *region = &ops->regions[i];
        oid root[BRIDGE_MAX_OID];
        char name[32];
        if (!region->length || region->length > BRIDGE_MAX_OID)
            continue;
        if (!carried(region->ids, region->length))
        {
            ops->refused(ops->context, i, "has a sub-identifier of 2^31 or more, which snmpd's "
                                          "AgentX cannot carry; it is not registered");
            continue;
        }
        for (size_t k = 0; k < region->length; k++)
            root[k] = region->ids[k];
        snprintf(name, sizeof(name), "region%zu", i);
        netsnmp_handler_registration *reg = netsnmp_create_handler_registration(
            name, handle_region, root, region->length, HANDLER_CAN_RWRITE);
        if (!reg)
            continue;
        reg->handler->myvoid = &s->regions[i];
        if (netsnmp_register_handler(reg) != MIB_REGISTERED_OK)
            ops->refused(ops->context, i, "cannot be registered");
    }
}
