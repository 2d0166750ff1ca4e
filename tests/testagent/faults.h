/* The test agent's faults of the whole process: see faults.cpp. */
#ifndef HALVERN_TESTAGENT_FAULTS_H
#define HALVERN_TESTAGENT_FAULTS_H

#include <windows.h>
#include <snmp.h>

/* Where a fault strikes: DllMain's process or thread attach, Init, Query, or DllMain's unload. */
enum FaultPlace { LOADING, THREAD_STARTING, INIT, QUERY, UNLOADING };

/* Does what the mode's fault does at place, if it has one there. */
void strike(FaultPlace place);
/* Init returns FALSE in this mode. */
bool init_refused();
/* True and *region set where the mode's Init region is another, enclosing halvern's. */
bool enclosing_region(AsnObjectIdentifier *region);
/* For SnmpExtensionInitEx's call-th call: true and *region set where the mode holds more regions. */
bool slow_region(LONG call, AsnObjectIdentifier *region);

#endif
