/*
 * The work done on an agent's own thread: each job makes its calls into the
 * agent under a guard and keeps everything it touches in its own record, so
 * that one given up after its deadline can still run on harmlessly.
 */
#ifndef HALVERN_HOST_JOBS_H
#define HALVERN_HOST_JOBS_H

#include "agents.h"

/* SnmpExtensionInit, or with init NULL SnmpExtensionInitEx. */
struct Start
{
    PFNSNMPEXTENSIONINIT init;
    PFNSNMPEXTENSIONINITEX init_ex;
    HANDLE trap_event;
    AsnObjectIdentifier region;
    BOOL result;
    DWORD raised;
};

struct Stop
{
    PFNSNMPEXTENSIONCLOSE close;
    DWORD raised;
};

/* One agent's share of a request in one region: its answers, where found,
 * and the faults it made (Fault bits). */
struct Batch
{
    PFNSNMPEXTENSIONQUERY query;
    Oid region;
    std::vector<Request> requests;
    std::vector<SnmpVarBind> answers;   /* for a set, the bindings */
    std::vector<char> found;
    AsnInteger32 status, index;
    BOOL result;
    unsigned faults;
    DWORD raised;
};

void do_start(void *start);
void do_stop(void *stop);
/* The requests of the batch, one GetNext or Get each. */
void do_get_next(void *batch);
void do_get(void *batch);
/* One set of all the batch's bindings, held in answers. */
void do_set(void *batch);

#endif
