/*
 * The records of an agent's start and end, for Agents::call: the entry
 * point, what goes in and what comes back, and the functions that make the
 * call and read what it handed back under the guard.
 */
#ifndef HALVERN_HOST_CALLS_H
#define HALVERN_HOST_CALLS_H

#include <windows.h>
#include <snmp.h>

/* LoadLibrary, which runs the DLL's DllMain; error is GetLastError's, taken at once. */
struct LoadCall
{
    const WCHAR *path;
    HMODULE module;
    DWORD error;
    static void load(void *call);
};

struct InitCall
{
    PFNSNMPEXTENSIONINIT init;
    HANDLE trap_event;
    AsnObjectIdentifier region;
    BOOL result;
    static void init_first(void *call);
    static void read_region(void *call);
};

struct InitExCall
{
    PFNSNMPEXTENSIONINITEX init_ex;
    AsnObjectIdentifier region;
    BOOL result;
    static void init_more(void *call);
    static void read_region(void *call);
};

struct CloseCall
{
    PFNSNMPEXTENSIONCLOSE close;
    static void close_agent(void *call);
};

/* FreeLibrary, which runs the DLL's DllMain: it may wait for threads of its own. */
struct FreeCall
{
    HMODULE module;
    static void free_module(void *call);
};

#endif
