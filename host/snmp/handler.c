/*
 * The handler of the host's regions: each pass of net-snmp's agent library
 * over a request, handed to the Win32 side as one query.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "snmp/convert.h"
#include "snmp/server.h"

/* The host's handler is found in the chain, below the helpers the library puts at its head. */
static const struct region_handle *handle_of(const netsnmp_handler_registration *reg)
{
    for (const netsnmp_mib_handler *h = reg ? reg->handler : NULL; h; h = h->next)
        if (h->access_method == handle_region)
            return h->myvoid;
    return NULL;
}

long region_registered(const netsnmp_handler_registration *reg)
{
    const struct region_handle *handle = handle_of(reg);
    return handle ? (long)handle->region : -1;
}

/* The region of an entry of the pass, or -1 where the entry is not one of the host's. */
static long region_of(const netsnmp_tree_cache *entry)
{
    return entry->subtree ? region_registered(entry->subtree->reginfo) : -1;
}

/* Room for count bindings in the buffers, which only grow; 0 when there is none to be had. */
static int grow(void **buffer, size_t size)
{
    void *more = realloc(*buffer, size);
    if (!more)
        return 0;
    *buffer = more;
    return 1;
}

static int room_for(struct server *s, size_t count)
{
    size_t room = s->room ? s->room : 16;
    while (room < count)
        room *= 2;
    if (room == s->room)
        return 1;
    if (!grow((void **)&s->asked, room * sizeof(*s->asked))
        || !grow((void **)&s->requests, room * sizeof(*s->requests))
        || !grow((void **)&s->answers, room * sizeof(*s->answers))
        || !grow((void **)&s->names, room * sizeof(*s->names))
        || !grow((void **)&s->objects, room * sizeof(*s->objects))
        || !grow((void **)&s->quiet, room * sizeof(*s->quiet)))
        return 0;
    s->room = room;
    return 1;
}

void free_passes(struct server *s)
{
    free(s->asked);
    free(s->requests);
    free(s->answers);
    free(s->names);
    free(s->objects);
    free(s->quiet);
}

/*
 * Into the manager's order. Each entry's requests come in that order, so an
 * insertion sort costs a comparison a binding where one region holds them
 * all, and, unlike qsort, no buffer of its own.
 */
