/*
 * What a worker tells its supervisor while it loads its agents, a line at a
 * time: "pid N", "agent I OID..." (agent I of its list loaded, with its
 * regions), "lost I" (agent I could not be loaded or started), "ready".
 */
#ifndef HALVERN_HOST_SUPERVISOR_LINES_H
#define HALVERN_HOST_SUPERVISOR_LINES_H

#include "common/oid.h"

#include <string>
#include <vector>

enum LineWord { PID_LINE, AGENT_LINE, LOST_LINE, READY_LINE };

struct Line
{
    LineWord word;
    DWORD number;   /* the pid, or the agent's place in the worker's list */
    std::vector<Oid> regions;
};

/* Adds what was read to input, and moves the lines it completes to lines. */
void take_lines(std::string &input, const char *data, size_t length,
                std::vector<std::string> &lines);
/* False for a line that is none of these; a region that is no OID is left out. */
bool parse_line(const std::string &text, Line &line);

#endif
