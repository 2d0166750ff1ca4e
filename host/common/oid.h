/* OIDs as the host keeps them, and their dotted text form. */
#ifndef HALVERN_HOST_OID_H
#define HALVERN_HOST_OID_H

#include "snmp/bridge.h"

#include <windows.h>
#include <snmp.h>

#include <string>
#include <vector>

typedef std::vector<UINT> Oid;

/* ".1.3.6" or "1.3.6", at most BRIDGE_MAX_OID long; false for anything else, leaving oid unchanged. */
bool parse_oid(const char *text, size_t length, Oid &oid);
/* ".1.3.6", as net-snmp prints OIDs. */
void append_oid(std::string &out, const UINT *ids, UINT length);

Oid oid_of(const AsnObjectIdentifier &oid);
/* SNMP order: negative, zero or positive. */
int compare_oid(const Oid &a, const Oid &b);
/* True when prefix is a prefix of oid, or equal to it. */
bool oid_within(const Oid &oid, const Oid &prefix);

#endif
