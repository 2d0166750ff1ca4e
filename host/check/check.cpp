/*
 * Checks agent DLLs and prints a text or JSON report, with a JUnit file on request. check_main
 * reads the files, has check_image examine the bytes, then lets Checker run the agent in worker
 * processes, so that a crash or hang costs only a worker. run_one follows a worker by its lines of
 * text and by the beats it shares, and ends it when it is overdue. After a loss, another worker
 * may take up the stages not yet marked in gone. Checker::prepare must succeed before run_workers.
 */
#include "check/check.h"
#include "check/image.h"
#include "check/probe.h"
#include "check/report.h"
#include "supervisor/stop.h"
#include "supervisor/worker_process.h"
#include "common/log.h"
#include "common/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* A worker that has told nothing for so long, in ms, after the first: lost outside any call. */
DWORD quiet_bound(DWORD deadline)
{
    // For a deadline of 800 ms this gives 6600 ms.
    return 2 * deadline + 5000;
}
/* Wine's start of a worker, before its first line. */
const DWORD start_bound = 60000;
/* A worker that told "done" and has not ended in so long is ended. */
const DWORD end_bound = 2000;
// 268,435,456 bytes, which fits a DWORD, so the size passed to ReadFile below is not cut.
const size_t most_file = 256u << 20;

/* The agent's path as the service takes it, "X:\...": a Unix path is Wine's drive's. */
bool dos_path(const std::string &path, std::string &dos)
{
    if (path.size() > 2 && path[1] == ':')
    {
        dos = path;
        return true;
    }
    // realpath also resolves links and fails for a file that does not exist. Its result comes from
    // malloc and is freed with free, whereas Wine's name comes from the process heap and needs
    // HeapFree.
    char *real = realpath(path.c_str(), NULL);
    if (!real)
        return false;
    WCHAR *name = wine_get_dos_file_name(real);
    free(real);
    if (!name)
        return false;
    dos = utf8_of(name);
    HeapFree(GetProcessHeap(), 0, name);
    return true;
}

