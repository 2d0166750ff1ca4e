/*
 * A worker process as the supervisor holds it: the process, its stdin (the
 * supervisor's word), its lines, and the heartbeat's mapping.
 */
#ifndef HALVERN_HOST_SUPERVISOR_WORKER_H
#define HALVERN_HOST_SUPERVISOR_WORKER_H

#include "supervisor/watch.h"
#include "common/options.h"

#include <sys/types.h>

#include <string>
#include <vector>

struct Worker
{
    pid_t pid;        /* -1: none */
    HANDLE process;   /* for its exit status, which Unix cuts to 8 bits */
    int control;      /* its stdin */
    int status;       /* its lines */
    Beats *beats;
    size_t beats_length;
    std::string input;   /* a line not yet complete */
    Seen seen;
};

Worker no_worker();
/* Wine's loader and this Winelib module, as the supervisor itself was run. */
bool find_program(std::string &loader, std::string &image);
/* Its command line: the loader, the module, --worker, what it is told, its agents. */
std::vector<std::string> worker_arguments(const std::string &loader, const std::string &image,
                                          const Options &options,
                                          const std::vector<std::string> &paths);
/* Starts it with these arguments and a heartbeat for n agents, its stdout and
 * stderr on output where one is given (else the supervisor's): 0, or the error. */
int spawn_worker(Worker &w, const std::vector<std::string> &args, size_t agents, DWORD now,
                 int output = -1);
/* The lines it told since the last read; its end of them closes the pipe. */
void read_worker(Worker &w, std::vector<std::string> &lines);
/* True once it has ended, with how: its exit status, or the signal that ended it;
 * what is left of its process group is ended. */
bool reap_worker(Worker &w, DWORD &code, int &signal);
/* Its resident memory in bytes, 0 when it cannot be read. */
uint64_t resident_bytes(const Worker &w);
/* The word to serve. */
bool tell_serve(Worker &w);
/* Stdin's end tells it to close its agents and exit. */
void tell_stop(Worker &w);
/* Ends it and its process group: what its agents started. */
void kill_worker(const Worker &w);
/* Closes what the supervisor holds of it, once it has ended or never began. */
void release_worker(Worker &w);

#endif
