/*
 * The handler of the host's regions: each pass of net-snmp's agent library
 * over a request, handed to the Win32 side as one bridge_query.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "snmp/bridge.h"
#include "snmp/handler.h"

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

int put_answer(netsnmp_variable_list *vb, const struct bridge_binding *answer)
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

/* The host's handler is found in the chain, below the helpers the library puts at its head. */
long region_registered(const netsnmp_handler_registration *reg)
{
    for (const netsnmp_mib_handler *h = reg ? reg->handler : NULL; h; h = h->next)
        if (h->access_method == handle_region)
            return (long)(uintptr_t)h->myvoid;
    return -1;
}

/* The region of an entry of the pass, or -1 where the entry is not one of the host's. */
static long region_of(const netsnmp_tree_cache *entry)
{
    return entry->subtree ? region_registered(entry->subtree->reginfo) : -1;
}

/* One binding of the pass: net-snmp's request, and what the Win32 side reads of it. */
struct asked
{
    netsnmp_request_info *request;
    const netsnmp_tree_cache *entry;
    size_t region;
    uint32_t name[BRIDGE_MAX_OID];
    uint32_t object[BRIDGE_MAX_OID];   /* a Set's OID value */
};

static int by_index(const void *a, const void *b)
{
    int x = ((const struct asked *)a)->request->index, y = ((const struct asked *)b)->request->index;
    return (x > y) - (x < y);
}

/*
 * The end of the range that the master gave a GetNext, from its binding in
 * the request as it came (the library's own requests carry the end of the
 * region they are in); NULL for none.
 */
static const netsnmp_variable_list *range_of(const netsnmp_variable_list *v)
{
    return v && (v->type == ASN_PRIV_INCL_RANGE || v->type == ASN_PRIV_EXCL_RANGE) && v->val_len
           ? v : NULL;
}

/*
 * Whether the request is for the agents. The library's own step from one
 * region to the next takes a GetNext past the end of the master's range;
 * whatever the agents answered there the master would drop.
 */
static int wanted(const netsnmp_tree_cache *entry, const netsnmp_variable_list *end)
{
    return !end || snmp_oid_compare(entry->subtree->start_a, entry->subtree->start_len,
                                    end->val.objid, end->val_len / sizeof(oid)) < 0;
}

/* Room for one more request; 0 when there is none to be had. */
static int room(struct asked **asked, size_t count, size_t *size)
{
    struct asked *more;
    if (count < *size)
        return 1;
    if (!(more = realloc(*asked, 2 * *size * sizeof(*more))))
        return 0;
    *asked = more;
    *size *= 2;
    return 1;
}

/* Every request of the pass in the host's regions, from entry first on; NULL when out of memory. */
static struct asked *collect(const netsnmp_agent_session *asp, int first, size_t *count)
{
    /* Each binding of the request is in one entry at the most. */
    size_t size = asp->vbcount > 0 ? (size_t)asp->vbcount : 1;
    struct asked *asked = malloc(size * sizeof(*asked));
    *count = 0;
    for (int e = first; asked && e <= asp->treecache_num; e++)
    {
        long region = region_of(&asp->treecache[e]);
        for (netsnmp_request_info *r = asp->treecache[e].requests_begin; r && region >= 0; r = r->next)
        {
            if (!room(&asked, *count, &size))
            {
                free(asked);
                return NULL;
            }
            asked[*count].request = r;
            asked[*count].entry = &asp->treecache[e];
            asked[(*count)++].region = (size_t)region;
        }
    }
    return asked;
}

/*
 * The requests of the pass for the agents, from entry first on, in the
 * manager's order: in that order a GetNext's ranges are found in one walk of
 * the request as it came.
 */
static size_t gather(const netsnmp_agent_session *asp, int first, struct asked **asked,
                     struct bridge_request **ask)
{
    size_t count, n = 0;
    *ask = NULL;
    if (!(*asked = collect(asp, first, &count)))
        return 0;
    qsort(*asked, count, sizeof(**asked), by_index);
    if (!(*ask = calloc(count ? count : 1, sizeof(**ask))))
        return 0;
    const netsnmp_variable_list *v = asp->orig_pdu ? asp->orig_pdu->variables : NULL;
    int getnext = asp->reqinfo->mode == MODE_GETNEXT, at = 1;
    for (size_t i = 0; i < count; i++)
    {
        struct asked *a = &(*asked)[n];
        netsnmp_request_info *r = (*asked)[i].request;
        for (; getnext && v && at < r->index; at++)
            v = v->next_variable;
        if (getnext && !wanted((*asked)[i].entry, range_of(v)))
            continue;
        a->request = r;
        a->region = (*asked)[i].region;
        ids_of(r->requestvb->name, r->requestvb->name_length, a->name);
        (*ask)[n].region = a->region;
        (*ask)[n].name = a->name;
        (*ask)[n].name_length = r->requestvb->name_length;
        (*ask)[n++].inclusive = r->inclusive;
    }
    return n;
}

