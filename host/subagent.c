/*
 * The SNMP side of the host: an AgentX subagent on net-snmp's agent library.
 * Each region is one registration; its handler asks the Win32 side.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "bridge.h"

static const char app[] = "agenthost";
/* How often the master is pinged, and a lost one sought again, in seconds. */
static const int ping_interval = 1;

static volatile sig_atomic_t stopping;
static int wake[2] = { -1, -1 };

void bridge_log_to(const char *file)
{
    if (file)
        snmp_enable_filelog(file, 1);
    else
        snmp_enable_stderrlog();
}

void bridge_log(const char *message)
{
    snmp_log(LOG_WARNING, "%s\n", message);
}

/*
 * net-snmp's sub-identifiers are longs, the agents' 32 bits. Its AgentX
 * decoder sign-extends those of 2^31 and above, so only the low 32 bits,
 * which AgentX carried, are taken.
 */
_Static_assert(MAX_OID_LEN <= BRIDGE_MAX_OID, "net-snmp's names fit the bridge's");

static void ids_of(const oid *name, size_t length, uint32_t *ids)
{
    for (size_t i = 0; i < length; i++)
        ids[i] = (uint32_t)name[i];
}

static int put_answer(netsnmp_variable_list *vb, const struct bridge_binding *answer)
{
    oid name[BRIDGE_MAX_OID], object[BRIDGE_MAX_OID];
    const struct bridge_value *v = &answer->value;
    const uint32_t *ids = v->data;
    long number = (long)(int64_t)v->number;
    struct counter64 wide = { v->number >> 32, v->number & 0xffffffffU };

    if (answer->name_length > BRIDGE_MAX_OID || (v->type == BRIDGE_OID && v->length > BRIDGE_MAX_OID))
        return 0;
    for (size_t i = 0; i < answer->name_length; i++)
        name[i] = answer->name[i];
    if (snmp_set_var_objid(vb, name, answer->name_length))
        return 0;
    switch (v->type)
    {
    case BRIDGE_INTEGER:
    case BRIDGE_COUNTER:
    case BRIDGE_GAUGE:
    case BRIDGE_TIMETICKS:
        return !snmp_set_var_typed_value(vb, v->type, &number, sizeof(number));
    case BRIDGE_COUNTER64:
        return !snmp_set_var_typed_value(vb, v->type, &wide, sizeof(wide));
    case BRIDGE_OID:
        for (size_t i = 0; i < v->length; i++)
            object[i] = ids[i];
        return !snmp_set_var_typed_value(vb, v->type, object, v->length * sizeof(oid));
    default:
        return !snmp_set_var_typed_value(vb, v->type, v->data, v->length);
    }
}

static size_t count_of(const netsnmp_request_info *requests)
{
    size_t count = 0;
    for (; requests; requests = requests->next)
        count++;
    return count;
}

/* The requests in the region, asked of its agents at once. */
struct asked
{
    uint32_t name[BRIDGE_MAX_OID];
    struct bridge_answer answer;
    int found;
};

static void answer_all(size_t region, netsnmp_agent_request_info *info, netsnmp_request_info *requests)
{
    size_t count = count_of(requests), i = 0;
    struct asked *asked = calloc(count, sizeof(*asked));
    struct bridge_request *ask = calloc(count, sizeof(*ask));
    struct bridge_answer *answers = calloc(count, sizeof(*answers));
    int *found = calloc(count, sizeof(*found));
    if (!asked || !ask || !answers || !found)
        count = 0;   /* nothing answered: the library goes on as if none were held */
    for (netsnmp_request_info *r = requests; r && i < count; r = r->next, i++)
    {
        netsnmp_variable_list *vb = r->requestvb;
        ids_of(vb->name, vb->name_length, asked[i].name);
        ask[i].name = asked[i].name;
        ask[i].name_length = vb->name_length;
        ask[i].inclusive = r->inclusive;
    }
    if (info->mode == MODE_GET)
        bridge_get(region, ask, count, answers, found);
    else
        bridge_get_next(region, ask, count, answers, found);
    i = 0;
    for (netsnmp_request_info *r = requests; r && i < count; r = r->next, i++)
    {
        int put = found[i] && put_answer(r->requestvb, &answers[i].binding);
        if (found[i])
            bridge_release(&answers[i]);
        if (info->mode == MODE_GET && !put)
            netsnmp_set_request_error(info, r,
                                      bridge_held(region) ? SNMP_NOSUCHINSTANCE : SNMP_NOSUCHOBJECT);
        else if (!put && found[i])
            snmp_set_var_typed_value(r->requestvb, ASN_NULL, NULL, 0);
    }
    /* Left as it was, a GetNext binding tells the library to look in the next region. */
    free(asked);
    free(ask);
    free(answers);
    free(found);
}

/* Converted bindings of a set, with room for their names and OID values. */
struct set_slot
{
    uint32_t name[BRIDGE_MAX_OID];
    uint32_t object[BRIDGE_MAX_OID];
    netsnmp_request_info *request;
};

