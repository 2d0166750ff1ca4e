/* GetNext: the answer chosen for each requested name, and what is written. */
#include "platform.h"

#include <cstring>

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

/* Three bindings in one list, before, in and past the region, as the service hands them over. */
struct ThreeBindings
{
    SnmpVarBind list[3] = {};
    UINT *given[3];
    SnmpVarBindList vbl = { list, 3 };

    ThreeBindings()
    {
        list[0].name = platform_oid({ 1, 3, 6, 1, 4, 1 });
        list[1].name = platform_oid({ 1, 3, 6, 1, 4, 1, 572931, 1000, 1 });
        list[2].name = platform_oid({ 1, 3, 6, 1, 4, 1, 572932 });
        list[0].value.asnType = ASN_NULL;
        list[1].value.asnType = ASN_GAUGE32;
        list[1].value.asnValue.gauge = 77;
        list[2].value.asnType = ASN_NULL;
        for (int i = 0; i < 3; i++)
            given[i] = list[i].name.ids;
    }
    ~ThreeBindings()
    {
        for (SnmpVarBind &b : list)
            SnmpUtilOidFree(&b.name);
    }
};

TEST_F(AgentTest, AnswersEveryBindingOfTheList)
{
    ThreeBindings b;
    AsnInteger32 status = -1, index = -1;

    ASSERT_EQ(agent().query(SNMP_PDU_GETNEXT, &b.vbl, &status, &index), TRUE);

    const Ids *const answers[] = { &region, &region_next, &region_next };
    for (int i = 0; i < 3; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(ids_of(b.list[i].name), *answers[i]);
        EXPECT_FALSE(in_agent_image(b.list[i].name.ids));
        EXPECT_EQ(b.list[i].value.asnType, ASN_INTEGER);
        EXPECT_EQ(b.list[i].value.asnValue.number, 23);
    }
    EXPECT_EQ(b.vbl.list, b.list);
    EXPECT_EQ(b.vbl.len, 3u);
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOERROR);
    EXPECT_EQ(index, 1);
    /* One comparison, one release and one copy for each binding. */
    EXPECT_EQ(platform_calls.oid_ncmp, 3);
    EXPECT_EQ(platform_calls.oid_free, 3);
    EXPECT_EQ(platform_calls.oid_cpy, 3);
    EXPECT_EQ(platform_calls.last_freed, b.given[2]);
    EXPECT_EQ(b.list[2].name.ids, platform_calls.last_copied);
}

TEST_F(AgentTest, FailedCopyInAListStopsThereWithItsIndex)
{
    ThreeBindings b;
    SnmpVarBind third = b.list[2];
    AsnInteger32 status = -1, index = -1;
    LONG blocks_before = platform_blocks();
    fail_platform_alloc(2);   /* the second binding's copy */

    EXPECT_EQ(agent().query(SNMP_PDU_GETNEXT, &b.vbl, &status, &index), FALSE);
    fail_platform_alloc(0);

    EXPECT_EQ(ids_of(b.list[0].name), region);
    EXPECT_EQ(b.list[1].name.idLength, 0u);
    EXPECT_EQ(b.list[1].name.ids, nullptr);
    EXPECT_EQ(b.list[1].value.asnType, ASN_GAUGE32);
    EXPECT_EQ(memcmp(&b.list[2], &third, sizeof(third)), 0);
    EXPECT_EQ(status, SNMP_ERRORSTATUS_GENERR);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(platform_calls.oid_free, 2);
    EXPECT_EQ(platform_blocks(), blocks_before - 1);   /* the one freed and not replaced */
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
