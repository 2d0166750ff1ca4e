/*
 * The calls into an agent, one record each: the entry point called, what
 * goes in, and what comes back, each call made under the guard.
 */
#ifndef HALVERN_HOST_JOBS_H
#define HALVERN_HOST_JOBS_H

#include <windows.h>
#include <snmp.h>

#include <vector>

/* raised: 0 when the call returned, else the code of the exception it raised. */
struct InitJob
{
    PFNSNMPEXTENSIONINIT init;
    HANDLE trap_event;
    AsnObjectIdentifier region;
    BOOL result;
    DWORD raised;
};

struct InitExJob
{
    PFNSNMPEXTENSIONINITEX init_ex;
    AsnObjectIdentifier region;
    BOOL result;
    DWORD raised;
};

struct CloseJob
{
    PFNSNMPEXTENSIONCLOSE close;
    DWORD raised;
};

/*
 * One SnmpExtensionQuery of a list, or SnmpExtensionQueryEx where query_ex is
 * set, with pdu the request type, and the transaction and context of a set.
 * The bindings are the job's, then the caller's.
 */
struct QueryJob
{
    PFNSNMPEXTENSIONQUERY query;
    PFNSNMPEXTENSIONQUERYEX query_ex;
    BYTE pdu;
    UINT transaction;
    AsnOctetString context;
    std::vector<SnmpVarBind> list;
    AsnInteger32 status, index;
    BOOL result;
    DWORD raised;
    DWORD unreadable;   /* 0 when the host can read all the bindings hold, else the fault's code */
};

void do_init(void *init_job);
void do_init_ex(void *init_ex_job);
void do_close(void *close_job);
/* The query, then a read of all that its bindings hold, both under the guard. */
void do_query(void *query_job);

#endif
