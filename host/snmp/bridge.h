/*
 * The one door between a worker's two halves. The Win32 side (Wine's
 * headers) loads and calls the extension agents; the SNMP side (net-snmp's
 * headers) is the AgentX subagent. The two sets of headers cannot meet in
 * one file, so they speak through this plain C header alone, and one way:
 * the Win32 side calls the bridge_ functions below, and the
 * SNMP side reaches the Win32 side only through the table of functions
 * handed to bridge_serve.
 */
#ifndef HALVERN_HOST_BRIDGE_H
#define HALVERN_HOST_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The most sub-identifiers in a name, as net-snmp's MAX_OID_LEN. */
#define BRIDGE_MAX_OID 128

/* The SNMP tags are the same numbers in both worlds. */
enum bridge_type
{
    BRIDGE_INTEGER = 0x02,
    BRIDGE_OCTETS = 0x04,
    BRIDGE_NULL = 0x05,
    BRIDGE_OID = 0x06,
    BRIDGE_IPADDRESS = 0x40,
    BRIDGE_COUNTER = 0x41,
    BRIDGE_GAUGE = 0x42,
    BRIDGE_TIMETICKS = 0x43,
    BRIDGE_OPAQUE = 0x44,
    BRIDGE_COUNTER64 = 0x46
};

/* A value: a number, bytes, or sub-identifiers; data is borrowed. */
struct bridge_value
{
    uint8_t type;
    uint64_t number;   /* INTEGER sign-extended; the unsigned types as they are */
    const void *data;  /* the bytes, or the uint32_t sub-identifiers */
    size_t length;     /* in bytes, or in sub-identifiers */
};

struct bridge_binding
{
    const uint32_t *name;
    size_t name_length;
    struct bridge_value value;
};

struct bridge_region
{
    const uint32_t *ids;
    size_t length;
};

/*
 * One binding of a request, in the manager's order: the region net-snmp
 * handed it to, its name, for a GetNext whether an object at the name itself
 * counts, and for a Set the value.
 */
struct bridge_request
{
    size_t region;
    const uint32_t *name;
    size_t name_length;
    int inclusive;
    struct bridge_value value;
};

/* An agent's answer for one binding, borrowed until release_answers. */
struct bridge_answer
{
    int found;
    struct bridge_binding binding;
};

/*
 * A Set comes in net-snmp's phases: the test (RESERVE1), the write (ACTION),
 * and an undo (UNDO) or the cleanup (COMMIT, FREE) to end it.
 */
enum bridge_pdu
{
    BRIDGE_GET, BRIDGE_GETNEXT, BRIDGE_SET_TEST, BRIDGE_SET, BRIDGE_SET_UNDO, BRIDGE_SET_CLEANUP
};

/*
 * An agent's trap as the bindings of an SNMPv2 notification (sysUpTime.0,
 * snmpTrapOID.0, then the trap's own), borrowed until release_trap.
 */
struct bridge_trap
{
    const struct bridge_binding *bindings;
    size_t count;
    void *held;
};

/* What the SNMP side asks of the Win32 side; each is called on the serving loop's thread. */
struct bridge_ops
{
    void *context;   /* handed back to each function */
    /* The regions to register, in SNMP order, each once. */
    const struct bridge_region *regions;
    size_t region_count;
    /* Reports, with the agents holding it, a region that cannot be served, and why. */
    void (*refused)(void *context, size_t region, const char *why);
    /*
     * One pass of a request over count bindings. Gives the SNMP error
     * status of the request; on an error, *index is the position (from 0)
     * of the binding at fault. For a Get or GetNext, answers[i].found says
     * whether answers[i] holds an answer; none from a GetNext means nothing
     * more in the region. A Set takes no answers. transaction is the
     * request's AgentX transaction: the same in each pass of a Get or
     * GetNext and each phase of a Set, and none other's.
     */
    int (*query)(void *context, enum bridge_pdu pdu, uint32_t transaction,
                 const struct bridge_request *requests, size_t count,
                 struct bridge_answer *answers, size_t *index);
    /* Ends the borrowing of the last query's answers. */
    void (*release_answers)(void *context);
    /* 0 once no agent holding the region can be called any more. */
    int (*held)(void *context, size_t region);
    /* At each turn of the serving loop, which turns at least once a second. */
    void (*turn)(void *context);
    /*
     * At each turn once the session has opened: the master's sysUpTime now,
     * in hundredths of a second, as net-snmp's library keeps it (in step
     * with the master's answers to the session's Open and registrations).
     */
    void (*uptime)(void *context, uint32_t ticks);
    /* The next trap waiting, 0 when none. */
    int (*next_trap)(void *context, struct bridge_trap *trap);
    void (*release_trap)(void *context, struct bridge_trap *trap);
    /* A line of net-snmp's own log. */
    void (*log)(void *context, const char *text);
};

/*
 * Serves the regions as an AgentX subagent of the master at socket (NULL:
 * net-snmp's default) until bridge_stop. SIGTERM and SIGINT are the
 * supervisor's to take, and ignored here. 0 once stopped, 1 when it could
 * not start.
 */
int bridge_serve(const struct bridge_ops *ops, const char *socket);
/*
 * The sysUpTime of the master at socket (NULL: net-snmp's default), from an
 * AgentX session opened and closed at once; 0 where the master cannot be
 * asked (not there, or a socket other than a Unix one).
 */
int bridge_master_uptime(const char *socket, uint32_t *ticks);
/* On any thread: ends bridge_serve's loop. */
void bridge_stop(void);
/* On any thread: wakes the loop, to take the traps waiting and to turn. */
void bridge_wake(void);
/*
 * On another thread than the serving loop's, while that thread is held in
 * an agent's call for good: answers the request in flight as if the
 * regions for which gone(context, region) is nonzero held nothing there (a
 * Get finds no such object, a GetNext or GetBulk nothing more, a Set fails
 * with genErr at its first binding in them), then ends the connection, as
 * a stop does. 1 where an answer went.
 */
int bridge_answer_in_flight(int (*gone)(void *context, size_t region), void *context);

#ifdef __cplusplus
}
#endif

#endif
