/*
 * The one guard around agent code: a call and the read of what it handed
 * back, each under Wine's exception handler, so that an exception raised
 * there (an access violation, or any other) comes back as its code.
 */
#ifndef HALVERN_HOST_GUARD_H
#define HALVERN_HOST_GUARD_H

#include <windows.h>

/* What the guard saw: code 0 when nothing was raised. */
struct Fault
{
    DWORD code;
    bool unreadable;   /* raised reading what the call handed back, not in the call */
};

/*
 * make(record), the call, then read(record), which reads every byte the host
 * will go on to read of what the call handed back. A call record is a
 * struct of the caller's, on its stack: the entry point, what goes in and
 * what comes back.
 */
Fault guarded_call(void (*make)(void *record), void (*read)(void *record), void *record);

#endif
