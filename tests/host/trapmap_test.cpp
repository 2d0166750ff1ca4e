/* An agent's SNMPv1 trap in SNMPv2's form. */
#include "check.h"
#include "worker/trapmap.h"

static std::string text_of(const bridge_value &v)
{
    std::string text;
    append_oid(text, static_cast<const UINT *>(v.data), static_cast<UINT>(v.length));
    return text;
}

static V1Trap trap_of(const Oid &enterprise, AsnInteger32 generic, AsnInteger32 specific)
{
    V1Trap t = V1Trap();
    t.enterprise = { static_cast<UINT>(enterprise.size()), const_cast<UINT *>(enterprise.data()) };
    t.generic = generic;
    t.specific = specific;
    t.stamp = 4200;
    return t;
}

TEST(map_trap_as_rfc_3584_has_it)
{
    const Oid enterprise = { 1, 3, 6, 1, 4, 1, 99 };
    static const struct
    {
        AsnInteger32 generic, specific;
        const char *trap_oid;
        size_t count;   /* sysUpTime.0, snmpTrapOID.0 and, for a generic trap, snmpTrapEnterprise.0 */
    } cases[] = {
        { SNMP_GENERICTRAP_COLDSTART, 0, ".1.3.6.1.6.3.1.1.5.1", 3 },
        { SNMP_GENERICTRAP_AUTHFAILURE, 0, ".1.3.6.1.6.3.1.1.5.5", 3 },
        { SNMP_GENERICTRAP_EGPNEIGHLOSS, 0, ".1.3.6.1.6.3.1.1.5.6", 3 },
        { SNMP_GENERICTRAP_ENTERSPECIFIC, 17, ".1.3.6.1.4.1.99.0.17", 2 },
    };
    for (const auto &c : cases)
    {
        Notification n = Notification();
        CHECK_EQ(static_cast<int>(map_trap(trap_of(enterprise, c.generic, c.specific), n)),
                 static_cast<int>(FINE));
        if (!CHECK_EQ(n.out.size(), c.count))
            continue;
        CHECK_EQ(n.out[0].value.number, static_cast<uint64_t>(4200));
        CHECK_EQ(text_of(n.out[1].value), std::string(c.trap_oid));
        if (c.count == 3)
            CHECK_EQ(text_of(n.out[2].value), std::string(".1.3.6.1.4.1.99"));
    }
}

TEST(map_trap_refuses_what_snmp_cannot_carry)
{
    const struct
    {
        size_t enterprise_length;
        AsnInteger32 generic, specific;
        Complaint complaint;
    } cases[] = {
        { 126, SNMP_GENERICTRAP_ENTERSPECIFIC, 1, FINE },       /* enterprise.0.specific: 128 */
        { 127, SNMP_GENERICTRAP_ENTERSPECIFIC, 1, BAD_TRAP },
        { 128, SNMP_GENERICTRAP_COLDSTART, 0, FINE },
        { 129, SNMP_GENERICTRAP_COLDSTART, 0, BAD_TRAP },
        { 0, SNMP_GENERICTRAP_COLDSTART, 0, BAD_TRAP },
        { 7, SNMP_GENERICTRAP_ENTERSPECIFIC, 0, FINE },
        { 7, SNMP_GENERICTRAP_ENTERSPECIFIC, -1, BAD_TRAP },
        { 7, -1, 0, BAD_TRAP },
        { 7, 7, 0, BAD_TRAP },
    };
    for (const auto &c : cases)
    {
        Oid enterprise(c.enterprise_length, 1);
        Notification n = Notification();
        CHECK_EQ(static_cast<int>(map_trap(trap_of(enterprise, c.generic, c.specific), n)),
                 static_cast<int>(c.complaint));
    }
}

TEST(map_trap_refuses_a_binding_snmp_cannot_carry)
{
    const Oid enterprise = { 1, 3, 6, 1, 4, 1, 99 };
    UINT name[] = { 1, 3, 6, 1, 4, 1, 99, 1 };
    SnmpVarBind binding = SnmpVarBind();
    binding.name = { ARRAYSIZE(name), name };
    for (BYTE type : { static_cast<BYTE>(ASN_INTEGER), static_cast<BYTE>(ASN_NULL) })
    {
        binding.value.asnType = type;
        V1Trap t = trap_of(enterprise, SNMP_GENERICTRAP_COLDSTART, 0);
        t.bindings = { &binding, 1 };
        Notification n = Notification();
        CHECK_EQ(static_cast<int>(map_trap(t, n)),
                 static_cast<int>(type == ASN_INTEGER ? FINE : BAD_TRAP_BINDING));
    }
}
