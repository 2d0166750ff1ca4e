/* The request handler: GetNext on every binding of the list, nothing else. */
#include "halvern.h"

/*
 * The region's OID for a name before the region, the OID past it for any
 * other: the old name released, a platform copy in its place, INTEGER 23.
 * A failed copy leaves an empty name that the service can still release and
 * the value as it was.
 */
static bool answer(SnmpVarBind *binding)
{
    const AsnObjectIdentifier *answer =
        SnmpUtilOidNCmp(&binding->name, mib_oid(&MibRegionOid), MibRegionOid.idLength) < 0
            ? &MibRegionOid : &MibRegionNextOid;

    SnmpUtilOidFree(&binding->name);
    if (!SnmpUtilOidCpy(&binding->name, mib_oid(answer)))
    {
        binding->name.idLength = 0;
        binding->name.ids = NULL;
        return false;
    }
    /* GetNext values carry no data, so there is nothing to release. */
    binding->value.asnType = ASN_INTEGER;
    binding->value.asnValue.number = MibRegionValue;
    return true;
}

/*
 * Without both error addresses nothing can be reported: FALSE, nothing
 * written. A GetNext without a binding gives FALSE and genErr. The service
 * hands over all of a request's bindings in the region at once, so each is
 * answered; a failed copy stops there with genErr and that binding's index.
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

    for (UINT i = 0; i < bindings->len; i++)
        if (!answer(&bindings->list[i]))
        {
            *error_index = static_cast<AsnInteger32>(i + 1);
            *error_status = SNMP_ERRORSTATUS_GENERR;
            return FALSE;
        }
    *error_status = SNMP_ERRORSTATUS_NOERROR;
    return TRUE;
}
