/* The SNMP side's handler of every region the host registers (net-snmp's headers first). */
#ifndef HALVERN_HOST_HANDLER_H
#define HALVERN_HOST_HANDLER_H

/* Takes each pass of a request for all of the host's regions at once. */
int handle_region(netsnmp_mib_handler *handler, netsnmp_handler_registration *reg,
                  netsnmp_agent_request_info *info, netsnmp_request_info *requests);

/* The host's region that a registration is of, or -1 where it is none of the host's. */
long region_registered(const netsnmp_handler_registration *reg);

/* Puts the binding into net-snmp's variable; 0 when it cannot. */
int put_answer(netsnmp_variable_list *vb, const struct bridge_binding *answer);

#endif
