/*
 * What one GetNext costs through halvern.dll, against the floor that the
 * agent must pay: the three platform calls it makes (a comparison, a release
 * and a copy of the name), made directly on the same records. Then both
 * again on 1, 2, 4 and 8 threads at once, each thread on records of its own.
 */
#include <windows.h>
#include <snmp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

UINT region_ids[] = { 1, 3, 6, 1, 4, 1, 572931, 1000 };
UINT next_ids[] = { 1, 3, 6, 1, 4, 1, 572931, 1001 };
AsnObjectIdentifier region = { 8, region_ids };
AsnObjectIdentifier region_next = { 8, next_ids };

PFNSNMPEXTENSIONQUERY query;

/* One caller's records: a binding named the region, as the service passes it. */
struct Records
{
    SnmpVarBind binding;
    SnmpVarBindList list;
};

void make_records(Records &r)
{
    r.binding = SnmpVarBind();
    SnmpUtilOidCpy(&r.binding.name, &region);
    r.list.list = &r.binding;
    r.list.len = 1;
}

/*
 * The name holds the region's OID at first and its answer after; both take
 * the same path through the agent: a compare, a release and a copy of 8.
 */
bool agent_calls(Records &r, long n)
{
    AsnInteger32 status, index;
    for (long i = 0; i < n; i++)
        if (!query(SNMP_PDU_GETNEXT, &r.list, &status, &index))
            return false;
    return true;
}

/* The floor: the agent's three platform calls, made directly. */
bool floor_calls(Records &r, long n)
{
    for (long i = 0; i < n; i++)
    {
        SnmpUtilOidNCmp(&r.binding.name, &region, region.idLength);
        SnmpUtilOidFree(&r.binding.name);
        if (!SnmpUtilOidCpy(&r.binding.name, &region_next))
            return false;
        r.binding.value.asnType = ASN_INTEGER;
        r.binding.value.asnValue.number = 23;
    }
    return true;
}

typedef bool (*Loop)(Records &, long);

double now_ns()
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

struct Summary
{
    double median, p25, p75, min, max;
};

Summary summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return { v[n / 2], v[n / 4], v[3 * n / 4], v[0], v[n - 1] };
}

void print_row(const char *name, const Summary &s)
{
    printf("  %-9s median %7.1f  p25 %7.1f  p75 %7.1f  min %7.1f  max %7.1f\n",
           name, s.median, s.p25, s.p75, s.min, s.max);
}

/*
 * Batches of the agent and the floor, taken in turn and in alternating
 * order, so that drift in the machine and the heap's state after the other
 * loop hit both alike. One set of records for both: the heap's layout then
 * favours neither. Gives the median ratio of batches run side by side, so
 * that the machine's slow spells cancel.
 */
double call_cost(int batches, long batch)
{
    static const Loop loops[] = { agent_calls, floor_calls };
    static const char *const names[] = { "agent", "floor" };
    Records records;
    make_records(records);
    std::vector<double> ns[2], ratio;

    for (Loop loop : loops)
        loop(records, batch);   /* warm caches and the heap */
    for (int b = 0; b < batches; b++)
        for (int turn = 0; turn < 2; turn++)
        {
            int which = (b + turn) % 2;
            double t0 = now_ns();
            if (!loops[which](records, batch))
            {
                fprintf(stderr, "callcost: a call failed\n");
                exit(1);
            }
            ns[which].push_back((now_ns() - t0) / static_cast<double>(batch));
        }
    for (int i = 0; i < 2; i++)
        print_row(names[i], summarise(ns[i]));
    for (size_t b = 0; b < ns[0].size(); b++)
        ratio.push_back(ns[0][b] / ns[1][b]);
    Summary r = summarise(ratio);
    printf("  agent/floor median %.3f  p25 %.3f  p75 %.3f\n", r.median, r.p25, r.p75);
    SnmpUtilOidFree(&records.binding.name);
    return r.median;
}

/* The same measurement repeated: a figure must hold from one run to the next. */
void call_cost_runs(int runs, int batches, long batch)
{
    std::vector<double> medians;
    printf("call cost: %d runs of %d batches of %ld calls, ns per call\n", runs, batches, batch);
    for (int run = 1; run <= runs; run++)
    {
        printf(" run %d\n", run);
        medians.push_back(call_cost(batches, batch));
    }
    Summary m = summarise(medians);
    printf("  agent/floor over the runs' medians: median %.3f  min %.3f  max %.3f\n",
           m.median, m.min, m.max);
}

