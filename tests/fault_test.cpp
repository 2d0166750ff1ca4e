/*
 * The platform fails under the agent: each allocation that the platform
 * makes for it fails once, in turn, through a service's start-up and a
 * walk. Every step gives its documented answer and no block is lost.
 */
#include "platform.h"

namespace {

/* A service's session: Init, then GetNext before, at, beneath and after the region. */
const Ids walk[] = {
    { 1, 3, 6, 1, 4, 1, 572931 },
    { 1, 3, 6, 1, 4, 1, 572931, 1000 },
    { 1, 3, 6, 1, 4, 1, 572931, 1000, 0 },
    { 1, 3, 6, 1, 4, 1, 572932 },
};
/* Pointers, since the shared names are built in another file. */
const Ids *const walk_answers[] = { &region, &region_next, &region_next, &region_next };
const LONG steps = 1 + sizeof(walk) / sizeof(walk[0]);

void expect_init(bool fails)
{
    HANDLE trap_event = reinterpret_cast<HANDLE>(1);
    AsnObjectIdentifier record = { 0, NULL };

    EXPECT_EQ(agent().init(0, &trap_event, &record), fails ? FALSE : TRUE);
    EXPECT_EQ(trap_event, static_cast<HANDLE>(NULL));
    EXPECT_EQ(ids_of(record), fails ? Ids() : region);
    EXPECT_EQ(record.idLength, fails ? 0u : 8u);
    SnmpUtilOidFree(&record);
}

void expect_getnext(SnmpVarBind &binding, const Ids &answer, bool fails)
{
    SnmpVarBindList list = { &binding, 1 };
    AsnInteger32 status = -1, index = -1;

    BOOL ok = agent().query(SNMP_PDU_GETNEXT, &list, &status, &index);

    EXPECT_EQ(index, 1);
    if (fails)
    {
        EXPECT_EQ(ok, FALSE);
        EXPECT_EQ(status, SNMP_ERRORSTATUS_GENERR);
        EXPECT_EQ(binding.name.idLength, 0u);
        EXPECT_EQ(binding.name.ids, nullptr);
        EXPECT_EQ(binding.value.asnType, ASN_NULL);
        return;
    }
    EXPECT_EQ(ok, TRUE);
    EXPECT_EQ(status, SNMP_ERRORSTATUS_NOERROR);
    EXPECT_EQ(ids_of(binding.name), answer);
    EXPECT_EQ(binding.value.asnType, ASN_INTEGER);
}

TEST_F(AgentTest, EachPlatformAllocationFailsInTurn)
{
    for (LONG failing = 0; failing <= steps; failing++)
    {
        SCOPED_TRACE(failing ? "allocation " + std::to_string(failing) + " fails" : "none fails");
        LONG blocks_before = platform_blocks();
        SnmpVarBind bindings[steps - 1] = {};
        for (LONG i = 0; i < steps - 1; i++)
        {
            bindings[i].name = platform_oid(walk[i]);
            bindings[i].value.asnType = ASN_NULL;
        }

        /* Each step asks the platform for exactly one block: its copy. */
        fail_platform_alloc(failing);
        expect_init(failing == 1);
        for (LONG i = 0; i < steps - 1; i++)
            expect_getnext(bindings[i], *walk_answers[i], failing == i + 2);
        fail_platform_alloc(0);

        for (SnmpVarBind &binding : bindings)
            SnmpUtilOidFree(&binding.name);
        EXPECT_EQ(platform_blocks(), blocks_before);
    }
}

}
