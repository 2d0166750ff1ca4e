/*
 * The test agent's faults of the whole process, each one row of the table
 * below: HALVERN_TESTAGENT_MODE names it, and it strikes in DllMain, Init or
 * Query. "query-slow" answers each query right after 700 ms, and
 * "regions-slow" does so with 62 more regions, all empty (3002 to 3063),
 * through which a GetNext past 2000 walks; "sometimes-slow" answers every
 * 80th query after 25 ms, more than a hundredth of the calls and more than
 * a tenth of a 200 ms deadline, so that their p99 is slow. A fault marked once strikes in
 * the first process alone: it leaves a file of the mode's name in the folder
 * HALVERN_TESTAGENT_MARKS names, and where the file is found the agent is
 * the normal one. Each fault of a call and each hang writes a line ("fault",
 * "hang") to the agent's log (HALVERN_TESTAGENT_LOG) as it strikes.
 */
#include "faults.h"
#include "logline.h"
#include "mode.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>

namespace {

void met(const char *what)
{
    append_log_line(what, strlen(what));
}

void hang()
{
    met("hang");
    Sleep(INFINITE);
}

void slow()
{
    Sleep(700);
}

void sometimes_slow()
{
    static volatile LONG calls;
    if (!(InterlockedIncrement(&calls) % 80))
        Sleep(25);
}

void fault()
{
    met("fault");
    *static_cast<volatile UINT *>(NULL) = 1;
}

void exit_0()
{
    ExitProcess(0);
}

void exit_3()
{
    ExitProcess(3);
}

DWORD WINAPI faulting(void *)
{
    fault();
    return 0;
}

/* On a thread of its own, which no guard around the call reaches. */
void fault_elsewhere()
{
    HANDLE thread = CreateThread(NULL, 0, faulting, NULL, 0, NULL);
    if (!thread)
        return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

/* The thread that calls Query. */
void end_own_thread()
{
    TerminateThread(GetCurrentThread(), 0);
}

/* Every other thread of the process that the toolhelp API lists, then the query is answered. */
void end_other_threads()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()
            || entry.th32ThreadID == GetCurrentThreadId())
            continue;
        HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, entry.th32ThreadID);
        if (thread)
        {
            TerminateThread(thread, 0);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
}

/* A page a frame; the sum after the call keeps each a call of its own. */
UINT recurse(UINT depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return depth ? recurse(depth - 1) + frame[0] : 0;
}

void overflow()
{
    recurse(0xffffffffu);
}

DWORD WINAPI idle(void *)
{
    return 0;
}

/* So that a thread starts once the agent is loaded, and DllMain meets its attach. */
void start_thread()
{
    HANDLE thread = CreateThread(NULL, 0, idle, NULL, 0, NULL);
    if (thread)
        CloseHandle(thread);
}

struct Fault
{
    const char *mode;
    FaultPlace place;
    void (*strike)();
    bool once;
};

const Fault faults[] = {
    { "init-faults", INIT, fault, false },
    { "init-exits", INIT, exit_0, false },
    { "query-faults", QUERY, fault, false },
    { "query-hangs", QUERY, hang, false },
    { "query-slow", QUERY, slow, false },
    { "regions-slow", QUERY, slow, false },
    { "sometimes-slow", QUERY, sometimes_slow, false },
    { "query-exits", QUERY, exit_0, false },
    { "query-exits-3", QUERY, exit_3, false },
    { "thread-faults", QUERY, fault_elsewhere, false },
    { "ends-own-thread", QUERY, end_own_thread, false },
    { "ends-other-threads", QUERY, end_other_threads, false },
    { "query-overflows", QUERY, overflow, false },
    { "loading-hangs", LOADING, hang, false },
    { "thread-start-hangs", INIT, start_thread, false },
    { "thread-start-hangs", THREAD_STARTING, hang, false },
    { "faults-once", QUERY, fault, true },
    { "hangs-once", QUERY, hang, true },
};

bool is_mode(const char *mode)
{
    return mode_among(&mode, 0, 0) == 0;
}

/* True the first time it is asked for the mode, in any process: the mark is made then. */
bool first_time(const char *mode)
{
    char folder[MAX_PATH], path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("HALVERN_TESTAGENT_MARKS", folder, sizeof(folder));
    if (!n || n >= sizeof(folder)
        || snprintf(path, sizeof(path), "%s\\%s", folder, mode) >= static_cast<int>(sizeof(path)))
        return false;
    HANDLE mark = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              NULL);
    if (mark == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(mark);
    return true;
}

}

void strike(FaultPlace place)
{
    for (const Fault &f : faults)
        if (f.place == place && is_mode(f.mode) && (!f.once || first_time(f.mode)))
            f.strike();
}

bool slow_region(LONG call, AsnObjectIdentifier *region)
{
    static UINT ids[] = { 1, 3, 6, 1, 4, 1, 572931, 0 };
    if (call < 2 || call > 63 || !is_mode("regions-slow"))
        return false;
    ids[ARRAYSIZE(ids) - 1] = static_cast<UINT>(3000 + call);
    *region = { ARRAYSIZE(ids), ids };
    return true;
}
