/* The platform's values as net-snmp takes them, and in snmpwalk's print form. */
#ifndef HALVERN_HOST_VALUES_H
#define HALVERN_HOST_VALUES_H

#include "bridge.h"

#include <windows.h>
#include <snmp.h>

#include <string>

/* The value as the SNMP side sends it; false for one SNMP cannot carry. */
bool bridge_value_of(const AsnAny &value, bridge_value &out);
/* A value the platform owns (free it with SnmpUtilAsnAnyFree); false for a type it has no form of. */
bool asn_value_of(const bridge_value &value, AsnAny &out);
/* Appends the value as snmpwalk prints it: "INTEGER: 23". */
void append_print_value(std::string &out, const AsnAny &value);

#endif
