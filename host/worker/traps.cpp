#include "worker/traps.h"
#include "common/beats.h"
#include "snmp/bridge.h"
#include "worker/guard.h"
#include "worker/notices.h"
#include "common/oid.h"
#include "common/text.h"
#include "worker/values.h"

/*
 * A round takes at most this many traps; when the event is set again by its
 * end, or the round was full, the next waits this long (ms). So an agent that
 * keeps its event set, or never returns FALSE, cannot make the host spin.
 */
static const unsigned max_traps_per_round = 64;
static const DWORD round_pause = 100;

static const UINT sys_up_time[] = { 1, 3, 6, 1, 2, 1, 1, 3, 0 };
static const UINT snmp_trap_oid[] = { 1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0 };
static const UINT snmp_trap_enterprise[] = { 1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0 };
static const UINT snmp_traps[] = { 1, 3, 6, 1, 6, 3, 1, 1, 5 };

/* What an agent may get wrong in its traps; each is reported once per agent. */
enum TrapFault
{
    BAD_TRAP = 1,       /* an enterprise or trap number SNMP cannot carry */
    BAD_BINDINGS = 2,   /* a binding SNMP cannot carry */
    STAYS_SET = 4,      /* the event set again and again with no trap to take */
    NEVER_DONE = 8      /* no FALSE after a round's worth of traps */
};

struct Watch
{
    std::string path;
    size_t agent;               /* its place in the worker's list; its slot in the heartbeat is 1 + agent */
    HANDLE event;               /* the agent's: never closed here */
    PFNSNMPEXTENSIONTRAP trap;
    HANDLE stop;                /* set when the watch is to end */
    HANDLE thread;
    volatile LONG quiet;        /* no further call into the agent */
    volatile LONG faulted;      /* a call raised or hung: the agent stays loaded */
    unsigned reported;          /* the TrapFaults already reported */
};

/* One SnmpExtensionTrap call. */
struct TrapCall
{
    PFNSNMPEXTENSIONTRAP trap;
    AsnObjectIdentifier enterprise;
    AsnInteger32 generic, specific;
    AsnTimeticks stamp;
    SnmpVarBindList bindings;
    BOOL result;
    DWORD raised;
    DWORD unreadable;   /* 0 when the host can read all the trap holds, else the fault's code */
};

static void note(Watch &w, unsigned fault)
{
    static const struct
    {
        TrapFault fault;
        const char *what;
    } texts[] = {
        { BAD_TRAP, "SnmpExtensionTrap handed back an enterprise or trap number SNMP cannot carry;"
                    " such traps are dropped" },
        { BAD_BINDINGS, "SnmpExtensionTrap handed back a binding SNMP cannot carry;"
                        " such traps are dropped" },
        { STAYS_SET, "its trap event stays set while SnmpExtensionTrap has no trap;"
                     " it is asked again only after a pause" },
        { NEVER_DONE, "SnmpExtensionTrap gave a round's worth of traps without returning FALSE;"
                      " the rest are taken after a pause" },
    };
    for (const auto &t : texts)
        if (fault & t.fault & ~w.reported)
        {
            w.reported |= t.fault;
            post_report(w.path + ": " + t.what);
        }
}

static bridge_binding binding_of(const UINT *name, size_t length, uint8_t type, uint64_t number,
                                 const Oid *object)
{
    bridge_binding b = bridge_binding();
    b.name = name;
    b.name_length = length;
    b.value.type = type;
    b.value.number = number;
    if (object)
    {
        b.value.data = object->data();
        b.value.length = object->size();
    }
    return b;
}

/*
 * The SNMPv2 form of the agent's SNMPv1 trap, as RFC 3584 maps it: sysUpTime.0
 * the trap's time stamp; snmpTrapOID.0 snmpTraps.(generic + 1), or for an
 * enterpriseSpecific trap enterprise.0.specific; the agent's bindings; and for
 * a generic trap snmpTrapEnterprise.0, which keeps the enterprise. A TrapFault
 * when SNMP cannot carry it.
 */
static unsigned map_trap(const TrapCall &c, Notice &n)
{
    const AsnObjectIdentifier &e = c.enterprise;
    bool specific = c.generic == SNMP_GENERICTRAP_ENTERSPECIFIC;
    if (!e.ids || !e.idLength || e.idLength > BRIDGE_MAX_OID - (specific ? 2 : 0)
        || c.generic < SNMP_GENERICTRAP_COLDSTART || c.generic > SNMP_GENERICTRAP_ENTERSPECIFIC
        || (specific && c.specific < 0))
        return BAD_TRAP;
    if (specific)
    {
        n.trap_oid = oid_of(e);
        n.trap_oid.push_back(0);
        n.trap_oid.push_back(static_cast<UINT>(c.specific));
    }
    else
    {
        n.trap_oid.assign(snmp_traps, snmp_traps + ARRAYSIZE(snmp_traps));
        n.trap_oid.push_back(static_cast<UINT>(c.generic + 1));
        n.enterprise = oid_of(e);
    }
    if (c.bindings.len && !c.bindings.list)
        return BAD_BINDINGS;
    n.out.push_back(binding_of(sys_up_time, ARRAYSIZE(sys_up_time), BRIDGE_TIMETICKS, c.stamp, NULL));
    n.out.push_back(binding_of(snmp_trap_oid, ARRAYSIZE(snmp_trap_oid), BRIDGE_OID, 0, &n.trap_oid));
    for (UINT i = 0; i < c.bindings.len; i++)
    {
        const SnmpVarBind &b = c.bindings.list[i];
        bridge_binding out = bridge_binding();
        if (!b.name.ids || !b.name.idLength || b.name.idLength > BRIDGE_MAX_OID
            || !bridge_value_of(b.value, out.value))
            return BAD_BINDINGS;
        out.name = b.name.ids;
        out.name_length = b.name.idLength;
        n.out.push_back(out);
    }
    if (!specific)
        n.out.push_back(binding_of(snmp_trap_enterprise, ARRAYSIZE(snmp_trap_enterprise), BRIDGE_OID,
                                   0, &n.enterprise));
    return 0;
}

