/* GetNext: the answer chosen for each requested name, and what is written. */
#include "platform.h"

namespace {

struct GetNextCase
{
    const char *what;
    Ids name;
    Ids answer;
};

void PrintTo(const GetNextCase &c, std::ostream *os)
{
    *os << c.what;
}

class GetNextTest : public AgentTest, public ::testing::WithParamInterface<GetNextCase>
{
};

TEST_P(GetNextTest, AnswersWithTheRegionOrTheOidPastIt)
{
    const GetNextCase &c = GetParam();
    SnmpVarBind binding = {};
    binding.name = platform_oid(c.name);
    binding.value.asnType = ASN_NULL;
    SnmpVarBindList list = { &binding, 1 };
    AsnInteger32 status = -1, index = -1;

    ASSERT_EQ(agent().query(SNMP_PDU_GETNEXT, &list, &status, &index), TRUE);

    EXPECT_EQ(ids_of(binding.name), c.answer);
    EXPECT_EQ(binding.name.idLength, c.answer.size());
    EXPECT_EQ(binding.value.asnType, ASN_INTEGER);
    EXPECT_EQ(binding.value.asnValue.number, 23);
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOERROR);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(platform_calls.oid_ncmp, 1);
    SnmpUtilOidFree(&binding.name);
}

const UINT max = 4294967295u;

INSTANTIATE_TEST_SUITE_P(Names, GetNextTest, ::testing::Values(
    GetNextCase{ "empty", {}, region },
    GetNextCase{ "iso", { 1 }, region },
    GetNextCase{ "enterprises", { 1, 3, 6, 1, 4, 1 }, region },
    GetNextCase{ "maker, a prefix", { 1, 3, 6, 1, 4, 1, 572931 }, region },
    GetNextCase{ "sysDescr", { 1, 3, 6, 1, 2, 1, 1, 1, 0 }, region },
    GetNextCase{ "earlier maker, deeper", { 1, 3, 6, 1, 4, 1, 572930, 5000, 1 }, region },
    GetNextCase{ "earlier branch", { 1, 3, 6, 1, 4, 1, 572931, 999, 7 }, region },
    GetNextCase{ "earlier branch, max", { 1, 3, 6, 1, 4, 1, 572931, 999, max }, region },
    GetNextCase{ "branch 0", { 1, 3, 6, 1, 4, 1, 572931, 0 }, region },
    GetNextCase{ "the region", region, region_next },
    GetNextCase{ "beneath", { 1, 3, 6, 1, 4, 1, 572931, 1000, 0, 5 }, region_next },
    GetNextCase{ "beneath, max", { 1, 3, 6, 1, 4, 1, 572931, 1000, max }, region_next },
    GetNextCase{ "past the region", region_next, region_next },
    GetNextCase{ "max branch", { 1, 3, 6, 1, 4, 1, 572931, max }, region_next },
    GetNextCase{ "later maker", { 1, 3, 6, 1, 4, 1, 572932 }, region_next },
    GetNextCase{ "max maker", { 1, 3, 6, 1, 4, 1, max }, region_next },
    GetNextCase{ "max first arc", { max }, region_next },
    GetNextCase{ "joint-iso", { 2 }, region_next }));

TEST_F(AgentTest, RewritesOnlyTheFirstBinding)
{
    SnmpVarBind bindings[3] = {};
    bindings[0].name = platform_oid({ 1, 3, 6, 1, 4, 1 });
    bindings[1].name = platform_oid(region);
    bindings[2].name = platform_oid({ 1, 3, 6, 1, 4, 1, 572931, 1000, 1 });
    bindings[1].value.asnType = ASN_NULL;
    bindings[2].value.asnType = ASN_GAUGE32;
    bindings[2].value.asnValue.gauge = 77;
    SnmpVarBind before[3];
    memcpy(before, bindings, sizeof(bindings));
    SnmpVarBindList list = { bindings, 3 };
    AsnInteger32 status = -1, index = -1;

    ASSERT_EQ(agent().query(SNMP_PDU_GETNEXT, &list, &status, &index), TRUE);

    EXPECT_EQ(ids_of(bindings[0].name), region);
    EXPECT_EQ(bindings[0].value.asnType, ASN_INTEGER);
    EXPECT_EQ(memcmp(&bindings[1], &before[1], 2 * sizeof(SnmpVarBind)), 0);
    EXPECT_EQ(list.list, bindings);
    EXPECT_EQ(list.len, 3u);
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOERROR);
    EXPECT_EQ(index, 1);
    for (SnmpVarBind &b : bindings)
        SnmpUtilOidFree(&b.name);
}

/* A walk through the agent: the region's one object, then out. */
TEST_F(AgentTest, WalkFindsOneObjectAndLeaves)
{
    SnmpVarBind binding = {};
    binding.name = platform_oid({ 1, 3, 6, 1, 4, 1, 572931 });
    SnmpVarBindList list = { &binding, 1 };
    AsnInteger32 status, index;

    ASSERT_TRUE(agent().query(SNMP_PDU_GETNEXT, &list, &status, &index));
    EXPECT_EQ(ids_of(binding.name), region);
    binding.value.asnType = ASN_NULL;
    ASSERT_TRUE(agent().query(SNMP_PDU_GETNEXT, &list, &status, &index));
    EXPECT_EQ(ids_of(binding.name), region_next);
    EXPECT_EQ(binding.value.asnValue.number, 23);
    SnmpUtilOidFree(&binding.name);
}

}
