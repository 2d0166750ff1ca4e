/* The platform's values as net-snmp takes them, and in snmpwalk's print form. */
#ifndef HALVERN_HOST_VALUES_H
#define HALVERN_HOST_VALUES_H

#include "snmp/bridge.h"

#include <windows.h>
#include <snmp.h>

#include <string>

/*
 * Reads every byte of the binding that the host may go on to read: the
 * name's sub-identifiers and the value's bytes or sub-identifiers, as far as
 * the host's bounds on them let it read. Faults where a pointer cannot be read.
 */
void read_binding(const SnmpVarBind &binding);
/* The same for a name alone. */
void read_ids(const AsnObjectIdentifier &oid);
/* The value as the SNMP side sends it; false for one SNMP cannot carry. */
bool bridge_value_of(const AsnAny &value, bridge_value &out);
/* A value the platform owns (free it with SnmpUtilAsnAnyFree); false for a type it has no form of. */
bool asn_value_of(const bridge_value &value, AsnAny &out);
/* Appends the value as snmpwalk prints it: "INTEGER: 23". */
void append_print_value(std::string &out, const AsnAny &value);

#endif
