/*
 * A second extension agent for the host's tests: two regions under the
 * maker's subtree (500 and 2000) holding one object of every value type,
 * and one writable INTEGER.
 */
#include <windows.h>
#include <snmp.h>

#include <cstring>

namespace {

struct Object
{
    UINT ids[9];
    BYTE type;
    LONGLONG number;
    const char *bytes;
    UINT length;
};

#define MAKER 1, 3, 6, 1, 4, 1, 572931

UINT region_500[] = { MAKER, 500 };
UINT region_2000[] = { MAKER, 2000 };
UINT oid_value[] = { MAKER, 1000 };

/* In SNMP order. */
Object objects[] = {
    { { MAKER, 500, 1 }, ASN_INTEGER, -7, NULL, 0 },
    { { MAKER, 500, 2 }, ASN_OCTETSTRING, 0, "hello", 5 },
    { { MAKER, 500, 3 }, ASN_OCTETSTRING, 0, "\x00\x3f\xdd", 3 },
    { { MAKER, 2000, 1 }, ASN_OBJECTIDENTIFIER, 0, NULL, 0 },
    { { MAKER, 2000, 2 }, ASN_IPADDRESS, 0, "\x0a\x01\x02\x03", 4 },
    { { MAKER, 2000, 3 }, ASN_COUNTER32, 4294967295, NULL, 0 },
    { { MAKER, 2000, 4 }, ASN_GAUGE32, 7, NULL, 0 },
    { { MAKER, 2000, 5 }, ASN_TIMETICKS, 100, NULL, 0 },
    { { MAKER, 2000, 6 }, ASN_COUNTER64, -1, NULL, 0 },
    { { MAKER, 2000, 7 }, ASN_OPAQUE, 0, "\x01\x02", 2 },
    { { MAKER, 2000, 8 }, ASN_UINTEGER32, 9, NULL, 0 },
};
const UINT object_length = 9;
/* The set test changes the INTEGER; a service may call from any thread. */
volatile LONG integer_value = -7;

bool copy_value(const Object &o, AsnAny &value)
{
    value.asnType = o.type;
    switch (o.type)
    {
    case ASN_INTEGER:
        value.asnValue.number = integer_value;
        return true;
    case ASN_OBJECTIDENTIFIER:
    {
        AsnObjectIdentifier src = { ARRAYSIZE(oid_value), oid_value };
        return SnmpUtilOidCpy(&value.asnValue.object, &src) != SNMPAPI_ERROR;
    }
    case ASN_COUNTER64:
        value.asnValue.counter64.QuadPart = static_cast<ULONGLONG>(o.number);
        return true;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UINTEGER32:
        value.asnValue.unsigned32 = static_cast<AsnUnsigned32>(o.number);
        return true;
    default:
        value.asnValue.string.stream = static_cast<BYTE *>(SnmpUtilMemAlloc(o.length));
        if (!value.asnValue.string.stream)
            return false;
        memcpy(value.asnValue.string.stream, o.bytes, o.length);
        value.asnValue.string.length = o.length;
        value.asnValue.string.dynamic = TRUE;
        return true;
    }
}

/*
 * SNMP order. Wine's SnmpUtilOidCmp puts every shorter OID first, so the
 * comparison runs over the longer length with SnmpUtilOidNCmp.
 */
int compare(AsnObjectIdentifier &name, const Object &o)
{
    AsnObjectIdentifier oid = { object_length, const_cast<UINT *>(o.ids) };
    return SnmpUtilOidNCmp(&name, &oid, name.idLength > object_length ? name.idLength : object_length);
}

BOOL answer(SnmpVarBind &binding, const Object &o, AsnInteger32 *status)
{
    AsnObjectIdentifier oid = { object_length, const_cast<UINT *>(o.ids) };
    SnmpUtilVarBindFree(&binding);
    if (!SnmpUtilOidCpy(&binding.name, &oid) || !copy_value(o, binding.value))
    {
        *status = SNMP_ERRORSTATUS_GENERR;
        return FALSE;
    }
    *status = SNMP_ERRORSTATUS_NOERROR;
    return TRUE;
}

}

extern "C" {

BOOL WINAPI SnmpExtensionInit(DWORD, HANDLE *trap_event, AsnObjectIdentifier *region)
{
    *trap_event = NULL;
    /* Handed out by address: the service must copy it and never release it. */
    *region = { ARRAYSIZE(region_500), region_500 };
    return TRUE;
}

BOOL WINAPI SnmpExtensionInitEx(AsnObjectIdentifier *region)
{
    static volatile LONG calls;
    if (InterlockedIncrement(&calls) > 1)
        return FALSE;
    *region = { ARRAYSIZE(region_2000), region_2000 };
    return TRUE;
}

BOOL WINAPI SnmpExtensionQuery(BYTE pdu, SnmpVarBindList *list, AsnInteger32 *status,
                               AsnInteger32 *index)
{
    SnmpVarBind &binding = list->list[0];
    *index = 1;
    for (const Object &o : objects)
    {
        int order = compare(binding.name, o);
        if (pdu == SNMP_PDU_GETNEXT && order < 0)
            return answer(binding, o, status);
        if (order || pdu == SNMP_PDU_GETNEXT)
            continue;
        if (pdu == SNMP_PDU_GET)
            return answer(binding, o, status);
        if (pdu != SNMP_PDU_SET || o.type != ASN_INTEGER)
            break;
        if (binding.value.asnType != ASN_INTEGER)
        {
            *status = SNMP_ERRORSTATUS_WRONGTYPE;
            return FALSE;
        }
        integer_value = binding.value.asnValue.number;
        *status = SNMP_ERRORSTATUS_NOERROR;
        return TRUE;
    }
    *status = pdu == SNMP_PDU_SET ? SNMP_ERRORSTATUS_NOTWRITABLE : SNMP_ERRORSTATUS_NOSUCHNAME;
    return FALSE;
}

}
