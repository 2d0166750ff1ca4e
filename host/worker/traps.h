/*
 * An agent's traps. For an agent whose SnmpExtensionInit hands back a trap
 * event, a thread of the host's own waits on the event and, when it is set,
 * takes the agent's traps with SnmpExtensionTrap until it returns FALSE.
 * Each trap, as an SNMPv2 notification, and each report waits for the SNMP
 * side's loop, which alone may call net-snmp (bridge_next_notice).
 */
#ifndef HALVERN_HOST_TRAPS_H
#define HALVERN_HOST_TRAPS_H

#include <windows.h>
#include <snmp.h>

#include <cstddef>
#include <string>

struct Watch;

/* Starts watching the event of the agent (its place in the worker's list); NULL, and reported, when it cannot. */
Watch *watch_traps(const std::string &path, size_t agent, HANDLE event, PFNSNMPEXTENSIONTRAP trap);
/* Makes no further call into the agent; returns at once, on any thread. NULL does nothing. */
void quiet_traps(Watch *watch);
/*
 * Stops the watch and waits for its thread, then frees it. False when a call
 * into the agent raised an exception or did not return, so that the agent
 * must stay loaded.
 */
bool end_traps(Watch *watch);

#endif