static int value_of(const netsnmp_variable_list *vb, struct bridge_value *v, uint32_t *object)
{
    v->type = vb->type;
    v->number = 0;
    v->data = vb->val.string;
    v->length = vb->val_len;
    switch (vb->type)
    {
    case ASN_INTEGER:
        v->number = (uint64_t)(int64_t)(int32_t)*vb->val.integer;
        return 1;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
        v->number = (uint32_t)*vb->val.integer;
        return 1;
    case ASN_COUNTER64:
        v->number = ((uint64_t)vb->val.counter64->high << 32) | (uint32_t)vb->val.counter64->low;
        return 1;
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
    case ASN_IPADDRESS:
        return 1;
    case ASN_OBJECT_ID:
        v->data = object;
        v->length = vb->val_len / sizeof(oid);
        if (v->length > BRIDGE_MAX_OID)
            return 0;
        ids_of(vb->val.objid, v->length, object);
        return 1;
    default:
        return 0;
    }
}

/* All of the PDU's bindings in the region go to its agent in one call. */
static void answer_set(size_t region, netsnmp_agent_request_info *info, netsnmp_request_info *requests)
{
    size_t count = count_of(requests), at = 0;
    struct set_slot *slots = calloc(count, sizeof(*slots));
    struct bridge_binding *bindings = calloc(count, sizeof(*bindings));
    int status = slots && bindings ? SNMP_ERR_NOERROR : SNMP_ERR_GENERR;
    size_t i = 0;
    for (netsnmp_request_info *r = requests; r && !status; r = r->next, i++)
    {
        netsnmp_variable_list *vb = r->requestvb;
        slots[i].request = r;
        bindings[i].name = slots[i].name;
        bindings[i].name_length = vb->name_length;
        ids_of(vb->name, vb->name_length, slots[i].name);
        if (!value_of(vb, &bindings[i].value, slots[i].object))
            status = SNMP_ERR_WRONGTYPE;
        at = i;
    }
    if (!status)
        status = bridge_set(region, bindings, count, &at);
    if (status)
        netsnmp_set_request_error(info, slots ? slots[at].request : requests, status);
    free(slots);
    free(bindings);
}

static int handle_region(netsnmp_mib_handler *handler, netsnmp_handler_registration *reg,
                         netsnmp_agent_request_info *info, netsnmp_request_info *requests)
{
    size_t region = (size_t)(uintptr_t)handler->myvoid;
    (void)reg;
    switch (info->mode)
    {
    case MODE_GET:
    case MODE_GETNEXT:
        answer_all(region, info, requests);
        break;
    case MODE_SET_ACTION:
        answer_set(region, info, requests);
        break;
    default:
        break;   /* an extension agent has one phase of set, and no undo */
    }
    return SNMP_ERR_NOERROR;
}

static void register_regions(void)
{
    size_t count = bridge_region_count();
    for (size_t i = 0; i < count; i++)
    {
        size_t length;
        const uint32_t *ids = bridge_region(i, &length);
        oid root[BRIDGE_MAX_OID];
        char name[32];
        if (!length || length > BRIDGE_MAX_OID)
            continue;
        for (size_t k = 0; k < length; k++)
            root[k] = ids[k];
        snprintf(name, sizeof(name), "region%zu", i);
        netsnmp_handler_registration *reg = netsnmp_create_handler_registration(
            name, handle_region, root, length, HANDLER_CAN_RWRITE);
        if (!reg)
            continue;
        reg->handler->myvoid = (void *)(uintptr_t)i;
        if (netsnmp_register_handler(reg) != MIB_REGISTERED_OK)
            snmp_log(LOG_WARNING, "agenthost: region %zu could not be registered\n", i);
    }
}

static void on_stop(int signal)
{
    (void)signal;
    stopping = 1;
    if (write(wake[1], "", 1) < 0)
        return;   /* the pipe is full: the loop wakes anyway */
}

static void on_wake(int fd, void *data)
{
    char buffer[64];
    (void)data;
    while (read(fd, buffer, sizeof(buffer)) > 0)
        ;
}

/* SIGTERM and SIGINT stop the loop, which may be waiting in select. */
static int catch_stop_signals(void)
{
    struct sigaction action;
    if (pipe(wake) || fcntl(wake[0], F_SETFL, O_NONBLOCK) || fcntl(wake[1], F_SETFL, O_NONBLOCK))
        return 0;
    register_readfd(wake[0], on_wake, NULL);
    memset(&action, 0, sizeof(action));
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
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
    if (!catch_stop_signals() || init_agent(app))
    {
        snmp_log(LOG_ERR, "agenthost: cannot start the AgentX subagent\n");
        return 1;
    }
    /* after init_agent, which sets its own default */
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       ping_interval);
    register_regions();
    init_snmp(app);
    while (!stopping)
        agent_check_and_process(1);
    snmp_shutdown(app);
    return 0;
}
