/* The SNMP side of the Win32 side's notices (net-snmp's headers first). */
#ifndef HALVERN_HOST_NOTIFY_H
#define HALVERN_HOST_NOTIFY_H

/* On the loop's thread: logs each report waiting and sends each trap, as SNMPv2 notifications. */
void send_notices(void);

#endif
