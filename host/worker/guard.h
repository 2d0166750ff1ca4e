/*
 * Calls into an extension agent under a guard: an exception raised there
 * (an access violation, or any other) comes back as its code, and the host
 * goes on.
 */
#ifndef HALVERN_HOST_GUARD_H
#define HALVERN_HOST_GUARD_H

#include <windows.h>
#include <snmp.h>

/* Each gives 0 when the call returned, else the exception's code; *result is the call's. */
DWORD guarded_init(PFNSNMPEXTENSIONINIT init, HANDLE *trap_event, AsnObjectIdentifier *region,
                   BOOL *result);
DWORD guarded_init_ex(PFNSNMPEXTENSIONINITEX init_ex, AsnObjectIdentifier *region, BOOL *result);
DWORD guarded_query(PFNSNMPEXTENSIONQUERY query, BYTE pdu, SnmpVarBindList *bindings,
                    AsnInteger32 *status, AsnInteger32 *index, BOOL *result);
DWORD guarded_query_ex(PFNSNMPEXTENSIONQUERYEX query_ex, UINT type, UINT transaction,
                       SnmpVarBindList *bindings, AsnOctetString *context, AsnInteger32 *status,
                       AsnInteger32 *index, BOOL *result);
DWORD guarded_close(PFNSNMPEXTENSIONCLOSE close);
DWORD guarded_trap(PFNSNMPEXTENSIONTRAP trap, AsnObjectIdentifier *enterprise, AsnInteger32 *generic,
                   AsnInteger32 *specific, AsnTimeticks *stamp, SnmpVarBindList *bindings,
                   BOOL *result);
/* read(binding) for each binding: 0 when all could be read, else the exception's code. */
DWORD guarded_read(const SnmpVarBindList *list, void (*read)(const SnmpVarBind &binding));

#endif
