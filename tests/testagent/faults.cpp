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
 *
 * Faults outside the calls: "unload-hangs" starts a thread of its own in
 * Init, returns FALSE, and at its unload waits for that thread, which never
 * ends; "enclosing-unload-hangs" does so at its unload with Init's region
 * 1.3.6.1.4.1.572931, which encloses halvern's. "init-slow" takes 8 s over
 * Init. "thread-crashes-later" holds 1.3.6.1.4.1 (halvern's too) and its own
 * thread crashes 2 s after Init, in msvcrt's memset, in the first process
 * alone. "memory-grows" takes 64 MB more each 100
 * ms on a thread of its own. "child-then-faults" starts a child process
 * (rundll32 running its Linger, which marks its start and never returns) in
 * Init and faults in each query.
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

HANDLE own_thread;

DWORD WINAPI forever(void *)
{
    Sleep(INFINITE);
    return 0;
}

void start_own_thread()
{
    own_thread = CreateThread(NULL, 0, forever, NULL, 0, NULL);
}

/* At the unload, DllMain waits for its own thread, as some agents do. */
void wait_for_own_thread()
{
    if (own_thread)
        WaitForSingleObject(own_thread, INFINITE);
}

void init_slowly()
{
    Sleep(8000);
}

bool first_time(const char *mode);

/* A fault in a DLL the agent calls, not in its own code. */
void fault_in_runtime()
{
    typedef void *(__cdecl *Fill)(void *, int, size_t);
    Fill fill = reinterpret_cast<Fill>(
        reinterpret_cast<void *>(GetProcAddress(LoadLibraryA("msvcrt.dll"), "memset")));
    if (fill)
        fill(NULL, 0, 16);
    fault();
}

/* The first worker's thread faults, in the runtime's code; the later ones' are well. */
DWORD WINAPI crash_later(void *)
{
    Sleep(2000);
    if (first_time("thread-crashes-later"))
        fault_in_runtime();
    return 0;
}

void start_crashing_thread()
{
    HANDLE thread = CreateThread(NULL, 0, crash_later, NULL, 0, NULL);
    if (thread)
        CloseHandle(thread);
}

DWORD WINAPI grow(void *)
{
    const SIZE_T chunk = 64u << 20;
    for (;;)
    {
        void *p = VirtualAlloc(NULL, chunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (p)
            memset(p, 1, chunk);   /* touched, so that it is resident */
        Sleep(100);
    }
}

void start_growing()
{
    HANDLE thread = CreateThread(NULL, 0, grow, NULL, 0, NULL);
    if (thread)
        CloseHandle(thread);
}

/*
 * rundll32 "this DLL",Linger EVENT: a child process that outlives its Init,
 * which waits until the child runs (10 s at most), so that the child is
 * there by the first query.
 */
void start_child()
{
    HMODULE self;
    WCHAR path[MAX_PATH], line[2 * MAX_PATH + 64];
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
                                | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&start_child), &self)
        || !GetModuleFileNameW(self, path, MAX_PATH))
        return;
    char name[48];
    snprintf(name, sizeof(name), "halvern-linger-%lu", GetCurrentProcessId());
    HANDLE running = CreateEventA(NULL, TRUE, FALSE, name);
    swprintf(line, ARRAYSIZE(line), L"rundll32.exe \"%ls\",Linger %hs", path, name);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    if (running && CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
    {
        WaitForSingleObject(running, 10000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (running)
        CloseHandle(running);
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
    { "unload-hangs", INIT, start_own_thread, false },
    { "unload-hangs", UNLOADING, wait_for_own_thread, false },
    { "enclosing-unload-hangs", INIT, start_own_thread, false },
    { "enclosing-unload-hangs", UNLOADING, wait_for_own_thread, false },
    { "init-slow", INIT, init_slowly, false },
    { "thread-crashes-later", INIT, start_crashing_thread, false },
    { "memory-grows", INIT, start_growing, false },
    { "child-then-faults", INIT, start_child, false },
    { "child-then-faults", QUERY, fault, false },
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

bool init_refused()
{
    return is_mode("unload-hangs");
}

bool enclosing_region(AsnObjectIdentifier *region)
{
    static UINT maker[] = { 1, 3, 6, 1, 4, 1, 572931 }, enterprises[] = { 1, 3, 6, 1, 4, 1 };
    if (is_mode("enclosing-unload-hangs"))
        *region = { ARRAYSIZE(maker), maker };
    else if (is_mode("thread-crashes-later"))
        *region = { ARRAYSIZE(enterprises), enterprises };
    else
        return false;
    return true;
}

/* Leaves a mark of its own, so that a test knows how many were started, and tells its parent it runs. */
extern "C" void CALLBACK Linger(HWND, HINSTANCE, LPSTR event, int)
{
    char mark[32];
    snprintf(mark, sizeof(mark), "linger-%lu", GetCurrentProcessId());
    first_time(mark);
    HANDLE running = OpenEventA(EVENT_MODIFY_STATE, FALSE, event);
    if (running)
        SetEvent(running);
    Sleep(INFINITE);
}
