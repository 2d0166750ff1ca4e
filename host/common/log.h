/*
 * The host's log: reports of what went wrong, for whoever runs it, on
 * stderr or at the end of a file. Each line is one write, so that the lines
 * of the supervisor and its workers never mix, and any thread may report.
 */
#ifndef HALVERN_HOST_LOG_H
#define HALVERN_HOST_LOG_H

#include <string>

/* The log's file (empty: stderr); false, and reported on stderr, when it cannot be opened. */
bool log_to(const std::string &file);
/* A line of net-snmp's own log, in the host's words where it has them,
 * else as "agenthost: net-snmp: text"; some are left out. */
void log_line(const char *text);
/* What happened, naming the agent where there is one: "agenthost: what". */
void report(const std::string &what);

#endif
