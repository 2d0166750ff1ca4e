/*
 * Each function takes an untyped pointer to its own job record, makes the agent call it describes
 * through a guarded wrapper, and writes the outcome back into that record, where the caller finds
 * it.
 */
#include "worker/jobs.h"
#include "worker/guard.h"
#include "worker/values.h"

void do_init(void *job)
{
    InitJob &j = *static_cast<InitJob *>(job);
    j.raised = guarded_init(j.init, &j.trap_event, &j.region, &j.result);
}

void do_init_ex(void *job)
{
    InitExJob &j = *static_cast<InitExJob *>(job);
    j.raised = guarded_init_ex(j.init_ex, &j.region, &j.result);
}

void do_close(void *job)
{
    CloseJob &j = *static_cast<CloseJob *>(job);
    j.raised = guarded_close(j.close);
}

void do_query(void *job)
{
    QueryJob &j = *static_cast<QueryJob *>(job);
    SnmpVarBindList list = { j.list.data(), static_cast<UINT>(j.list.size()) };
    j.raised = j.query_ex ? guarded_query_ex(j.query_ex, j.pdu, j.transaction, &list, &j.context,
                                             &j.status, &j.index, &j.result)
                          : guarded_query(j.query, j.pdu, &list, &j.status, &j.index, &j.result);
    // After a raise the bindings are not read, so 0 here counts only when raised is 0 too.
    j.unreadable = j.raised ? 0 : guarded_read(&list, read_binding);
}
