/* The test agent's traps: see traps.cpp. */
#ifndef HALVERN_TESTAGENT_TRAPS_H
#define HALVERN_TESTAGENT_TRAPS_H

#include <windows.h>
#include <snmp.h>

/* For SnmpExtensionInit: the trap event of the mode, NULL in the modes without traps. */
HANDLE trap_event_of_mode();
/* A Set of the trigger raises the mode's traps: true when it was one, with *status set. */
bool trap_trigger(BYTE pdu, SnmpVarBind &binding, AsnInteger32 *status);

#endif
