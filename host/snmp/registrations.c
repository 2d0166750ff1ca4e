/*
 * The host's regions registered with the master, and those it cannot take
 * reported with their agents.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include "snmp/bridge.h"
#include "snmp/handler.h"
#include "snmp/registrations.h"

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
 * it is, else -1; and whether the master refused it.
 */
static long registering = -1;
static int refused;

static int on_register(int major, int minor, void *server, void *client)
{
    const struct register_parameters *p = server;
    (void)major;
    (void)minor;
    (void)client;
    registering = region_registered(p->reginfo);
    refused = 0;
    return SNMPERR_SUCCESS;
}

static int on_registered(int major, int minor, void *server, void *client)
{
    (void)major;
    (void)minor;
    (void)server;
    (void)client;
    if (registering >= 0 && refused)
        bridge_refused((size_t)registering, "is refused by snmpd");
    registering = -1;
    return SNMPERR_SUCCESS;
}

/*
 * The library logs the master's refusal of a registration without naming
 * it. (A report from here would log within the log's own callback, which
 * the library's callback lock never lets through.)
 */
static int on_log(int major, int minor, void *server, void *client)
{
    const struct snmp_log_message *m = server;
    (void)major;
    (void)minor;
    (void)client;
    if (registering >= 0 && m->msg && strstr(m->msg, "registering pdu failed"))
        refused = 1;
    return SNMPERR_SUCCESS;
}

/* Each registration goes to the master between on_register and on_registered. */
static void watch_registrations(void)
{
    netsnmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_REGISTER_OID, on_register,
                              NULL, NETSNMP_CALLBACK_HIGHEST_PRIORITY);
    netsnmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_REGISTER_OID, on_registered,
                              NULL, NETSNMP_CALLBACK_LOWEST_PRIORITY);
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, on_log, NULL);
    snmp_enable_calllog();
}

void register_regions(void)
{
    watch_registrations();
    size_t count = bridge_region_count();
    for (size_t i = 0; i < count; i++)
    {
        size_t length;
        const uint32_t *ids = bridge_region(i, &length);
        oid root[BRIDGE_MAX_OID];
        char name[32];
        if (!length || length > BRIDGE_MAX_OID)
            continue;
        if (!carried(ids, length))
        {
            bridge_refused(i, "has a sub-identifier of 2^31 or more, which snmpd's AgentX cannot "
                              "carry; it is not registered");
            continue;
        }
        for (size_t k = 0; k < length; k++)
            root[k] = ids[k];
        snprintf(name, sizeof(name), "region%zu", i);
        netsnmp_handler_registration *reg = netsnmp_create_handler_registration(
            name, handle_region, root, length, HANDLER_CAN_RWRITE);
        if (!reg)
            continue;
        reg->handler->myvoid = (void *)(uintptr_t)i;
        if (netsnmp_register_handler(reg) != MIB_REGISTERED_OK)
            bridge_refused(i, "cannot be registered");
    }
}