/* The answers of a Get or GetNext put into net-snmp's requests. */
static void put_answers(netsnmp_agent_request_info *info, const struct asked *asked,
                        const struct bridge_request *ask, struct bridge_answer *answers, size_t count,
                        int status)
{
    for (size_t i = 0; i < count; i++)
    {
        netsnmp_request_info *r = asked[i].request;
        int put = answers[i].found && put_answer(r->requestvb, &answers[i].binding);
        if (answers[i].found)
            bridge_release(&answers[i]);
        if (status)
            continue;   /* the request fails: the error is its answer */
        if (info->mode == MODE_GET && !put)
            netsnmp_set_request_error(info, r, bridge_held(ask[i].region) ? SNMP_NOSUCHINSTANCE
                                                                           : SNMP_NOSUCHOBJECT);
        else if (!put && answers[i].found)
            snmp_set_var_typed_value(r->requestvb, ASN_NULL, NULL, 0);
        /* Left as it was, a GetNext binding tells the library to look in the next region. */
    }
}

/* net-snmp's modes as the Win32 side takes them: a Set is tested in RESERVE1, ended in COMMIT or FREE. */
static enum bridge_pdu pdu_of(int mode)
{
    switch (mode)
    {
    case MODE_GET: return BRIDGE_GET;
    case MODE_GETNEXT: return BRIDGE_GETNEXT;
    case MODE_SET_RESERVE1: return BRIDGE_SET_TEST;
    case MODE_SET_UNDO: return BRIDGE_SET_UNDO;
    case MODE_SET_ACTION: return BRIDGE_SET;
    default: return BRIDGE_SET_CLEANUP;   /* COMMIT and FREE */
    }
}

/* One pass of the request over all of the host's regions, as one bridge_query. */
static void answer_pass(netsnmp_agent_request_info *info, int first)
{
    struct asked *asked;
    struct bridge_request *ask;
    size_t count = gather(info->asp, first, &asked, &ask), at = 0;
    struct bridge_answer *answers = calloc(count ? count : 1, sizeof(*answers));
    enum bridge_pdu pdu = pdu_of(info->mode);
    int set = pdu != BRIDGE_GET && pdu != BRIDGE_GETNEXT;
    int status = asked && ask && answers ? SNMP_ERR_NOERROR : SNMP_ERR_GENERR;
    for (size_t i = 0; i < count && !status && set; i++)
        if (!value_of(asked[i].request->requestvb, &ask[i].value, asked[i].object))
        {
            status = SNMP_ERR_WRONGTYPE;
            at = i;
        }
    if (!status && count)
        status = bridge_query(pdu, (uint32_t)info->asp->pdu->transid, ask, count, answers, &at);
    if (!set && count && answers)
        put_answers(info, asked, ask, answers, count, status);
    if (status && count)
        netsnmp_set_request_error(info, asked[at].request, status);
    free(asked);
    free(ask);
    free(answers);
}

/* The first of the host's entries from e on: past the last where there is none. */
static int next_region(const netsnmp_agent_session *asp, int e)
{
    while (e <= asp->treecache_num && region_of(&asp->treecache[e]) < 0)
        e++;
    return e;
}

/*
 * The pass the host's first region took: the entry of that region, and of
 * the next of the host's, whose handler net-snmp calls after it.
 */
static struct { int first, next; } taken = { -1, -1 };

/*
 * Whether the call is a later region's of the pass taken: its requests are
 * those of the entry the pass expects next, and an entry of the host's stands
 * before that one. Both are looked at in the cache as it is now, so what is
 * left of an earlier pass can only miss (and the cache is scanned), never
 * pass over a first call.
 */
static int taken_before(const netsnmp_agent_session *asp, const netsnmp_request_info *requests)
{
    if (taken.first < 0 || taken.next > asp->treecache_num
        || asp->treecache[taken.next].requests_begin != requests
        || region_of(&asp->treecache[taken.first]) < 0)
        return 0;
    taken.next = next_region(asp, taken.next + 1);
    return 1;
}

/*
 * net-snmp calls each region's handler with the region's requests, one
 * region after another in each pass over a request. The first of the host's
 * regions called takes the whole pass, every request in any of them (from
 * the session's tree cache), so that each agent is asked once; the others
 * then find their requests answered.
 */
int handle_region(netsnmp_mib_handler *handler, netsnmp_handler_registration *reg,
                  netsnmp_agent_request_info *info, netsnmp_request_info *requests)
{
    netsnmp_agent_session *asp = info->asp;
    int first;
    (void)handler;
    (void)reg;
    if (taken_before(asp, requests))
        return SNMP_ERR_NOERROR;
    first = next_region(asp, 0);
    if (first > asp->treecache_num || asp->treecache[first].requests_begin != requests)
        return SNMP_ERR_NOERROR;
    taken.first = first;
    taken.next = next_region(asp, first + 1);
    switch (info->mode)
    {
    case MODE_GET:
        /*
         * For a GetNext that may find an object at its name, the library
         * first makes a pass as a Get, then asks again as a GetNext for
         * what that found nothing for. The service asks its agents no such
         * Get: answered nothing, each such request comes back as a GetNext.
         */
        if (asp->pdu->command == SNMP_MSG_GET)
            answer_pass(info, first);
        break;
    case MODE_GETNEXT:
    case MODE_SET_RESERVE1:
    case MODE_SET_ACTION:
    case MODE_SET_UNDO:
    case MODE_SET_COMMIT:
    case MODE_SET_FREE:
        answer_pass(info, first);
        break;
    default:
        break;   /* RESERVE2: a Set is tested in RESERVE1 */
    }
    return SNMP_ERR_NOERROR;
}
