/* snmpd's pass_persist protocol, spoken on stdin and stdout. */
#ifndef HALVERN_HOST_PASSPERSIST_H
#define HALVERN_HOST_PASSPERSIST_H

#include "agents.h"

/* Serves requests until the input ends; the exit status. */
int serve_pass_persist(const Agents &agents, HANDLE input, HANDLE output);

/* Prints what a walk of the agents from the OID finds, as snmpwalk -On does. */
int walk(const Agents &agents, const Oid &start, HANDLE output);

#endif
