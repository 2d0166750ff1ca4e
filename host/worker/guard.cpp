#include "worker/guard.h"

#include <wine/exception.h>

/*
 * Wine's __TRY blocks catch what the agent raises, on any thread. The code is
 * read in the handler block, not in a filter: a filter runs where thread-local
 * storage cannot be trusted.
 */
DWORD guarded_init(PFNSNMPEXTENSIONINIT init, HANDLE *trap_event, AsnObjectIdentifier *region,
                   BOOL *result)
{
    DWORD code = 0;
    __TRY { *result = init(GetTickCount(), trap_event, region); }
    __EXCEPT_ALL { code = GetExceptionCode(); *result = FALSE; }
    __ENDTRY
    return code;
}

DWORD guarded_init_ex(PFNSNMPEXTENSIONINITEX init_ex, AsnObjectIdentifier *region, BOOL *result)
{
    DWORD code = 0;
    __TRY { *result = init_ex(region); }
    __EXCEPT_ALL { code = GetExceptionCode(); *result = FALSE; }
    __ENDTRY
    return code;
}

DWORD guarded_query(PFNSNMPEXTENSIONQUERY query, BYTE pdu, SnmpVarBindList *bindings,
                    AsnInteger32 *status, AsnInteger32 *index, BOOL *result)
{
    DWORD code = 0;
    __TRY { *result = query(pdu, bindings, status, index); }
    __EXCEPT_ALL { code = GetExceptionCode(); *result = FALSE; }
    __ENDTRY
    return code;
}

DWORD guarded_query_ex(PFNSNMPEXTENSIONQUERYEX query_ex, UINT type, UINT transaction,
                       SnmpVarBindList *bindings, AsnOctetString *context, AsnInteger32 *status,
                       AsnInteger32 *index, BOOL *result)
{
    DWORD code = 0;
    __TRY { *result = query_ex(type, transaction, bindings, context, status, index); }
    __EXCEPT_ALL { code = GetExceptionCode(); *result = FALSE; }
    __ENDTRY
    return code;
}

/* What an agent answered holds its pointers: one that cannot be read faults here. */
DWORD guarded_read(const SnmpVarBindList *list, void (*read)(const SnmpVarBind &binding))
{
    DWORD code = 0;
    __TRY
    {
        for (UINT i = 0; i < list->len; i++)
            read(list->list[i]);
    }
    __EXCEPT_ALL { code = GetExceptionCode(); }
    __ENDTRY
    return code;
}

DWORD guarded_close(PFNSNMPEXTENSIONCLOSE close)
{
    DWORD code = 0;
    __TRY { close(); }
    __EXCEPT_ALL { code = GetExceptionCode(); }
    __ENDTRY
    return code;
}

DWORD guarded_trap(PFNSNMPEXTENSIONTRAP trap, AsnObjectIdentifier *enterprise, AsnInteger32 *generic,
                   AsnInteger32 *specific, AsnTimeticks *stamp, SnmpVarBindList *bindings,
                   BOOL *result)
{
    DWORD code = 0;
    __TRY { *result = trap(enterprise, generic, specific, stamp, bindings); }
    __EXCEPT_ALL { code = GetExceptionCode(); *result = FALSE; }
    __ENDTRY
    return code;
}
