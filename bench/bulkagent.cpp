/*
 * The bulk walk's agent: one region, 1.3.6.1.4.1.572931.3000, holding
 * 10 000 read-only INTEGERs, 3000.1 = 1 to 3000.10000 = 10000. It answers
 * Get and GetNext on every binding of a list; a GetNext past the last
 * object, or any other request, gets noSuchName, and the service moves on.
 */
#include <windows.h>
#include <snmp.h>

namespace {

#define MAKER 1, 3, 6, 1, 4, 1, 572931

UINT region_ids[] = { MAKER, 3000 };
AsnObjectIdentifier region = { ARRAYSIZE(region_ids), region_ids };
const UINT objects = 10000;

/* The object a name names (1 to 10 000), else 0. */
UINT object_of(AsnObjectIdentifier &name)
{
    if (name.idLength != region.idLength + 1 || SnmpUtilOidNCmp(&name, &region, region.idLength))
        return 0;
    UINT last = name.ids[region.idLength];
    return last >= 1 && last <= objects ? last : 0;
}

/* The first object after a name, else 0. */
UINT next_of(AsnObjectIdentifier &name)
{
    int order = SnmpUtilOidNCmp(&name, &region, region.idLength);
    if (order < 0 || (order == 0 && name.idLength == region.idLength))
        return 1;
    if (order > 0 || name.ids[region.idLength] >= objects)
        return 0;
    return name.ids[region.idLength] + 1;
}

bool answer(SnmpVarBind &binding, UINT object)
{
    UINT ids[ARRAYSIZE(region_ids) + 1];
    CopyMemory(ids, region_ids, sizeof(region_ids));
    ids[region.idLength] = object;
    AsnObjectIdentifier name = { ARRAYSIZE(ids), ids };
    SnmpUtilVarBindFree(&binding);
    if (!SnmpUtilOidCpy(&binding.name, &name))
        return false;
    binding.value.asnType = ASN_INTEGER;
    binding.value.asnValue.number = static_cast<AsnInteger32>(object);
    return true;
}

BOOL fail(AsnInteger32 *status, AsnInteger32 *index, AsnInteger32 what, UINT at)
{
    *status = what;
    *index = static_cast<AsnInteger32>(at + 1);
    return FALSE;
}

}

extern "C" {

BOOL WINAPI SnmpExtensionInit(DWORD, HANDLE *trap_event, AsnObjectIdentifier *first)
{
    *trap_event = NULL;
    *first = region;
    return TRUE;
}

BOOL WINAPI SnmpExtensionQuery(BYTE pdu, SnmpVarBindList *list, AsnInteger32 *status,
                               AsnInteger32 *index)
{
    if (pdu != SNMP_PDU_GET && pdu != SNMP_PDU_GETNEXT)
        return fail(status, index, SNMP_ERRORSTATUS_NOSUCHNAME, 0);
    for (UINT i = 0; i < list->len; i++)
    {
        SnmpVarBind &b = list->list[i];
        UINT object = pdu == SNMP_PDU_GET ? object_of(b.name) : next_of(b.name);
        if (!object)
            return fail(status, index, SNMP_ERRORSTATUS_NOSUCHNAME, i);
        if (!answer(b, object))
            return fail(status, index, SNMP_ERRORSTATUS_GENERR, i);
    }
    *status = SNMP_ERRORSTATUS_NOERROR;
    *index = 0;
    return TRUE;
}

}
