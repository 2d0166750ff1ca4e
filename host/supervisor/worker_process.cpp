/*
 * Starts a worker process and handles its pipes, shared heartbeat, memory figure and end. A Worker
 * begins empty from no_worker, is filled by spawn_worker, and is emptied again by release_worker,
 * after which it can be spawned anew. The control pipe carries one byte for the go to serve, and
 * its closing is the word to stop; the status pipe brings lines back. reap_worker must come before
 * release_worker, which forgets the pid.
 */
#include "supervisor/worker_process.h"
#include "supervisor/lines.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char **environ;

Worker no_worker()
{
    Worker w = Worker();
    // Zero would not do for "none": descriptor 0 is a real one that tell_stop would close, and a
    // signal to group 0 reaches the caller's own group.
    w.pid = -1;
    w.control = w.status = -1;
    return w;
}

bool find_program(std::string &loader, std::string &image)
{
    const char *wine = getenv("WINELOADER");
    Dl_info info;
    // dladdr finds the file that holds this very function, which is the image the workers are to
    // run too.
    if (!wine || !dladdr(reinterpret_cast<void *>(&find_program), &info) || !info.dli_fname)
        return false;
    char *real = realpath(info.dli_fname, NULL);
    if (!real)
        return false;
    loader = wine;
    image = real;
    free(real);
    return true;
}

std::vector<std::string> worker_arguments(const std::string &loader, const std::string &image,
                                          const Options &options,
                                          const std::vector<std::string> &paths)
{
    std::vector<std::string> args = { loader, image, "--worker", "--deadline",
                                      std::to_string(options.deadline) };
    if (!options.socket.empty())
        args.insert(args.end(), { "--agentx", options.socket });
    if (!options.log.empty())
        args.insert(args.end(), { "--log", options.log });
    // The order of these arguments is the order of the worker's list, by which its agents are
    // numbered.
    for (const std::string &path : paths)
        args.insert(args.end(), { "--agent", path });
    return args;
}

/* The heartbeat's mapping and the worker's two pipes: 0, or the error, with
 * what was made closed again. */
static int open_channels(size_t length, Beats *&mapped, int &shared, int control[2], int status[2])
{
    // Stays MAP_FAILED if memfd_create, ftruncate or mmap fails, so one test below covers all
    // three. The new memory reads as zeros.
    void *view = MAP_FAILED;
    int error = 0;
    shared = memfd_create("agenthost-beats", MFD_CLOEXEC);
    if (shared >= 0 && !ftruncate(shared, static_cast<off_t>(length)))
        view = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED, shared, 0);
    if (view == MAP_FAILED || pipe2(control, O_CLOEXEC))
        error = errno;
    /* Non-blocking on the supervisor's end alone: the worker's lines must not be cut. */
    else if (pipe2(status, O_CLOEXEC) || fcntl(status[0], F_SETFL, O_NONBLOCK))
    {
        error = errno;
        close(control[0]);
        close(control[1]);
    }
    if (!error)
    {
        mapped = static_cast<Beats *>(view);
        return 0;
    }
    if (view != MAP_FAILED)
        munmap(view, length);
    if (shared >= 0)
        close(shared);
    return error;
}

