/* The platform's values in pass_persist's words and in net-snmp's print form. */
#ifndef HALVERN_HOST_VALUES_H
#define HALVERN_HOST_VALUES_H

#include <windows.h>
#include <snmp.h>

#include <string>

/* Appends "TYPE\nVALUE\n"; false for a value pass_persist cannot carry. */
bool append_pass_value(std::string &out, const AsnAny &value);
/* Appends the value as snmpwalk prints it: "INTEGER: 23". */
void append_print_value(std::string &out, const AsnAny &value);
/*
 * Parses a set's "TYPE VALUE" line into a value the platform owns (free it
 * with SnmpUtilAsnAnyFree); false for a type or value it cannot take.
 */
bool parse_pass_value(const char *line, size_t length, AsnAny &value);

#endif
