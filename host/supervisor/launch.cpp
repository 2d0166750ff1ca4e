/* A worker's start, the lines it sends while it loads its agents, and its end. */
#include "supervisor/units.h"
#include "common/log.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char **environ;

/* Its own program, run as it was: Wine's loader and this Winelib module. */
bool Supervisor::find_program()
{
    const char *loader = getenv("WINELOADER");
    Dl_info info;
    if (!loader || !dladdr(reinterpret_cast<void *>(&new_unit), &info) || !info.dli_fname)
        return false;
    char *real = realpath(info.dli_fname, NULL);
    if (!real)
        return false;
    loader_ = loader;
    image_ = real;
    free(real);
    return true;
}

Unit new_unit(const std::vector<size_t> &members, DWORD at)
{
    Unit u = Unit();
    u.members = members;
    u.state = DOWN;
    u.restart_at = at;
    u.pid = -1;
    u.control = u.status = -1;
    return u;
}

std::vector<size_t> live_of(const std::vector<Member> &members, const std::vector<size_t> &list)
{
    std::vector<size_t> live_ones;
    for (size_t m : list)
        if (live(members[m]))
            live_ones.push_back(m);
    return live_ones;
}

/* The heartbeat's mapping and the worker's two pipes: 0, or the error, with
 * what was made closed again. */
static int open_channels(size_t length, Beats *&mapped, int &shared, int control[2], int status[2])
{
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

/* Tried again after the longest back-off. */
static void not_started(Unit &u, int error, DWORD now)
{
    report("cannot start a worker: " + std::string(strerror(error)));
    u.restart_at = now + last_back_off;
}

/* Wine's loader, this module, and what the worker is told. */
std::vector<std::string> Supervisor::arguments(const Unit &u) const
{
    std::vector<std::string> args = { loader_, image_, "--worker", "--deadline",
                                      std::to_string(options_.deadline) };
    if (!options_.socket.empty())
        args.insert(args.end(), { "--agentx", options_.socket });
    if (!options_.log.empty())
        args.insert(args.end(), { "--log", options_.log });
    for (size_t m : u.running)
        args.insert(args.end(), { "--agent", members_[m].path });
    return args;
}

/* The worker, with its agents on its command line, stdin the control pipe,
 * and its lines and heartbeat on the descriptors beats.h names. */
void Supervisor::start(Unit &u)
{
    u.running = live_of(members_, u.members);
    if (u.running.empty())
    {
        u.state = GONE;
        return;
    }
    int control[2], status[2], shared;
    u.beats_length = beats_size(u.running.size());
    int failed = open_channels(u.beats_length, u.beats, shared, control, status);
    if (failed)
    {
        not_started(u, failed, now_);
        return;
    }
    u.beats->slots = static_cast<LONG>(u.running.size() + 1);

    std::vector<std::string> args = arguments(u);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(NULL);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, control[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, status[1], worker_status_fd);
    posix_spawn_file_actions_adddup2(&actions, shared, worker_beats_fd);
    failed = posix_spawn(&u.pid, loader_.c_str(), &actions, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(control[0]);
    close(status[1]);
    close(shared);
    u.control = control[1];
    u.status = status[0];
    if (failed)
    {
        release(u);
        not_started(u, failed, now_);
        return;
    }
    u.state = STARTING;
    u.since = now_;
    u.seen.assign(u.running.size() + 1, 0);
    u.seen_at.assign(u.running.size() + 1, now_);
    u.input.clear();
}

void Supervisor::release(Unit &u)
{
    if (u.control >= 0)
        close(u.control);
    if (u.status >= 0)
        close(u.status);
    if (u.process)
        CloseHandle(u.process);
    if (u.beats)
        munmap(u.beats, u.beats_length);
    u.control = u.status = -1;
    u.process = NULL;
    u.beats = NULL;
    u.pid = -1;
}

void Supervisor::read_lines(Unit &u)
{
    char buffer[4096];
    ssize_t n;
    while (u.status >= 0 && (n = read(u.status, buffer, sizeof(buffer))) != 0)
    {
        if (n < 0)
            return;   /* nothing more for now */
        u.input.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = u.input.find('\n')) != std::string::npos)
        {
            std::string line = u.input.substr(0, end);
            u.input.erase(0, end + 1);
            take_line(u, line);
        }
    }
    if (u.status >= 0)
    {
        close(u.status);   /* its end: the worker told all it tells */
        u.status = -1;
    }
}

/* "pid N", "agent I OID...", "lost I", "ready". */
void Supervisor::take_line(Unit &u, const std::string &line)
{
    size_t space = line.find(' ');
    std::string word = line.substr(0, space);
    char *end = NULL;
    unsigned long number = space == std::string::npos ? 0 : strtoul(line.c_str() + space + 1, &end, 10);
    if (word == "pid")
        u.process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                static_cast<DWORD>(number));
    else if ((word == "agent" || word == "lost") && end && number < u.running.size())
    {
        Member &m = members_[u.running[number]];
        m.lost = word == "lost";
        m.known = true;
        m.regions.clear();
        for (const char *p = end; *p == ' ';)
        {
            const char *next = strchr(p + 1, ' ');
            size_t length = next ? static_cast<size_t>(next - p - 1) : strlen(p + 1);
            Oid oid;
            if (parse_oid(p + 1, length, oid))
                m.regions.push_back(oid);
            p = next ? next : p + 1 + length;
        }
    }
    else if (word == "ready" && u.state == STARTING)
    {
        bool any = false;
        for (size_t m : u.running)
            any = any || live(members_[m]);
        u.state = any ? READY : CLOSING;   /* with nothing to serve it ends by itself */
    }
}

/* Stdin's end tells the worker to close its agents and exit. */
void Supervisor::close_worker(Unit &u)
{
    if (u.state == DOWN)
    {
        u.state = GONE;
        return;
    }
    if (u.control >= 0)
        close(u.control);
    u.control = -1;
    if (u.state != KILLED && alive(u.state))
        u.state = CLOSING;
    u.since = now_;
}
