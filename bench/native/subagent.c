/*
 * The comparison for the host: halvern's object and the bulk walk's 10 000
 * (bench/bulkagent.cpp) served by a native AgentX subagent on net-snmp's
 * agent library, as a Linux administrator would write one. Built with the
 * rest (bench/native/).
 *
 *   subagent --agentx SOCKET --log FILE
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <signal.h>

static const oid region[] = { 1, 3, 6, 1, 4, 1, 572931, 1000 };
static const oid bulk[] = { 1, 3, 6, 1, 4, 1, 572931, 3000 };
enum { BULK_LENGTH = OID_LENGTH(bulk), OBJECTS = 10000 };
static volatile sig_atomic_t stopping;

/*
 * The one object is the region's own OID: a GetNext finds it from before it,
 * or at it when the range includes its start. For such a GetNext the library
 * first asks as a Get, and a request answered there is not asked again as a
 * GetNext: answered in that pass, as a handler written to net-snmp's
 * examples answers its object in MODE_GET, each request takes one call.
 * A manager's own Get is refused, as halvern refuses it.
 */
static int handle(netsnmp_mib_handler *handler, netsnmp_handler_registration *reg,
                  netsnmp_agent_request_info *info, netsnmp_request_info *requests)
{
    static const long value = 23;
    int command = info->asp->pdu->command;
    int next = command == SNMP_MSG_GETNEXT || command == SNMP_MSG_GETBULK;
    (void)handler;
    (void)reg;
    for (netsnmp_request_info *r = requests; r; r = r->next)
    {
        netsnmp_variable_list *vb = r->requestvb;
        int order = snmp_oid_compare(vb->name, vb->name_length, region, OID_LENGTH(region));
        if (info->mode == MODE_GETNEXT && (order < 0 || (order == 0 && r->inclusive)))
        {
            snmp_set_var_objid(vb, region, OID_LENGTH(region));
            snmp_set_var_typed_value(vb, ASN_INTEGER, &value, sizeof(value));
        }
        else if (info->mode == MODE_GET && next && order == 0)
            snmp_set_var_typed_value(vb, ASN_INTEGER, &value, sizeof(value));
        else if (info->mode == MODE_GET)
            netsnmp_set_request_error(info, r, SNMP_NOSUCHINSTANCE);
    }
    return SNMP_ERR_NOERROR;
}

/* The bulk object a name names (1 to 10 000), else 0. */
static long bulk_object(const netsnmp_variable_list *vb)
{
    if (vb->name_length != BULK_LENGTH + 1
        || snmp_oid_compare(vb->name, BULK_LENGTH, bulk, BULK_LENGTH))
        return 0;
    oid last = vb->name[BULK_LENGTH];
    return last >= 1 && last <= OBJECTS ? (long)last : 0;
}

/* The first bulk object after a name, or at it if inclusive; else 0. */
static long bulk_next(const netsnmp_variable_list *vb, int inclusive)
{
    long object = inclusive ? bulk_object(vb) : 0;
    if (object)
        return object;
    size_t length = vb->name_length < BULK_LENGTH ? vb->name_length : BULK_LENGTH;
    int order = snmp_oid_compare(vb->name, length, bulk, BULK_LENGTH);
    if (order < 0 || (order == 0 && vb->name_length == BULK_LENGTH))
        return 1;
    if (order > 0 || vb->name[BULK_LENGTH] >= OBJECTS)
        return 0;
    return (long)vb->name[BULK_LENGTH] + 1;
}

static int handle_bulk(netsnmp_mib_handler *handler, netsnmp_handler_registration *reg,
                       netsnmp_agent_request_info *info, netsnmp_request_info *requests)
{
    (void)handler;
    (void)reg;
    for (netsnmp_request_info *r = requests; r; r = r->next)
    {
        netsnmp_variable_list *vb = r->requestvb;
        long object = info->mode == MODE_GETNEXT ? bulk_next(vb, r->inclusive)
                      : info->mode == MODE_GET   ? bulk_object(vb) : 0;
        if (object && info->mode == MODE_GETNEXT)
        {
            oid name[BULK_LENGTH + 1];
            memcpy(name, bulk, sizeof(bulk));
            name[BULK_LENGTH] = (oid)object;
            snmp_set_var_objid(vb, name, BULK_LENGTH + 1);
        }
        if (object)
            snmp_set_var_typed_value(vb, ASN_INTEGER, &object, sizeof(object));
        else if (info->mode == MODE_GET)
            netsnmp_set_request_error(info, r, SNMP_NOSUCHINSTANCE);
    }
    return SNMP_ERR_NOERROR;
}

static void on_stop(int signal)
{
    (void)signal;
    stopping = 1;
}

int main(int argc, char **argv)
{
    if (argc != 5 || strcmp(argv[1], "--agentx") || strcmp(argv[3], "--log"))
    {
        fprintf(stderr, "usage: subagent --agentx SOCKET --log FILE\n");
        return 2;
    }
    snmp_enable_filelog(argv[4], 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, argv[2]);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    init_agent("bench-subagent");
    netsnmp_register_handler(netsnmp_create_handler_registration(
        "bench-subagent", handle, region, OID_LENGTH(region), HANDLER_CAN_RONLY));
    netsnmp_register_handler(netsnmp_create_handler_registration(
        "bench-bulk", handle_bulk, bulk, BULK_LENGTH, HANDLER_CAN_RONLY));
    init_snmp("bench-subagent");
    signal(SIGTERM, on_stop);
    signal(SIGINT, on_stop);
    while (!stopping)
        agent_check_and_process(1);
    snmp_shutdown("bench-subagent");
    return 0;
}