/*
 * What the agent handed back: the bindings are its allocation, handed over
 * and released; the enterprise OID, like its regions, may be its own
 * storage, and is copied only.
 */
static void pass_on(Watch &w, const TrapCall &c)
{
    Notice *notice = new Notice();
    notice->bindings = c.bindings;
    unsigned fault = map_trap(c, *notice);
    if (!fault)
    {
        post_notice(notice);
        return;
    }
    note(w, fault);
    release_notice(notice);
}

static void do_trap(void *call)
{
    TrapCall &c = *static_cast<TrapCall *>(call);
    c.raised = guarded_trap(c.trap, &c.enterprise, &c.generic, &c.specific, &c.stamp, &c.bindings,
                            &c.result);
    if (c.raised || !c.result)
        return;
    /* Read here, under the guard: a pointer that cannot be read is the agent's fault. */
    SnmpVarBind enterprise = { c.enterprise, AsnAny() };
    enterprise.value.asnType = ASN_NULL;
    SnmpVarBindList one = { &enterprise, 1 };
    c.unreadable = guarded_read(&one, read_binding);
    if (!c.unreadable)
        c.unreadable = guarded_read(&c.bindings, read_binding);
}

/* In a walk, a call raised: the agent is asked no more traps, and stays loaded. */
static int give_up(Watch &w, const std::string &what)
{
    InterlockedExchange(&w.faulted, 1);
    post_report(w.path + ": SnmpExtensionTrap " + what + "; its traps are no longer taken");
    return -1;
}

/* One round: SnmpExtensionTrap until FALSE, at most max_traps_per_round times.
 * The traps taken, or -1 when the watch is to end. */
static int take_traps(Watch &w)
{
    for (unsigned taken = 0; taken < max_traps_per_round; taken++)
    {
        if (w.quiet)
            return -1;
        TrapCall c = TrapCall();
        c.trap = w.trap;
        mark_call(1 + w.agent, w.agent, TRAP);
        do_trap(&c);
        clear_call(1 + w.agent);
        if ((c.raised || c.unreadable) && supervised)
        {
            end_worker_soon(w.agent, TRAP, c.raised ? c.raised : c.unreadable, !c.raised);
            return -1;
        }
        if (c.raised || c.unreadable)   /* what it handed back, if anything, is left to it */
            return give_up(w, fault_text(c.raised ? c.raised : c.unreadable, !c.raised));
        bool more = c.result;
        if (more)
            pass_on(w, c);
        if (!more)
            return static_cast<int>(taken);
    }
    note(w, NEVER_DONE);
    return static_cast<int>(max_traps_per_round);
}

/* True once the agent's event is set; false when the watch is to end. */
static bool wait_for_event(Watch &w)
{
    HANDLE both[2] = { w.stop, w.event };
    DWORD waited = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (waited == WAIT_OBJECT_0 + 1)
        return true;
    if (waited != WAIT_OBJECT_0)
        post_report(w.path + ": its trap event cannot be waited on"
                    + (waited == WAIT_FAILED ? " (" + error_text(GetLastError()) + ")" : "")
                    + "; its traps are not taken");
    return false;
}

static DWORD WINAPI watch_main(void *arg)
{
    Watch &w = *static_cast<Watch *>(arg);
    bool due = false;
    while (due || wait_for_event(w))
    {
        int taken = take_traps(w);
        if (taken < 0)
            break;
        /* Set again during the round, or never reset: the next round comes after a pause. */
        due = taken == static_cast<int>(max_traps_per_round)
              || WaitForSingleObject(w.event, 0) == WAIT_OBJECT_0;
        if (due && !taken)
            note(w, STAYS_SET);
        if (due && WaitForSingleObject(w.stop, round_pause) != WAIT_TIMEOUT)
            break;
    }
    return 0;
}

Watch *watch_traps(const std::string &path, size_t agent, HANDLE event, PFNSNMPEXTENSIONTRAP trap)
{
    if (!trap)
    {
        post_report(path + ": hands back a trap event but lacks SnmpExtensionTrap;"
                    " its traps are not taken");
        return NULL;
    }
    Watch *w = new Watch();
    w->path = path;
    w->agent = agent;
    w->event = event;
    w->trap = trap;
    w->stop = CreateEventW(NULL, TRUE, FALSE, NULL);
    w->thread = w->stop ? CreateThread(NULL, 0, watch_main, w, 0, NULL) : NULL;
    if (w->thread)
        return w;
    post_report(path + ": cannot start a thread for its traps");
    if (w->stop)
        CloseHandle(w->stop);
    delete w;
    return NULL;
}

void quiet_traps(Watch *watch)
{
    if (!watch)
        return;
    InterlockedExchange(&watch->quiet, 1);
    SetEvent(watch->stop);
}

/*
 * A trap call that does not return ends a worker from outside; in a walk the
 * watch is left to it after a while, and the agent stays loaded.
 */
bool end_traps(Watch *watch)
{
    static const DWORD patience = 2000;
    if (!watch)
        return true;
    quiet_traps(watch);
    if (WaitForSingleObject(watch->thread, patience) != WAIT_OBJECT_0)
        return false;
    CloseHandle(watch->thread);
    CloseHandle(watch->stop);
    bool sound = !watch->faulted;
    delete watch;
    return sound;
}
