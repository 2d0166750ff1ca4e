/*
 * Each function casts the untyped record back to its struct and works on its fields, where results
 * stay for the caller; guarded_call runs a region reader only after its call raised nothing.
 */
#include "worker/calls.h"
#include "worker/clock.h"
#include "worker/values.h"

/* Its own DLLs come from beside it, never from the working directory. */
void LoadCall::load(void *c)
{
    LoadCall &call = *static_cast<LoadCall *>(c);
    call.module = LoadLibraryExW(call.path, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
                                                      | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // Means something only when module is null; after a successful load the value is left over.
    call.error = GetLastError();
}

void InitCall::init_first(void *c)
{
    InitCall &call = *static_cast<InitCall *>(c);
    call.result = call.init(clock_reference(), &call.trap_event, &call.region);
}

void InitCall::read_region(void *c)
{
    const InitCall &call = *static_cast<InitCall *>(c);
    // After FALSE the agent may have left region unfilled, so its ids are not followed.
    if (call.result)
        read_ids(call.region);
}

void InitExCall::init_more(void *c)
{
    InitExCall &call = *static_cast<InitExCall *>(c);
    call.result = call.init_ex(&call.region);
}

void InitExCall::read_region(void *c)
{
    const InitExCall &call = *static_cast<InitExCall *>(c);
    if (call.result)
        read_ids(call.region);
}

void CloseCall::close_agent(void *c)
{
    static_cast<CloseCall *>(c)->close();
}

void FreeCall::free_module(void *c)
{
    FreeLibrary(static_cast<FreeCall *>(c)->module);
}
