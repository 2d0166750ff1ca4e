/* A check worker's load: GetNext after GetNext through the service's dispatch, for memory and time. */
#include "check/probing.h"
#include "worker/dispatch.h"

namespace {

const size_t load_calls = 10000, warm_up_calls = 200;
/* Growth of what the agent holds over load_calls that counts as a leak: 4 bytes a call. */
const size_t leak_bytes = 4 * load_calls;

/* The bytes in use on the process's heaps, where SnmpUtilMemAlloc and the C run times allocate. */
SIZE_T heap_bytes()
{
    HANDLE heaps[256];
    DWORD n = GetProcessHeaps(ARRAYSIZE(heaps), heaps);
    SIZE_T total = 0;
    for (DWORD i = 0; i < n && i < ARRAYSIZE(heaps); i++)
    {
        if (!HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

}

/* load_calls GetNexts through the service's dispatch: what the agent holds before and after, and each call's time. */
void Probe::check_load()
{
    tell_checker("begin load");
    /* The Gets, lists and refusals since the walk may have met such an answer. */
    note_not_freeable();
    if (!not_freeable_.empty())
        return note_finding("time", SKIP, "not measured: the service could not free what the agent hands back (see memory)");
    std::vector<Asked> asks;
    for (const Walk &w : walks_)
    {
        const std::vector<Region> &regions = agents_.regions();
        size_t r = 0;
        while (r < regions.size() && regions[r].oid != w.region)
            r++;
        if (r == regions.size())
            continue;
        asks.push_back(Asked{ r, name_of(w.start), true });
        for (size_t i = 0; i < w.objects.size() && asks.size() < most_gets; i++)
            asks.push_back(Asked{ r, name_of(w.objects[i].name), false });
    }
    if (asks.empty())
    {
        note_finding("memory", SKIP, "not measured: no region to ask");
        return note_finding("time", SKIP, "not measured: no region to ask");
    }
    tell_checker("call " + std::string(entry_names[agents_.agent(0).query_ex ? QUERY_EX : QUERY]) + ", in "
         + std::to_string(load_calls) + " GetNext requests through the service's dispatch");
    Dispatch dispatch(agents_);
    size_t index;
    std::vector<double> took(load_calls);
    SIZE_T before = 0;
    for (size_t i = 0; i < warm_up_calls + load_calls; i++)
    {
        if (i == warm_up_calls)
            before = heap_bytes();
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        dispatch.run(SNMP_PDU_GETNEXT, &asks[i % asks.size()], 1, index);
        QueryPerformanceCounter(&t1);
        dispatch.release();
        if (i >= warm_up_calls)
            took[i - warm_up_calls] = milliseconds(t0, t1);
    }
    SIZE_T after = heap_bytes();
    std::string calls = " over " + std::to_string(load_calls) + " GetNext calls";
    std::string bytes = " (" + std::to_string(before) + " bytes before, " + std::to_string(after) + " after)";
    if (after > before + leak_bytes)
        note_finding("memory", FAIL, "what the agent holds grew by " + std::to_string(after - before) + " bytes" + calls
                              + bytes + ": about " + std::to_string((after - before) / load_calls)
                              + " bytes a call are never freed");
    else
        note_finding("memory", PASS, "what the agent holds changed by "
                              + (after >= before ? std::to_string(after - before) : "-" + std::to_string(before - after))
                              + " bytes" + calls + bytes + ", and every answer could be freed as the service frees it");
    std::sort(took.begin(), took.end());
    double p50 = took[load_calls / 2], p99 = took[load_calls * 99 / 100], deadline = options_.host.deadline;
    std::string figures = "p50 " + ms_text(p50) + ", p99 " + ms_text(p99) + calls + " (the deadline "
                          + std::to_string(options_.host.deadline) + " ms)";
    if (p99 > deadline)
        note_finding("time", FAIL, figures + ": past the deadline, the host ends the agent's worker");
    else if (p99 > deadline / 10)
        note_finding("time", WARN, figures + ": more than a tenth of the deadline");
    else
        note_finding("time", PASS, figures);
}