bool read_file(const std::string &dos, std::vector<uint8_t> &bytes)
{
    std::vector<WCHAR> wide = wide_of(dos);
    HANDLE file = CreateFileW(wide.data(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    // The sign is tested before the cast, which would turn a negative size into a huge one. The
    // limit is applied before the buffer is allocated.
    bool read = GetFileSizeEx(file, &size) && size.QuadPart >= 0
                && static_cast<ULONGLONG>(size.QuadPart) <= most_file;
    DWORD got = 0;
    if (read)
    {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        read = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, NULL) && got == bytes.size();
    }
    CloseHandle(file);
    return read && GetFileAttributesW(wide.data()) != INVALID_FILE_ATTRIBUTES;
}

// Holds the options by reference, so they must outlive it.
class Checker
{
public:
    explicit Checker(const CheckOptions &options) : options_(options) {}
    bool prepare();
    /* The worker's checks of the agent at dos into findings; false where no worker could run. */
    bool run_workers(const std::string &dos, Findings &findings);

private:
    std::vector<std::string> arguments(const std::string &dos, const std::vector<bool> &gone) const;
    bool run_one(const std::vector<std::string> &args, Findings &findings, std::vector<bool> &gone);

    const CheckOptions &options_;
    std::string loader_, image_;
    int null_ = -1;
};

bool Checker::prepare()
{
    null_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return find_program(loader_, image_) && null_ >= 0;
}

std::vector<std::string> Checker::arguments(const std::string &dos, const std::vector<bool> &gone) const
{
    std::vector<std::string> args = { loader_, image_, "--check-worker", "--deadline",
                                      std::to_string(options_.host.deadline) };
    if (!options_.host.log.empty())
        args.insert(args.end(), { "--log", options_.host.log });
    if (!options_.scope.empty())
    {
        std::string scope;
        append_oid(scope, options_.scope.data(), static_cast<UINT>(options_.scope.size()));
        args.insert(args.end(), { "--region", scope });
    }
    if (options_.sets)
        args.push_back("--sets");
    // Stages already lost or not wanted are named to the worker, so a replacement does not run
    // into the same loss again.
    for (size_t s = 0; s < stage_count; s++)
        if (gone[s])
            args.insert(args.end(), { "--skip", stages[s].name });
    args.insert(args.end(), { "--agent", dos });
    return args;
}

/* "exited with status 0xc0000005": an exception's code in hex, as Windows names them. */
std::string end_text(DWORD code, int signal)
{
    // Codes from 0x80000000 up are printed in hex, so an access violation reads 0xc0000005, while
    // a plain exit code 3 stays "3".
    return signal ? "was ended by signal " + std::to_string(signal)
                  : "exited with status " + (code >= 0x80000000 ? hex_of(code) : std::to_string(code));
}

/* What lost the worker, said of the call under way (entry): the fault it left word of, or its end. */
std::string loss_of(const Beats &b, DWORD code, int signal, int &entry)
{
    // The exit code alone does not prove a fault, so the verdict left in the beats must agree. The
    // entry is checked against both bounds because told_of uses it as an index into entry_names.
    if (code == worker_faulted && b.verdict == static_cast<LONG>(worker_faulted) && b.fault_entry > IDLE
        && b.fault_entry < ENTRIES)
    {
        entry = b.fault_entry;
        return fault_text(b.fault_code, b.unreadable != 0);
    }
    // Without a recorded fault, the call still marked in the first slot is blamed. An empty text
    // tells run_one that the worker ended outside any call.
    entry = entry_of(b.slot[0]);
    return entry != IDLE ? "did not return: the process " + end_text(code, signal) : "";
}

/* "SnmpExtensionQuery, a GetNext of .1.3, raised ...": the call line where it is the entry's, else the entry. */
std::string told_of(int entry, const std::string &call, const std::string &what)
{
    const char *name = entry_names[entry];
    size_t n = strlen(name);
    // The call line already opens with the entry's name here, so the name is not repeated:
    // "SnmpExtensionQuery, a GetNext of .1.3" gets ", " and then what happened, while a bare name
    // gets a space.
    if (!call.compare(0, n, name))
        return call + (call.size() > n && call[n] == ',' ? ", " : " ") + what;
    return std::string(name) + " " + what + (call.empty() ? "" : " (the last call told: " + call + ")");
}

/* One worker, until it is done or lost; true when another may run the checks left. */
bool Checker::run_one(const std::vector<std::string> &args, Findings &findings, std::vector<bool> &gone)
{
    Worker w = no_worker();
    DWORD now = GetTickCount();
    int failed = spawn_worker(w, args, check_threads, now, null_);
    if (failed)
    {
        report("cannot start a check worker: " + std::string(strerror(failed)));
        return false;
    }
    // stage_count stands for "no stage begun", which is how a loss before the first check is told
    // apart below.
    size_t stage = stage_count;
    std::string call, why;
    int entry = IDLE;
    bool done = false, told = false, killed = false;
    DWORD code = 0, since = now;
    int signal = 0;
    std::vector<uint64_t> slots(check_threads + 1, 0);
    /* Every call the agent is asked, Init's too, answers within the deadline the check is given. */
    const Deadlines deadlines = { options_.host.deadline, options_.host.deadline };
    // A copy, so that the shared limits stay as they are.
    Limits checking = limits;
    checking.backstop = 0;
    for (;;)
    {
        now = GetTickCount();
        std::vector<std::string> lines;
        read_worker(w, lines);
        // The pipe is read once more after the worker's end, or lines written between the first
        // read and that end would be lost, a final "done" among them.
        bool ended = reap_worker(w, code, signal);
        if (ended)
            read_worker(w, lines);
        for (const std::string &line : lines)
        {
            Finding finding;
            told = true;
            since = now;
            // The worker tells its own Windows process id, from which a handle for waiting and
            // querying is opened here.
            if (!line.compare(0, 4, "pid "))
                w.process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                        static_cast<DWORD>(strtoul(line.c_str() + 4, NULL, 10)));
            else if (!line.compare(0, 6, "begin "))
                stage = stage_named(line.substr(6));
            else if (!line.compare(0, 5, "call "))
                call = line.substr(5);
            else if (parse_finding(line, finding))
                findings.add(finding);
            else if (line == "done")
                done = true;
        }
        if (ended)
            break;
        // A changed slot is a sign of life as much as a line is, so a long stage that keeps making
        // calls is not taken for a quiet worker.
        for (size_t s = 0; s < slots.size(); s++)
            if (w.beats->slot[s] != slots[s])
            {
                slots[s] = w.beats->slot[s];
                since = now;
            }
        Look l = look(w.seen, *w.beats, check_threads, CALLS, now, deadlines, checking);
        // After "done" or a kill no new reason is set, so the first one found is the one reported.
        if (!killed && !done && l.sight == OVERDUE)
        {
            entry = l.entry;
            // now - since is unsigned and stays right when the tick count wraps: since 0xFFFFFF00
            // and now 0x100 give 512 ms.
            why = told_of(entry, call, "did not return within " + std::to_string(options_.host.deadline) + " ms");
        }
        else if (!killed && !done && now - since > (told ? quiet_bound(options_.host.deadline) : start_bound))
            why = told ? "the worker went on with no call into the agent, and told nothing, for "
                             + std::to_string(now - since) + " ms (the last call told: " + call + ")"
                       : "the worker told nothing for " + std::to_string(now - since) + " ms after its start";
        // A worker that is done but lingers is ended too, with why left empty as nothing was lost.
        // The loop then goes on until reap_worker sees the end.
        if (!killed && (!why.empty() || (done && now - since > end_bound)))
        {
            kill_worker(w);
            killed = true;
        }
        // Wakes when the worker's status descriptor has something, or after a tick, so that
        // deadlines are checked even when the worker is silent.
        wait_for(std::vector<int>(1, w.status), limits.tick);
    }
    if (!killed)
    {
        // The beats must be read before release_worker below.
        std::string what = loss_of(*w.beats, code, signal, entry);
        why = !what.empty() ? told_of(entry, call, what)
                            : "the worker " + end_text(code, signal) + " outside any call into the agent (the last"
                                  " call told: " + call + ")";
    }
    release_worker(w);
    if (done)
        return false;
    // No stage can be blamed and another worker would start the same way, so every stage is marked
    // gone and no further one is run.
    if (!told || stage == stage_count)
    {
        report("a check worker was lost before it began: " + why);
        gone.assign(stage_count, true);
        return false;
    }
    return worker_lost(findings, stage, entry, why, gone);
}

