/*
 * The service's clock in a worker. The service's uptime is the one its
 * managers read as sysUpTime.0; here that is snmpd's, so the worker keeps a
 * reference, the tick count at which snmpd's sysUpTime was 0, in step with
 * the master, and answers its agents' imports of SnmpSvcGetUptime from it
 * in place of Wine's snmpapi, whose clock starts when the worker does.
 */
#ifndef HALVERN_HOST_CLOCK_H
#define HALVERN_HOST_CLOCK_H

#include <windows.h>
#include <snmp.h>

#include <cstdint>

/* The master's sysUpTime is ticks now (hundredths of a second); on any thread. */
void clock_follow(uint32_t ticks);
/* The uptime on the master's clock, in hundredths of a second; on any thread. */
DWORD WINAPI clock_uptime(void);
/* The GetTickCount at which the uptime was 0: SnmpExtensionInit's dwUptimeReference. */
DWORD clock_reference(void);
/*
 * Points the module's imports of snmpapi's SnmpSvcGetUptime at
 * clock_uptime; the number of imports changed.
 */
size_t clock_take_imports(HMODULE module);

#endif
