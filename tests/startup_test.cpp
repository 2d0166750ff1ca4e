/* The start-up exchange: the region, no trap event, no further region. */
#include "platform.h"

#include <cstring>

namespace {

TEST_F(AgentTest, InitRegistersTheRegionWithNoTrapEvent)
{
    HANDLE trap_event = reinterpret_cast<HANDLE>(~static_cast<UINT_PTR>(0));
    UINT junk = 99;
    AsnObjectIdentifier record = { 1, &junk };   /* not the agent's to release */

    EXPECT_EQ(agent().init(0xffffffff, &trap_event, &record), TRUE);
    EXPECT_EQ(trap_event, static_cast<HANDLE>(NULL));
    EXPECT_EQ(ids_of(record), region);
    EXPECT_FALSE(in_agent_image(record.ids));
    EXPECT_EQ(platform_calls.oid_cpy, 1);
    EXPECT_EQ(platform_calls.oid_free, 0);
    EXPECT_EQ(junk, 99u);
    SnmpUtilOidFree(&record);
}

TEST_F(AgentTest, RegionRecordIsTheServicesOwnCopy)
{
    HANDLE trap_event;
    AsnObjectIdentifier record = { 0, NULL };
    ASSERT_TRUE(agent().init(0, &trap_event, &record));
    record.ids[7] = 5;
    record.ids[6] = 1;

    SnmpVarBind binding = {};
    binding.name = platform_oid({ 1, 3, 6, 1, 4, 1, 572931, 999 });
    SnmpVarBindList list = { &binding, 1 };
    AsnInteger32 status, index;
    ASSERT_TRUE(agent().query(SNMP_PDU_GETNEXT, &list, &status, &index));
    EXPECT_EQ(ids_of(binding.name), region);

    SnmpUtilOidFree(&record);
    ASSERT_TRUE(agent().query(SNMP_PDU_GETNEXT, &list, &status, &index));
    EXPECT_EQ(ids_of(binding.name), region_next);
    SnmpUtilOidFree(&binding.name);

    ASSERT_TRUE(agent().init(0, &trap_event, &record));
    EXPECT_EQ(ids_of(record), region);
    SnmpUtilOidFree(&record);
}

TEST_F(AgentTest, InitExAndTrapAnswerFalseAndTouchNothing)
{
    UINT ids[] = { 7, 7 };
    AsnObjectIdentifier record = { 2, ids };
    AsnObjectIdentifier enterprise = { 2, ids };
    AsnInteger32 generic = -5, specific = 17;
    AsnTimeticks stamp = 1234;
    SnmpVarBindList vbl = { reinterpret_cast<SnmpVarBind *>(ids), 9 };

    for (int call = 0; call < 3; call++)
    {
        EXPECT_EQ(agent().init_ex(&record), FALSE);
        EXPECT_EQ(agent().init_ex(NULL), FALSE);
        EXPECT_EQ(agent().trap(&enterprise, &generic, &specific, &stamp, &vbl), FALSE);
        EXPECT_EQ(agent().trap(NULL, NULL, NULL, NULL, NULL), FALSE);
    }
    EXPECT_EQ(record.idLength, 2u);
    EXPECT_EQ(record.ids, ids);
    EXPECT_EQ(enterprise.idLength, 2u);
    EXPECT_EQ(enterprise.ids, ids);
    EXPECT_EQ(ids_of(record), Ids({ 7, 7 }));
    EXPECT_EQ(generic, -5);
    EXPECT_EQ(specific, 17);
    EXPECT_EQ(stamp, 1234u);
    EXPECT_EQ(vbl.list, reinterpret_cast<SnmpVarBind *>(ids));
    EXPECT_EQ(vbl.len, 9u);
    EXPECT_EQ(platform_calls.oid_cpy + platform_calls.oid_free + platform_calls.oid_ncmp, 0);
}

TEST_F(AgentTest, OrdinalsNameTheSameFunctions)
{
    static const char *const names[] = {
        "SnmpExtensionInit", "SnmpExtensionInitEx", "SnmpExtensionQuery", "SnmpExtensionTrap"
    };
    HMODULE module = agent().module;

    for (WORD ordinal = 1; ordinal <= 4; ordinal++)
    {
        FARPROC by_name = GetProcAddress(module, names[ordinal - 1]);
        EXPECT_NE(by_name, nullptr) << names[ordinal - 1];
        EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)), by_name) << ordinal;
    }
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(2)), GetProcAddress(module, MAKEINTRESOURCEA(4)));
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(5)), nullptr);
}

}