static void sort_by_index(struct asked *asked, size_t count)
{
    for (size_t i = 1; i < count; i++)
    {
        struct asked a = asked[i];
        size_t j = i;
        for (; j && asked[j - 1].request->index > a.request->index; j--)
            asked[j] = asked[j - 1];
        asked[j] = a;
    }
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

/* Every request of the pass in the host's regions, from entry first on, in the manager's order. */
static size_t collect(struct server *s, const netsnmp_agent_session *asp, int first, int *fits)
{
    size_t count = 0;
    for (int e = first; e <= asp->treecache_num; e++)
        if (region_of(&asp->treecache[e]) >= 0)
            for (netsnmp_request_info *r = asp->treecache[e].requests_begin; r; r = r->next)
                count++;
    if (!(*fits = room_for(s, count)))
        return 0;
    count = 0;
    for (int e = first; e <= asp->treecache_num; e++)
    {
        long region = region_of(&asp->treecache[e]);
        for (netsnmp_request_info *r = asp->treecache[e].requests_begin; r && region >= 0; r = r->next)
            s->asked[count++] = (struct asked){ r, &asp->treecache[e], (size_t)region };
    }
    sort_by_index(s->asked, count);
    return count;
}

/* Whether the Get pass of this request found nothing for the binding. */
static int quiet(const struct server *s, const netsnmp_agent_session *asp, const struct asked *a)
{
    if (s->quiet_asp != asp || s->quiet_transid != asp->pdu->transid)
        return 0;
    for (size_t i = 0; i < s->quiet_count; i++)
        if (s->quiet[i].vb == a->request->requestvb && s->quiet[i].region == a->region)
            return 1;
    return 0;
}

/*
 * The requests of the pass for the agents, as the Win32 side reads them. In
 * the manager's order, a GetNext's ranges are found in one walk of the
 * request as it came.
 */
static size_t gather(struct server *s, const netsnmp_agent_session *asp, int first, int seeking,
                     int *fits)
{
    size_t count = collect(s, asp, first, fits), n = 0;
    const netsnmp_variable_list *v = asp->orig_pdu ? asp->orig_pdu->variables : NULL;
    int again = asp->reqinfo->mode == MODE_GETNEXT, at = 1;
    for (size_t i = 0; i < count; i++)
    {
        netsnmp_request_info *r = s->asked[i].request;
        for (; seeking && v && at < r->index; at++)
            v = v->next_variable;
        if (seeking && !wanted(s->asked[i].entry, range_of(v)))
            continue;
        if (again && quiet(s, asp, &s->asked[i]))
            continue;
        s->asked[n] = s->asked[i];
        ids_of(r->requestvb->name, r->requestvb->name_length, s->names[n]);
        s->requests[n] = (struct bridge_request){ s->asked[n].region, s->names[n],
                                                  r->requestvb->name_length, r->inclusive, { 0 } };
        s->answers[n++].found = 0;
    }
    return n;
}

/*
 * The answers of a Get or GetNext put into net-snmp's requests. In the Get
 * pass of a GetNext, what found nothing is noted, for the GetNext pass.
 */
static void put_answers(struct server *s, netsnmp_agent_request_info *info, enum bridge_pdu pdu,
                        size_t count)
{
    int first_pass = info->mode == MODE_GET && pdu == BRIDGE_GETNEXT;
    if (first_pass)
    {
        s->quiet_asp = info->asp;
        s->quiet_transid = info->asp->pdu->transid;
        s->quiet_count = 0;
    }
    for (size_t i = 0; i < count; i++)
    {
        netsnmp_request_info *r = s->asked[i].request;
        const struct bridge_answer *a = &s->answers[i];
        int put = a->found && put_answer(r->requestvb, &a->binding);
        if (first_pass && !a->found)
            s->quiet[s->quiet_count++] = (struct quiet){ r->requestvb, s->requests[i].region };
        if (pdu == BRIDGE_GET && !put)
            netsnmp_set_request_error(info, r, s->ops->held(s->ops->context, s->requests[i].region)
                                                   ? SNMP_NOSUCHINSTANCE : SNMP_NOSUCHOBJECT);
        else if (!put && a->found)
            snmp_set_var_typed_value(r->requestvb, ASN_NULL, NULL, 0);
        /* Left as it was, a GetNext binding tells the library to look in the next region. */
    }
}

/*
 * net-snmp's modes as the Win32 side takes them: the Get pass of a GetNext
 * is a GetNext (seeking); a Set is tested in RESERVE1, ended in COMMIT or FREE.
 */
static enum bridge_pdu pdu_of(int mode, int seeking)
{
    switch (mode)
    {
    case MODE_GET: return seeking ? BRIDGE_GETNEXT : BRIDGE_GET;
    case MODE_GETNEXT: return BRIDGE_GETNEXT;
    case MODE_SET_RESERVE1: return BRIDGE_SET_TEST;
    case MODE_SET_UNDO: return BRIDGE_SET_UNDO;
    case MODE_SET_ACTION: return BRIDGE_SET;
    default: return BRIDGE_SET_CLEANUP;   /* COMMIT and FREE */
    }
}

/* The status that a Get or GetNext of the transaction failed with, 0 where it has not. */
static int failed_before(const struct server *s, long transaction)
{
    for (size_t i = 0; i < FAILURES_KEPT; i++)
        if (s->failures[i].status && s->failures[i].transaction == transaction)
            return s->failures[i].status;
    return SNMP_ERR_NOERROR;
}

static void remember_failure(struct server *s, long transaction, int status)
{
    s->failures[s->next_failure] = (struct failure){ transaction, status };
    s->next_failure = (s->next_failure + 1) % FAILURES_KEPT;
}

/* One pass of the request over all of the host's regions, as one query. */
static void answer_pass(struct server *s, netsnmp_agent_request_info *info, int first, int seeking)
{
    const struct bridge_ops *ops = s->ops;
    int fits;
    size_t count = gather(s, info->asp, first, seeking, &fits), at = 0;
    enum bridge_pdu pdu = pdu_of(info->mode, seeking);
    int set = pdu != BRIDGE_GET && pdu != BRIDGE_GETNEXT;
    int status = fits ? SNMP_ERR_NOERROR : SNMP_ERR_GENERR;
    if (!fits)
    {
        /* out of memory: the first binding carries the error */
        netsnmp_set_request_error(info, info->asp->treecache[first].requests_begin, status);
        return;
    }
    for (size_t i = 0; i < count && !status && set; i++)
        if (!value_of(s->asked[i].request->requestvb, &s->requests[i].value, s->objects[i]))
        {
            status = SNMP_ERR_WRONGTYPE;
            at = i;
        }
    /*
     * snmpd's master asks on for a GetNext that a subagent failed, in later
     * passes of the same transaction, from the names the library moved on:
     * those get the same error, and no agent is called again. The error goes
     * on the pass's last binding, so that the master, which keeps the least
     * index it is told, keeps the one the agent named wherever it is among them.
     */
    if (!status && count && !set && (status = failed_before(s, info->asp->pdu->transid)))
        at = count - 1;
    else if (!status && count)
    {
        s->in_flight = info->asp;
        s->in_flight_mode = info->mode;
        status = ops->query(ops->context, pdu, (uint32_t)info->asp->pdu->transid, s->requests,
                            count, s->answers, &at);
        s->in_flight = NULL;
        if (status && !set)
            remember_failure(s, info->asp->pdu->transid, status);
    }
    if (!set && count && !status)
        put_answers(s, info, pdu, count);
    if (!set && count)
        ops->release_answers(ops->context);
    if (status && count)
        netsnmp_set_request_error(info, s->asked[at].request, status);
}

/* RFC 2741's Response-PDU type. */
enum { AGENTX_RESPONSE_PDU = 18 };

/* The manager's index of the request's first binding in a region gone, 1 where none is. */
static long first_gone(const netsnmp_agent_session *asp, int (*gone)(void *, size_t), void *context)
{
    long index = 0;
    for (int e = 0; e <= asp->treecache_num; e++)
    {
        long region = region_of(&asp->treecache[e]);
        for (netsnmp_request_info *r = asp->treecache[e].requests_begin; r && region >= 0; r = r->next)
            if (gone(context, (size_t)region) && (!index || r->index < index))
                index = r->index;
    }
    return index ? index : 1;
}

netsnmp_pdu *answer_without(const struct server *s, int (*gone)(void *, size_t), void *context)
{
    const netsnmp_agent_session *asp = s->in_flight;
    netsnmp_pdu *answer = asp && asp->orig_pdu ? snmp_clone_pdu(asp->orig_pdu) : NULL;
    int set = s->in_flight_mode != MODE_GET && s->in_flight_mode != MODE_GETNEXT
              && s->in_flight_mode != MODE_GETBULK;
    if (!answer)
        return NULL;
    /* A GetBulk's counts travel in the error fields: an answer's are its own. */
    answer->errstat = set ? SNMP_ERR_GENERR : SNMP_ERR_NOERROR;
    answer->errindex = set ? first_gone(asp, gone, context) : 0;
    for (netsnmp_variable_list *v = answer->variables; v && !set; v = v->next_variable)
        snmp_set_var_typed_value(v, asp->pdu->command == SNMP_MSG_GET ? SNMP_NOSUCHOBJECT
                                                                      : SNMP_ENDOFMIBVIEW,
                                 NULL, 0);
    answer->command = AGENTX_RESPONSE_PDU;
    answer->flags &= ~UCD_MSG_FLAG_EXPECT_RESPONSE;
    return answer;
}

/* The first of the host's entries from e on: past the last where there is none. */
static int next_region(const netsnmp_agent_session *asp, int e)
{
    while (e <= asp->treecache_num && region_of(&asp->treecache[e]) < 0)
        e++;
    return e;
}

/*
 * Whether the call is a later region's of the pass taken: its requests are
 * those of the entry the pass expects next, and an entry of the host's stands
 * before that one. Both are looked at in the cache as it is now, so what is
 * left of an earlier pass can only miss (and the cache is scanned), never
 * pass over a first call.
 */
static int taken_before(struct server *s, const netsnmp_agent_session *asp,
                        const netsnmp_request_info *requests)
{
    if (s->taken_first < 0 || s->taken_next > asp->treecache_num
        || asp->treecache[s->taken_next].requests_begin != requests
        || region_of(&asp->treecache[s->taken_first]) < 0)
        return 0;
    s->taken_next = next_region(asp, s->taken_next + 1);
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
    struct server *s = ((const struct region_handle *)handler->myvoid)->server;
    netsnmp_agent_session *asp = info->asp;
    int first;
    (void)reg;
    if (taken_before(s, asp, requests))
        return SNMP_ERR_NOERROR;
    first = next_region(asp, 0);
    if (first > asp->treecache_num || asp->treecache[first].requests_begin != requests)
        return SNMP_ERR_NOERROR;
    s->taken_first = first;
    s->taken_next = next_region(asp, first + 1);
    switch (info->mode)
    {
    case MODE_GET:
        /*
         * For a GetNext that may find an object at its name, the library
         * first makes a pass as a Get, then asks again as a GetNext for
         * what that found nothing for. The service asks its agents no such
         * Get: the pass is answered as the GetNext it stands for, and what
         * it found nothing for is not asked again in the GetNext pass.
         */
        answer_pass(s, info, first, asp->pdu->command != SNMP_MSG_GET);
        break;
    case MODE_GETNEXT:
        answer_pass(s, info, first, 1);
        break;
    case MODE_SET_RESERVE1:
    case MODE_SET_ACTION:
    case MODE_SET_UNDO:
    case MODE_SET_COMMIT:
    case MODE_SET_FREE:
        answer_pass(s, info, first, 0);
        break;
    default:
        break;   /* RESERVE2: a Set is tested in RESERVE1 */
    }
    return SNMP_ERR_NOERROR;
}
