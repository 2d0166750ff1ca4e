/*
 * What the agent takes and gives: the service's name released through the
 * platform, a fresh platform copy in its place, and safe answers when the
 * copy fails or the addresses and lists are missing.
 */
#include "platform.h"

#include <cstring>

namespace {

TEST_F(AgentTest, ReleasesTheNameAndAnswersWithAFreshCopy)
{
    SnmpVarBind binding = {};
    binding.name = platform_oid({ 1, 3, 6, 1, 4, 1, 572931 });
    UINT *given = binding.name.ids;
    SnmpVarBindList list = { &binding, 1 };
    AsnInteger32 status, index;

    ASSERT_TRUE(agent().query(SNMP_PDU_GETNEXT, &list, &status, &index));

    EXPECT_EQ(platform_calls.oid_free, 1);
    EXPECT_EQ(platform_calls.last_freed, given);
    EXPECT_EQ(platform_calls.oid_cpy, 1);
    EXPECT_EQ(binding.name.ids, platform_calls.last_copied);
    EXPECT_FALSE(in_agent_image(binding.name.ids));

    /* The answer to the region itself is a copy too, not the agent's constant. */
    UINT *first_answer = binding.name.ids;
    ASSERT_TRUE(agent().query(SNMP_PDU_GETNEXT, &list, &status, &index));
    EXPECT_EQ(platform_calls.last_freed, first_answer);
    EXPECT_EQ(binding.name.ids, platform_calls.last_copied);
    EXPECT_FALSE(in_agent_image(binding.name.ids));
    EXPECT_EQ(platform_calls.oid_free, 2);
    EXPECT_EQ(platform_calls.oid_cpy, 2);
    SnmpUtilOidFree(&binding.name);
}

TEST_F(AgentTest, FailedCopyInQueryLeavesAnEmptyNameAndGenErr)
{
    static const Ids names[] = { { 1, 3 }, region };

    for (const Ids &name : names)
    {
        SnmpVarBind binding = {};
        binding.name = platform_oid(name);
        binding.value.asnType = ASN_NULL;
        SnmpVarBindList list = { &binding, 1 };
        AsnInteger32 status = -1, index = -1;
        reset_platform_calls();
        fail_next_oid_cpy();

        EXPECT_EQ(agent().query(SNMP_PDU_GETNEXT, &list, &status, &index), FALSE);
        EXPECT_EQ(binding.name.idLength, 0u);
        EXPECT_EQ(binding.name.ids, nullptr);
        EXPECT_EQ(binding.value.asnType, ASN_NULL);
        EXPECT_EQ(status, SNMP_ERRORSTATUS_GENERR);
        EXPECT_EQ(index, 1);
        EXPECT_EQ(platform_calls.oid_free, 1);
        SnmpUtilOidFree(&binding.name);   /* the service can still release it */
    }
}

TEST_F(AgentTest, FailedCopyInInitLeavesAnEmptyRegion)
{
    HANDLE trap_event = reinterpret_cast<HANDLE>(1);
    UINT junk = 3;
    AsnObjectIdentifier record = { 1, &junk };
    fail_next_oid_cpy();

    EXPECT_EQ(agent().init(0, &trap_event, &record), FALSE);
    EXPECT_EQ(record.idLength, 0u);
    EXPECT_EQ(record.ids, nullptr);
    EXPECT_EQ(trap_event, static_cast<HANDLE>(NULL));
    EXPECT_EQ(junk, 3u);
}

TEST_F(AgentTest, NullAddressesInInitGiveFalseAndWriteNothing)
{
    HANDLE trap_event = reinterpret_cast<HANDLE>(1);
    AsnObjectIdentifier record = { 0, NULL };

    EXPECT_EQ(agent().init(0, NULL, &record), FALSE);
    EXPECT_EQ(record.idLength, 0u);
    EXPECT_EQ(record.ids, nullptr);
    EXPECT_EQ(agent().init(0, &trap_event, NULL), FALSE);
    EXPECT_EQ(trap_event, reinterpret_cast<HANDLE>(1));
    EXPECT_EQ(agent().init(0, NULL, NULL), FALSE);
    EXPECT_EQ(platform_calls.oid_cpy, 0);
}

TEST_F(AgentTest, NullErrorAddressesGiveFalseAndWriteNothing)
{
    static const BYTE pdus[] = { SNMP_PDU_GETNEXT, SNMP_PDU_GET };

    for (BYTE pdu : pdus)
    {
        SnmpVarBind binding = {};
        binding.name = platform_oid(region);
        SnmpVarBind before = binding;
        SnmpVarBindList list = { &binding, 1 };
        AsnInteger32 status = 42, index = 42;

        EXPECT_EQ(agent().query(pdu, &list, NULL, &index), FALSE);
        EXPECT_EQ(agent().query(pdu, &list, &status, NULL), FALSE);
        EXPECT_EQ(agent().query(pdu, &list, NULL, NULL), FALSE);
        EXPECT_EQ(status, 42);
        EXPECT_EQ(index, 42);
        EXPECT_EQ(memcmp(&binding, &before, sizeof(binding)), 0);
        SnmpUtilOidFree(&binding.name);
    }
    EXPECT_EQ(platform_calls.oid_cpy + platform_calls.oid_free + platform_calls.oid_ncmp, 0);
}

TEST_F(AgentTest, GetNextWithoutABindingGivesGenErr)
{
    SnmpVarBind binding = {};
    binding.name = platform_oid(region);
    SnmpVarBindList no_list = { NULL, 1 };
    SnmpVarBindList no_len = { &binding, 0 };
    SnmpVarBindList *const lists[] = { NULL, &no_list, &no_len };

    for (SnmpVarBindList *list : lists)
    {
        AsnInteger32 status = -1, index = -1;
        EXPECT_EQ(agent().query(SNMP_PDU_GETNEXT, list, &status, &index), FALSE);
        EXPECT_EQ(status, SNMP_ERRORSTATUS_GENERR);
        EXPECT_EQ(index, 1);

        /* The PDU type is still judged first. */
        EXPECT_EQ(agent().query(SNMP_PDU_GET, list, &status, &index), FALSE);
        EXPECT_EQ(status, SNMP_ERRORSTATUS_NOSUCHNAME);
    }
    EXPECT_EQ(ids_of(binding.name), region);
    EXPECT_EQ(platform_calls.oid_cpy + platform_calls.oid_free + platform_calls.oid_ncmp, 0);
    SnmpUtilOidFree(&binding.name);
}

}