struct Worker
{
    Loop loop;
    HANDLE start;
    volatile LONG *stop;
    Records records;
    long calls;
    bool ok;
};

/* Rounds of calls until told to stop; the count is checked between rounds. */
DWORD WINAPI run_worker(void *arg)
{
    const long round = 1000;
    Worker *w = static_cast<Worker *>(arg);
    WaitForSingleObject(w->start, INFINITE);
    w->ok = true;
    while (!*w->stop && w->ok)
    {
        w->ok = w->loop(w->records, round);
        w->calls += round;
    }
    return 0;
}

/* Calls per second of all threads together over a fixed time. */
double throughput(Loop loop, int threads, DWORD milliseconds)
{
    HANDLE start = CreateEventW(NULL, TRUE, FALSE, NULL);
    volatile LONG stop = 0;
    std::vector<Worker> workers(static_cast<size_t>(threads));
    std::vector<HANDLE> handles;
    for (Worker &w : workers)
    {
        w.loop = loop;
        w.start = start;
        w.stop = &stop;
        w.calls = 0;
        make_records(w.records);
        handles.push_back(CreateThread(NULL, 0, run_worker, &w, 0, NULL));
    }
    Sleep(5);   /* let every thread reach the start line */
    double t0 = now_ns();
    SetEvent(start);
    Sleep(milliseconds);
    InterlockedExchange(&stop, 1);
    WaitForMultipleObjects(static_cast<DWORD>(threads), handles.data(), TRUE, INFINITE);
    double t1 = now_ns();
    double calls = 0;
    for (size_t i = 0; i < handles.size(); i++)
    {
        CloseHandle(handles[i]);
        SnmpUtilOidFree(&workers[i].records.binding.name);
        calls += static_cast<double>(workers[i].calls);
        if (!workers[i].ok)
        {
            fprintf(stderr, "callcost: a call failed\n");
            exit(1);
        }
    }
    CloseHandle(start);
    return calls * 1e9 / (t1 - t0);
}

void scaling(int runs, DWORD milliseconds)
{
    static const int counts[] = { 1, 2, 4, 8 };
    printf("scaling: %d runs of %lu ms each, million calls per second and the ratio of\n"
           "  runs side by side (median, p25-p75). The floor is Wine's heap: its lock\n"
           "  serialises every thread's release and copy, so these measure that lock.\n",
           runs, milliseconds);
    for (int threads : counts)
    {
        std::vector<double> agent_rate, floor_rate, ratio;
        for (int r = 0; r < runs; r++)
        {
            bool agent_first = r % 2 == 0;
            double first = throughput(agent_first ? agent_calls : floor_calls, threads, milliseconds);
            double second = throughput(agent_first ? floor_calls : agent_calls, threads, milliseconds);
            agent_rate.push_back((agent_first ? first : second) / 1e6);
            floor_rate.push_back((agent_first ? second : first) / 1e6);
            ratio.push_back(agent_rate.back() / floor_rate.back());
        }
        Summary a = summarise(agent_rate), f = summarise(floor_rate), q = summarise(ratio);
        printf("  %d thread%s agent %6.2f (%6.2f-%6.2f)  floor %6.2f (%6.2f-%6.2f)"
               "  agent/floor %.3f (%.3f-%.3f)\n",
               threads, threads == 1 ? " " : "s", a.median, a.p25, a.p75,
               f.median, f.p25, f.p75, q.median, q.p25, q.p75);
    }
}

}

int main(int argc, char **argv)
{
    const char *dll = argc > 1 ? argv[1] : "halvern.dll";
    HMODULE module = LoadLibraryA(dll);
    if (!module)
    {
        fprintf(stderr, "callcost: cannot load %s (error %lu)\n", dll, GetLastError());
        return 1;
    }
    query = reinterpret_cast<PFNSNMPEXTENSIONQUERY>(
        reinterpret_cast<void *>(GetProcAddress(module, "SnmpExtensionQuery")));
    if (!query)
    {
        fprintf(stderr, "callcost: %s has no SnmpExtensionQuery\n", dll);
        return 1;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    printf("processors: %lu\n", info.dwNumberOfProcessors);
    call_cost_runs(5, 201, 20000);
    scaling(15, 200);
    return 0;
}
