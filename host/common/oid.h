/* OIDs as the host keeps them, and their dotted text form. */
#ifndef HALVERN_HOST_OID_H
#define HALVERN_HOST_OID_H

#include <windows.h>
#include <snmp.h>

#include <string>
#include <vector>

/* The most sub-identifiers in a name that SNMP carries here, as net-snmp's MAX_OID_LEN. */
const size_t max_name_length = 128;

typedef std::vector<UINT> Oid;

/* A name held elsewhere, as a view of its sub-identifiers. */
struct Name
{
    const UINT *ids;
    size_t length;
};

inline Name name_of(const Oid &oid)
{
    return Name{ oid.data(), oid.size() };
}

inline Name name_of(const AsnObjectIdentifier &oid)
{
    return Name{ oid.ids, oid.idLength };
}

/* ".1.3.6" or "1.3.6", at most max_name_length long; false for anything else, leaving oid unchanged. */
bool parse_oid(const char *text, size_t length, Oid &oid);
/* ".1.3.6", as net-snmp prints OIDs. */
void append_oid(std::string &out, const UINT *ids, UINT length);

Oid oid_of(const AsnObjectIdentifier &oid);
/* SNMP order: negative, zero or positive. */
int compare_names(Name a, Name b);
inline int compare_oid(const Oid &a, const Oid &b)
{
    return compare_names(name_of(a), name_of(b));
}
/* True when prefix is a prefix of name, or equal to it. */
bool name_within(Name name, Name prefix);
inline bool oid_within(const Oid &oid, const Oid &prefix)
{
    return name_within(name_of(oid), name_of(prefix));
}

#endif
