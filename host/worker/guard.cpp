#include "worker/guard.h"

#include <wine/exception.h>

/*
 * Wine's __TRY blocks catch what the agent raises, on any thread. The code is
 * read in the handler block, not in a filter: a filter runs where thread-local
 * storage cannot be trusted.
 */
static DWORD guarded(void (*step)(void *), void *record)
{
    DWORD code = 0;
    __TRY { step(record); }
    __EXCEPT_ALL { code = GetExceptionCode(); }
    __ENDTRY
    return code;
}

Fault guarded_call(void (*make)(void *), void (*read)(void *), void *record)
{
    Fault fault = { guarded(make, record), false };
    if (!fault.code && read)
        fault = Fault{ guarded(read, record), true };
    return fault;
}
