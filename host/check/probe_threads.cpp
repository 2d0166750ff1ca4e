/* A check worker's threads.agree: the walks again on check_threads threads at once, against the walk of one. */
#include "check/probe.h"
#include "check/probing.h"
#include "worker/containment.h"
#include "common/text.h"

static const size_t thread_objects = 200;   /* each thread's walk of a region, at most */

struct Walker
{
    Probe *probe;
    size_t slot;
    std::vector<Walk> walks;
};

static DWORD WINAPI walk_on_thread(void *w)
{
    static_cast<Walker *>(w)->probe->walk_again(*static_cast<Walker *>(w));
    return 0;
}

/* What the walk found as its object k + 1: the object, or why it has none. */
static std::string found_at(const Walk &w, size_t k)
{
    if (k < w.objects.size())
        return name_text(w.objects[k].name) + " of type " + type_text(w.objects[k].type);
    return w.broken ? "no object (" + w.why + ")" : "its end";
}

void Probe::walk_again(Walker &walker)
{
    for (const Walk &w : walks_)
        walker.walks.push_back(walk_region(w.region, walker.slot, thread_objects, false));
}

/* The walks again on check_threads threads at once, each as far as thread_objects objects a region. */
void Probe::threads()
{
    tell_checker("begin threads");
    tell_checker("call " + std::string(entry_names[agents_.agent(0).query_ex ? QUERY_EX : QUERY]) + ", in walks on "
         + std::to_string(check_threads) + " threads at once");
    std::vector<Walker> walkers(check_threads);
    std::vector<HANDLE> running;
    DWORD error = 0;
    for (size_t t = 0; t < check_threads && running.size() == t; t++)
    {
        walkers[t] = Walker{ this, t + 1, {} };
        HANDLE thread = CreateThread(NULL, 0, walk_on_thread, &walkers[t], 0, NULL);
        if (thread)
            running.push_back(thread);
        else
            error = GetLastError();
    }
    /* Those started walk on walkers: they are joined before it goes. */
    if (!running.empty())
        WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, INFINITE);
    for (HANDLE thread : running)
        CloseHandle(thread);
    agents_.containment().end_if_faulted();
    if (running.size() < check_threads)
        return note_finding("threads.agree", SKIP, "not run: cannot start a thread (" + error_text(error) + ")");
    for (const Walker &walker : walkers)
        for (size_t r = 0; r < walks_.size(); r++)
        {
            const Walk &one = walks_[r], &many = walker.walks[r];
            size_t k = 0;
            while (k < one.objects.size() && k < many.objects.size() && one.objects[k].name == many.objects[k].name
                   && one.objects[k].type == many.objects[k].type)
                k++;
            std::string on = "on " + std::to_string(check_threads) + " threads at once, a walk of " + name_text(one.start);
            /* Where one thread alone came to the end, the threads must too. */
            bool longer = k == one.objects.size() && k < many.objects.size();
            if (k < std::min(one.objects.size(), thread_objects) || longer)
                return note_finding("threads.agree", FAIL, on + " found " + found_at(many, k) + " as its object "
                                    + std::to_string(k + 1) + ", where one thread alone found " + found_at(one, k));
            if (many.broken && (!one.broken || many.why != one.why))
                return note_finding("threads.agree", FAIL, on + ": " + many.why + "; one thread alone met no such answer");
        }
    note_finding("threads.agree", PASS, std::to_string(check_threads) + " threads walking at once found what one thread"
                                 " found, with no fault");
}
