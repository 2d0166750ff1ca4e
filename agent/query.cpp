/* The request handler: GetNext on the first binding, nothing else. */
#include "halvern.h"

/*
 * Without both error addresses nothing can be reported: FALSE, nothing
 * written. A GetNext without a binding gives FALSE and genErr. A failed
 * copy of the answer leaves an empty name that the service can still
 * release, the value as it was, and genErr.
 */
BOOL WINAPI SnmpExtensionQuery(BYTE pdu_type, SnmpVarBindList *bindings,
                               AsnInteger32 *error_status, AsnInteger32 *error_index)
{
    if (!error_status || !error_index)
        return FALSE;

    *error_index = 1;
    if (pdu_type != SNMP_PDU_GETNEXT)
    {
        *error_status = SNMP_ERRORSTATUS_NOSUCHNAME;
        return FALSE;
    }
    if (!bindings || !bindings->list || !bindings->len)
    {
        *error_status = SNMP_ERRORSTATUS_GENERR;
        return FALSE;
    }

    SnmpVarBind *binding = &bindings->list[0];
    const AsnObjectIdentifier *answer =
        SnmpUtilOidNCmp(&binding->name, mib_oid(&MibRegionOid), MibRegionOid.idLength) < 0
            ? &MibRegionOid : &MibRegionNextOid;

    SnmpUtilOidFree(&binding->name);
    if (!SnmpUtilOidCpy(&binding->name, mib_oid(answer)))
    {
        binding->name.idLength = 0;
        binding->name.ids = NULL;
        *error_status = SNMP_ERRORSTATUS_GENERR;
        return FALSE;
    }

    /* GetNext values carry no data, so there is nothing to release. */
    binding->value.asnType = ASN_INTEGER;
    binding->value.asnValue.number = MibRegionValue;
    *error_status = SNMP_ERRORSTATUS_NOERROR;
    return TRUE;
}
