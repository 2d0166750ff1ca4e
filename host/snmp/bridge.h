/*
 * The one door between the host's two halves. The Win32 side (Wine's
 * headers) loads and calls the extension agents; the SNMP side (net-snmp's
 * headers) is the AgentX subagent. The two sets of headers cannot meet in
 * one file, so they speak through this plain C header alone.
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

/* An agent's answer, valid until bridge_release. */
struct bridge_answer
{
    int found;
    struct bridge_binding binding;
    void *held;
};

/* SNMP side: reports go through net-snmp's logging, to stderr or a file (kept, not copied). */
void bridge_log_to(const char *file);
void bridge_log(const char *message);

/*
 * SNMP side: serves the Win32 side's regions as an AgentX subagent of the
 * master at socket (NULL: net-snmp's default) until bridge_stop. SIGTERM
 * and SIGINT are the supervisor's to take, and ignored here. 0 once
 * stopped, 1 when it could not start.
 */
int bridge_serve(const char *socket);
/* SNMP side, on any thread: ends bridge_serve's loop. */
void bridge_stop(void);
/* Win32 side: called at each round of the serving loop, which turns at least once a second. */
void bridge_alive(void);

/* Win32 side: the regions to register, in SNMP order, each once. */
size_t bridge_region_count(void);
const uint32_t *bridge_region(size_t region, size_t *length);
/* Win32 side: reports, with the agents holding it, a region that cannot be served, and why. */
void bridge_refused(size_t region, const char *why);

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

/*
 * A Set comes in net-snmp's phases: the test (RESERVE1), the write (ACTION),
 * and an undo (UNDO) or the cleanup (COMMIT, FREE) to end it.
 */
enum bridge_pdu
{
    BRIDGE_GET, BRIDGE_GETNEXT, BRIDGE_SET_TEST, BRIDGE_SET, BRIDGE_SET_UNDO, BRIDGE_SET_CLEANUP
};

/*
 * Win32 side: one pass of a request over count bindings, each agent handed
 * its share in one call. Gives the SNMP error status of the request; on an
 * error, *index is the position (from 0) of the binding at fault. For a Get
 * or GetNext, answers[i].found says whether answers[i] holds an answer
 * (release each found one); none from a GetNext means nothing more in the
 * region. A Set takes no answers; transaction is the same in each of its
 * phases and none other's.
 */
int bridge_query(enum bridge_pdu pdu, uint32_t transaction, const struct bridge_request *requests,
                 size_t count, struct bridge_answer *answers, size_t *index);
void bridge_release(struct bridge_answer *answer);
/* Win32 side: 0 once no agent holding the region can be called any more. */
int bridge_held(size_t region);

/*
 * A notice from the Win32 side's own threads for the SNMP side's loop: a
 * report for the log, or an agent's trap as the bindings of an SNMPv2
 * notification (sysUpTime.0, snmpTrapOID.0, then the trap's own).
 */
struct bridge_notice
{
    const char *report;   /* NULL for a trap */
    const struct bridge_binding *bindings;
    size_t count;
    void *held;
};

/* SNMP side, on any thread: wakes the loop to take the notices waiting. */
void bridge_notices_waiting(void);
/* Win32 side, on the loop's thread: the next notice, 0 when none; release each. */
int bridge_next_notice(struct bridge_notice *notice);
void bridge_release_notice(struct bridge_notice *notice);

#ifdef __cplusplus
}
#endif

#endif
