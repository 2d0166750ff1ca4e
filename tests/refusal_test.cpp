/* Everything but GetNext is refused, and the error index always ends as 1. */
#include "platform.h"

#include <climits>
#include <cstring>

namespace {

/* Three bindings of several kinds, and a byte copy to compare against. */
struct Bindings
{
    UINT text_ids[2] = { 5, 6 };
    BYTE text[3] = { 'a', 'b', 'c' };
    SnmpVarBind list[3] = {};
    SnmpVarBind before[3];
    SnmpVarBindList vbl = { list, 3 };

    Bindings()
    {
        list[0].name = platform_oid(region);
        list[0].value.asnType = ASN_NULL;
        list[1].name = platform_oid({ 1, 3, 6, 1, 4, 1, 572931 });
        list[1].value.asnType = ASN_OCTETSTRING;
        list[1].value.asnValue.string = { text, sizeof(text), FALSE };
        list[2].name = platform_oid({ 1, 3, 6, 1, 4, 1, 572931, 1000, 1 });
        list[2].value.asnType = ASN_OBJECTIDENTIFIER;
        list[2].value.asnValue.object = { 2, text_ids };
        memcpy(before, list, sizeof(list));
    }
    ~Bindings()
    {
        for (SnmpVarBind &b : list)
            SnmpUtilOidFree(&b.name);
    }
    bool untouched() const
    {
        return !memcmp(before, list, sizeof(list)) && vbl.list == list && vbl.len == 3;
    }
};

TEST_F(AgentTest, RefusesEveryPduTypeButGetNext)
{
    for (int pdu = 0; pdu <= 0xff; pdu++)
    {
        if (pdu == SNMP_PDU_GETNEXT)
            continue;
        SCOPED_TRACE(::testing::Message() << "PDU type 0x" << std::hex << pdu);
        Bindings b;
        AsnInteger32 status = -1, index = -1;

        EXPECT_EQ(agent().query(static_cast<BYTE>(pdu), &b.vbl, &status, &index), FALSE);
        EXPECT_EQ(status, SNMP_ERRORSTATUS_NOSUCHNAME);
        EXPECT_EQ(index, 1);
        EXPECT_TRUE(b.untouched());
    }
    EXPECT_EQ(platform_calls.oid_ncmp + platform_calls.oid_free + platform_calls.oid_cpy, 0);
}

TEST_F(AgentTest, ErrorIndexIsOneAfterEveryCall)
{
    static const AsnInteger32 earlier[] = { 0, 1, 2, -1, 3, INT_MAX, INT_MIN };
    static const BYTE pdus[] = { SNMP_PDU_GETNEXT, SNMP_PDU_GET, SNMP_PDU_SET, SNMP_PDU_GETBULK };

    for (AsnInteger32 before : earlier)
        for (BYTE pdu : pdus)
        {
            SCOPED_TRACE(::testing::Message() << "index " << before << ", PDU 0x"
                                              << std::hex << int(pdu));
            Bindings b;
            SnmpVarBindList empty = { NULL, 0 };
            AsnInteger32 status, index = before;

            agent().query(pdu, &b.vbl, &status, &index);
            EXPECT_EQ(index, 1);
            index = before;
            agent().query(pdu, &empty, &status, &index);
            EXPECT_EQ(index, 1);
        }
}

}
