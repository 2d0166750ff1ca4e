/* Values between net-snmp's variables and the bridge's (net-snmp's headers first). */
#ifndef HALVERN_HOST_CONVERT_H
#define HALVERN_HOST_CONVERT_H

#include "snmp/bridge.h"

/* net-snmp's sub-identifiers as the agents' 32 bits. */
void ids_of(const oid *name, size_t length, uint32_t *ids);
/* Puts the binding into net-snmp's variable; 0 when it cannot. */
int put_answer(netsnmp_variable_list *vb, const struct bridge_binding *answer);
/* The variable's value as the bridge's, an OID's sub-identifiers into object; 0 for a type the agents have not. */
int value_of(const netsnmp_variable_list *vb, struct bridge_value *v, uint32_t *object);

#endif
