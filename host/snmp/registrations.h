/* The SNMP side's registrations of the host's regions. */
#ifndef HALVERN_HOST_REGISTRATIONS_H
#define HALVERN_HOST_REGISTRATIONS_H

/* Registers each region the master can take, before the session opens; reports the others. */
void register_regions(void);

#endif
