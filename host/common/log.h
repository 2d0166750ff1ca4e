/* The host's log: reports of what went wrong, for whoever runs it. */
#ifndef HALVERN_HOST_REPORT_H
#define HALVERN_HOST_REPORT_H

#include <string>

/* What happened, naming the agent where there is one. */
void report(const std::string &what);

#endif
