/*
 * halvern: an SNMP extension agent that serves one region of the
 * enterprise MIB, 1.3.6.1.4.1.572931.1000, holding one object, INTEGER 23.
 */
#ifndef HALVERN_H
#define HALVERN_H

#include <windows.h>
#include <snmp.h>

/* The region the agent registers, and the one object it presents. */
extern const AsnObjectIdentifier MibRegionOid;
/* The first OID past the region: the answer that ends a walk. */
extern const AsnObjectIdentifier MibRegionNextOid;
/* The value of every GetNext answer. */
extern const AsnInteger32 MibRegionValue;

/*
 * The platform's OID routines take writable records, yet only read their
 * source and the operands they compare; this hands them our constants.
 */
static inline AsnObjectIdentifier *mib_oid(const AsnObjectIdentifier *oid)
{
    return const_cast<AsnObjectIdentifier *>(oid);
}

#endif
