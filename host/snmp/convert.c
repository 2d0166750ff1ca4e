/* Values between net-snmp's variables and the bridge's. */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "snmp/convert.h"

/*
 * net-snmp's sub-identifiers are longs, the agents' 32 bits. Its AgentX
 * decoder sign-extends those of 2^31 and above, so only the low 32 bits,
 * which AgentX carried, are taken.
 */
_Static_assert(MAX_OID_LEN <= BRIDGE_MAX_OID, "net-snmp's names fit the bridge's");

/* ids must have room for length entries; nothing is tested here. */
void ids_of(const oid *name, size_t length, uint32_t *ids)
{
    for (size_t i = 0; i < length; i++)
        ids[i] = (uint32_t)name[i];
}

/* Gives 1 when vb holds the answer, 0 when it is too long or net-snmp refuses it. The setters copy
   what they are given, so the local arrays may go at return. When the value fails, the name in vb
   has already been changed. */
int put_answer(netsnmp_variable_list *vb, const struct bridge_binding *answer)
{
    oid name[BRIDGE_MAX_OID], object[BRIDGE_MAX_OID];
    const struct bridge_value *v = &answer->value;
    const uint32_t *ids = v->data;
    long number = (long)(int64_t)v->number;
    /* High half first: 0x100000002 is split into 1 and 2. */
    struct counter64 wide = { v->number >> 32, v->number & 0xffffffffU };

    /* This must come before the loops, which fill arrays of fixed size. */
    if (answer->name_length > BRIDGE_MAX_OID || (v->type == BRIDGE_OID && v->length > BRIDGE_MAX_OID))
        return 0;
    for (size_t i = 0; i < answer->name_length; i++)
        name[i] = answer->name[i];
    if (snmp_set_var_objid(vb, name, answer->name_length))
        return 0;
    switch (v->type)
    {
    case BRIDGE_INTEGER:
    case BRIDGE_COUNTER:
    case BRIDGE_GAUGE:
    case BRIDGE_TIMETICKS:
        return !snmp_set_var_typed_value(vb, v->type, &number, sizeof(number));
    case BRIDGE_COUNTER64:
        return !snmp_set_var_typed_value(vb, v->type, &wide, sizeof(wide));
    case BRIDGE_OID:
        for (size_t i = 0; i < v->length; i++)
            object[i] = ids[i];
        /* net-snmp wants the size in bytes, while the bridge counts sub-identifiers. */
        return !snmp_set_var_typed_value(vb, v->type, object, v->length * sizeof(oid));
    default:
        return !snmp_set_var_typed_value(vb, v->type, v->data, v->length);
    }
}

/* object needs room for BRIDGE_MAX_OID entries and must outlive v when the value is an OID. For
   strings v->data points into vb instead. */
int value_of(const netsnmp_variable_list *vb, struct bridge_value *v, uint32_t *object)
{
    v->type = vb->type;
    v->number = 0;
    v->data = vb->val.string;
    v->length = vb->val_len;
    switch (vb->type)
    {
    case ASN_INTEGER:
        /* Cut to 32 bits, then sign-extended: 0xffffffff becomes -1. */
        v->number = (uint64_t)(int64_t)(int32_t)*vb->val.integer;
        return 1;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
        /* Here the upper bits are dropped instead, so 0x80000000 stays 2147483648 even where the
           long holds it sign-extended. */
        v->number = (uint32_t)*vb->val.integer;
        return 1;
    case ASN_COUNTER64:
        v->number = ((uint64_t)vb->val.counter64->high << 32) | (uint32_t)vb->val.counter64->low;
        return 1;
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
    case ASN_IPADDRESS:
        return 1;
    case ASN_OBJECT_ID:
        v->data = object;
        v->length = vb->val_len / sizeof(oid);
        if (v->length > BRIDGE_MAX_OID)
            return 0;
        ids_of(vb->val.objid, v->length, object);
        return 1;
    default:
        return 0;
    }
}