bool Checker::run_workers(const std::string &dos, Findings &findings)
{
    std::vector<bool> gone(stage_count, false);
    // Without --sets the stage counts as gone from the start, so the first worker is already told
    // to skip it.
    gone[stage_named("sets")] = !options_.sets;
    // The arguments are built anew for each worker, as gone may have grown with the last loss.
    while (run_one(arguments(dos, gone), findings, gone))
        ;
    return findings.has("start.load");
}

}

int check_main(const CheckOptions &options)
{
    // Every file is read before the first worker starts, so a mistyped path ends the run at once
    // with status 2.
    std::vector<std::string> dos(options.host.paths.size());
    std::vector<std::vector<uint8_t>> files(dos.size());
    for (size_t i = 0; i < dos.size(); i++)
        if (!dos_path(options.host.paths[i], dos[i]) || !read_file(dos[i], files[i]))
        {
            report(options.host.paths[i] + ": no such file, or it cannot be read");
            return 2;
        }
    Checker checker(options);
    if (!checker.prepare())
    {
        report("cannot find its own program to start check workers with");
        return 2;
    }
    std::vector<AgentReport> reports;
    int status = 0;
    for (size_t i = 0; i < dos.size(); i++)
    {
        Findings findings;
        check_image(files[i], findings);
        if (!checker.run_workers(dos[i], findings))
            return 2;
        if (!options.sets)
            findings.add("sets", SKIP, "no Set is made without --sets: a Set changes the agent's state");
        findings.add("faults", PASS, "no call raised an exception, hung, or handed back a pointer that cannot be read");
        findings.skip_rest("not run: the agent did not start");
        reports.push_back(AgentReport{ options.host.paths[i], findings.in_order() });
        // Or-ing keeps the bits of an earlier agent's failure when a later agent passes.
        status |= findings.status();
    }
    std::string out = options.json ? json_report(reports) : text_report(reports);
    fwrite(out.data(), 1, out.size(), stdout);
    if (!options.junit.empty())
    {
        std::string xml = junit_report(reports);
        FILE *f = fopen(options.junit.c_str(), "w");
        // fclose writes out what is still buffered, so a full disk may show only there; its
        // failure counts like a short write.
        bool written = f && fwrite(xml.data(), 1, xml.size(), f) == xml.size();
        if (!f || fclose(f) || !written)
        {
            report("cannot write the JUnit report " + options.junit + ": " + strerror(errno));
            return 2;
        }
    }
    // Output that could not be written gives 2 whatever the findings were, since the printed
    // report may be incomplete.
    return fflush(stdout) ? 2 : status;
}
