/*
 * The rules by which a worker judges what its agents answer, and maps it to
 * what the manager sees: no I/O, and no agent called.
 */
#ifndef HALVERN_HOST_JUDGE_H
#define HALVERN_HOST_JUDGE_H

#include "common/oid.h"
#include "snmp/bridge.h"

/* What an agent may hand back wrong, each reported once per agent; such an answer or trap counts as none. */
enum Complaint
{
    FINE = 0,
    BAD_NAME = 1,           /* an answer's name empty, or longer than max_name_length */
    NOT_AFTER = 2,          /* a GetNext answer not after the name asked */
    WRONG_NAME = 4,         /* a Get answer for another name than the one asked */
    BAD_VALUE = 8,          /* a type SNMP has not, or a value it cannot carry */
    BAD_STATUS = 16,        /* an error status SNMP has not */
    BAD_TRAP = 32,          /* an enterprise or trap number SNMP cannot carry */
    BAD_TRAP_BINDING = 64,  /* a trap's binding SNMP cannot carry */
    EVENT_STAYS_SET = 128,  /* the trap event set again and again with no trap to take */
    TRAPS_NEVER_DONE = 256  /* no FALSE after a round's worth of traps */
};

enum Verdict
{
    FOUND,    /* the answer for the binding */
    ASK_ON,   /* asked again from the name answered */
    NONE      /* the agent holds nothing more for the binding */
};

struct Judged
{
    Verdict verdict;
    Complaint complaint;
    bridge_value value;   /* FOUND: the answer's value as the SNMP side sends it, a view of it */
};

/* A Get's answer, for the name asked. */
Judged judge_get(Name asked, const SnmpVarBind &answer);

/*
 * A GetNext's answer. region is the binding's region, start the name from
 * which its object is sought, asked the name the agent was handed: start, or
 * just before it where an object at start itself counts, or a name answered
 * earlier.
 */
Judged judge_next(Name region, Name start, Name asked, const SnmpVarBind &answer);

/*
 * A name just before start, for a GetNext that may find an object at start
 * itself: past the objects of any region ending where start begins, so that
 * an agent's previous region is not walked again. Into out (room for
 * max_name_length); its length.
 */
size_t just_before(Name start, UINT *out);

/*
 * The status of a query that returned: the agent's own, genErr where it
 * returned FALSE with none, and genErr for one outside SNMP's 0-18 (known
 * false), which the wire would cut to 16 bits: 65536 would read as noError.
 */
AsnInteger32 judge_status(AsnInteger32 status, BOOL result, bool &known);

/* The manager's place of the binding that an agent's error index names; the first where it names none. */
size_t manager_index(AsnInteger32 at, const size_t *positions, size_t count);

/* Extension agents answer a Set with SNMPv1's statuses; the master speaks SNMPv2's. */
AsnInteger32 v2_set_status(AsnInteger32 status);

#endif
