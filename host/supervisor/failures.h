/* A worker's failure, counted and reported against the agents it names. */
#ifndef HALVERN_HOST_SUPERVISOR_FAILURES_H
#define HALVERN_HOST_SUPERVISOR_FAILURES_H

#include "supervisor/unit.h"

/*
 * Counts the failure for each agent named, reports it, disables one that
 * failed too often, and sets the unit's restart after the back-off: true
 * when it is to be started again.
 */
bool fail(std::vector<Member> &members, Unit &u, const std::vector<size_t> &named,
          const std::string &what, DWORD now, bool stopping);

#endif