/* Stdin the control pipe, and its lines and heartbeat on the descriptors beats.h names. */
int spawn_worker(Worker &w, const std::vector<std::string> &args, size_t agents, DWORD now,
                 int output)
{
    int control[2], status[2], shared;
    w.beats_length = beats_size(agents);
    int failed = open_channels(w.beats_length, w.beats, shared, control, status);
    if (failed)
        return failed;
    // One slot more than there are agents: two agents make three slots.
    w.beats->slots = static_cast<LONG>(agents + 1);

    // posix_spawn takes pointers to writable strings; these copies own them and must stay
    // unchanged until it returns.
    std::vector<std::string> copies = args;
    std::vector<char *> argv;
    for (std::string &arg : copies)
        argv.push_back(&arg[0]);
    argv.push_back(NULL);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The originals are all close-on-exec, while a descriptor made by dup2 is not, so of these
    // channels the worker keeps just the ends put in place here.
    posix_spawn_file_actions_adddup2(&actions, control[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, status[1], worker_status_fd);
    posix_spawn_file_actions_adddup2(&actions, shared, worker_beats_fd);
    if (output >= 0)
    {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    }
    /* A process group of its own, which what its agents start joins: ended together. */
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered by the child's own pid, which is what lets kill take -pid
    // later.
    posix_spawnattr_setpgroup(&attributes, 0);
    failed = posix_spawn(&w.pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The worker's ends are closed here: while the supervisor held a write end of the status pipe,
    // read would never see its end.
    close(control[0]);
    close(status[1]);
    close(shared);
    // Stored before the result is tested, so that release_worker closes them after a failed spawn.
    w.control = control[1];
    w.status = status[0];
    if (failed)
    {
        release_worker(w);
        return failed;
    }
    // Drops an unfinished line that the unit's previous worker may have left.
    w.input.clear();
    watch_afresh(w.seen, agents, now);
    return 0;
}

void read_worker(Worker &w, std::vector<std::string> &lines)
{
    char buffer[4096];
    ssize_t n;
    while (w.status >= 0 && (n = read(w.status, buffer, sizeof(buffer))) != 0)
    {
        if (n < 0)
            return;   /* nothing more for now */
        take_lines(w.input, buffer, static_cast<size_t>(n), lines);
    }
    if (w.status >= 0)
    {
        close(w.status);   /* its end: the worker told all it tells */
        w.status = -1;
    }
}

bool reap_worker(Worker &w, DWORD &code, int &signal)
{
    int status;
    siginfo_t ended = siginfo_t();
    // WNOWAIT leaves the ended worker unreaped, which keeps its pid, and so its group's number,
    // taken until the kill below is done. While the worker still runs, WNOHANG returns success
    // with si_pid 0, which the last test catches.
    if (w.pid < 0 || waitid(P_PID, static_cast<id_t>(w.pid), &ended, WEXITED | WNOHANG | WNOWAIT)
        || ended.si_pid != w.pid)
        return false;
    /* What its agents started ends with it; its group is not yet free for reuse. */
    kill(-w.pid, SIGKILL);
    if (waitpid(w.pid, &status, 0) != w.pid)
        return false;
    /* Wine gives a process that a signal ended the exit code 0. */
    code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 0;
    // Unix keeps the low 8 bits of an exit status: 0xC0000005 would arrive as 5. The handle gives
    // the whole code; if it is not signalled within two seconds, the short one stands.
    if (WIFEXITED(status) && w.process && WaitForSingleObject(w.process, 2000) == WAIT_OBJECT_0)
        GetExitCodeProcess(w.process, &code);
    signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return true;
}

uint64_t resident_bytes(const Worker &w)
{
    char path[32], text[128];
    snprintf(path, sizeof(path), "/proc/%d/statm", static_cast<int>(w.pid));
    int fd = w.pid > 0 ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    // Zero stands for a figure that could not be read, here and below.
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    unsigned long long size, resident;
    if (n <= 0)
        return 0;
    text[n] = 0;
    if (sscanf(text, "%llu %llu", &size, &resident) != 2)
        return 0;
    // statm counts in pages, and its second field is the resident part: 1000 pages of 4096 bytes
    // are 4096000 bytes.
    return static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

bool tell_serve(Worker &w)
{
    // With SIGPIPE ignored by catch_stop_signals, a worker that has already gone makes this false
    // instead of ending the supervisor.
    return write(w.control, "g", 1) == 1;
}

void tell_stop(Worker &w)
{
    // The worker sees the end of its stdin. The -1 makes a second call do nothing, so
    // release_worker can call this whether or not a stop was told.
    if (w.control >= 0)
        close(w.control);
    w.control = -1;
}

void kill_worker(const Worker &w)
{
    if (w.pid > 0)   /* -1 would signal every process the host may signal */
        kill(-w.pid, SIGKILL);
}

void release_worker(Worker &w)
{
    tell_stop(w);
    if (w.status >= 0)
        close(w.status);
    if (w.process)
        CloseHandle(w.process);
    if (w.beats)
        munmap(w.beats, w.beats_length);
    w.status = -1;
    w.process = NULL;
    w.beats = NULL;
    w.pid = -1;
}
