/*
 * The supervisor's picture of its agents and the workers that serve them,
 * shared by the files that each do one of its jobs: starting a worker, reading
 * its lines and telling it to stop (launch.cpp), watching its heartbeat and
 * exit (watch.cpp), grouping agents whose regions overlap (groups.cpp), and
 * the loop (supervisor.cpp).
 */
#ifndef HALVERN_HOST_UNITS_H
#define HALVERN_HOST_UNITS_H

#include "common/beats.h"
#include "common/oid.h"
#include "common/options.h"

#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

const DWORD first_back_off = 1000, last_back_off = 30000;

/* An agent as the supervisor knows it. */
struct Member
{
    std::string path;
    std::vector<Oid> regions;
    bool known;      /* its regions were told */
    bool lost;       /* it could not be loaded or started: not tried again */
    bool disabled;   /* it failed too often */
    std::deque<DWORD> failures;
};

enum State
{
    DOWN,       /* to be started at restart_at */
    STARTING,   /* loading its agents */
    READY,      /* its regions told, waiting for the word to serve */
    SERVING,
    CLOSING,    /* told to stop: its exit is expected */
    KILLED,     /* ended by the supervisor, to be started again */
    GONE        /* not to be started again */
};

/* A worker and the agents it serves, in load order. */
struct Unit
{
    std::vector<size_t> members;
    std::vector<size_t> running;   /* the worker's list, as it was started */
    State state;
    bool retired;                  /* its agents went to another worker: never started again */
    DWORD restart_at, since;
    pid_t pid;
    HANDLE process;                /* for its exit status, which Unix cuts to 8 bits */
    int control, status;           /* pipes: its stdin, and its lines */
    Beats *beats;
    size_t beats_length;
    std::string input;
    std::vector<uint64_t> seen;    /* each slot as last seen, and since when */
    std::vector<DWORD> seen_at;
    uint64_t loop_seen;
    DWORD loop_at;
};

inline bool live(const Member &m)
{
    return !m.lost && !m.disabled;
}

inline bool alive(State s)
{
    return s != DOWN && s != GONE;
}

Unit new_unit(const std::vector<size_t> &members, DWORD at);
/* Those of the agents listed that are still to be served. */
std::vector<size_t> live_of(const std::vector<Member> &members, const std::vector<size_t> &list);

class Supervisor
{
public:
    explicit Supervisor(const Options &options) : options_(options) {}
    int run();

private:
    /* launch.cpp */
    bool find_program();
    std::vector<std::string> arguments(const Unit &u) const;
    void start(Unit &u);
    void release(Unit &u);
    void read_lines(Unit &u);
    void take_line(Unit &u, const std::string &line);
    void close_worker(Unit &u);
    /* watch.cpp */
    void check_exit(Unit &u);
    void ended(Unit &u, DWORD code, int signal);
    void fail(Unit &u, const std::vector<size_t> &named, const std::string &what);
    void kill_worker(Unit &u);
    void check_beats(Unit &u);
    /* groups.cpp */
    void let_serve();
    bool startable(const Unit &u) const;
    /* supervisor.cpp */
    void stop_all();
    void wait(DWORD milliseconds);

    const Options &options_;
    std::string loader_, image_;
    std::vector<Member> members_;
    std::vector<Unit> units_;
    bool stopping_ = false;
    DWORD now_ = 0;
};

#endif
