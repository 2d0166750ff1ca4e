/*
 * Many service threads at once, with mixed requests and random names: the
 * agent keeps no state, so every answer matches a model of the decision
 * written apart from the agent, and the platform's heap ends as it began.
 */
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

const int threads = 8;

/* HALVERN_STRESS_CALLS asks for a longer run, HALVERN_STRESS_SEED replays one. */
unsigned long from_environment(const char *name, unsigned long otherwise)
{
    const char *text = getenv(name);
    return text && *text ? strtoul(text, NULL, 10) : otherwise;
}

/* SNMP order over the first eight sub-identifiers decides the answer. */
const Ids &model_answer(const Ids &name)
{
    Ids head(name.begin(), name.begin() + std::min<size_t>(name.size(), 8));
    return std::lexicographical_compare(head.begin(), head.end(), region.begin(), region.end())
        ? region : region_next;
}

/* Names near the region, where the decision is made, and far from it. */
Ids random_name(std::mt19937 &random)
{
    static const UINT wild[] = { 0, 1, 999, 1001, 572930, 572932, 0x7fffffff, 0xffffffff };
    Ids name;
    size_t length = random() % 13;
    for (size_t i = 0; i < length; i++)
    {
        unsigned pick = random() % 10;
        if (i < region.size() && pick < 7)
            name.push_back(region[i]);
        else if (pick < 9)
            name.push_back(wild[random() % 8]);
        else
            name.push_back(static_cast<UINT>(random()));
    }
    return name;
}

BYTE random_pdu(std::mt19937 &random)
{
    static const BYTE common[] = { SNMP_PDU_GET, SNMP_PDU_GETNEXT, SNMP_PDU_SET,
                                   SNMP_PDU_GETBULK, SNMP_PDU_RESPONSE };
    unsigned pick = random() % 8;
    if (pick < 4)
        return SNMP_PDU_GETNEXT;
    return pick < 7 ? common[random() % 5] : static_cast<BYTE>(random());
}

struct Caller
{
    unsigned seed;
    long calls;
    long answered;   /* bindings answered by a GetNext */
    long wrong;
};

/* A GetNext answers each binding of the list; anything else touches none. */
bool right_answer(BYTE pdu, BOOL ok, AsnInteger32 status, AsnInteger32 index,
                  const SnmpVarBind &binding, const Ids &name)
{
    if (index != 1)
        return false;
    if (pdu != SNMP_PDU_GETNEXT)
        return !ok && status == SNMP_ERRORSTATUS_NOSUCHNAME
               && ids_of(binding.name) == name && binding.value.asnType == ASN_NULL;
    return ok && status == SNMP_ERRORSTATUS_NOERROR
           && binding.value.asnType == ASN_INTEGER && binding.value.asnValue.number == 23
           && ids_of(binding.name) == model_answer(name);
}

DWORD WINAPI run_caller(void *arg)
{
    Caller *caller = static_cast<Caller *>(arg);
    std::mt19937 random(caller->seed);
    const Ids other = { 1, 3, 6, 1, 2, 1, 1, 3, 0 };

    for (long i = 0; i < caller->calls; i++)
    {
        Ids name = random_name(random);
        SnmpVarBind bindings[3] = {};
        for (int b = 0; b < 3; b++)
        {
            bindings[b].name = platform_oid(b ? other : name);
            bindings[b].value.asnType = ASN_NULL;
        }
        SnmpVarBindList list = { bindings, 1 + static_cast<UINT>(random() % 3) };
        AsnInteger32 status = -1, index = -1;
        BYTE pdu = random_pdu(random);

        BOOL ok = agent().query(pdu, &list, &status, &index);

        bool right = true;
        for (UINT b = 0; b < 3; b++)
        {
            const Ids &asked = b ? other : name;
            right = right && (b < list.len ? right_answer(pdu, ok, status, index, bindings[b], asked)
                                           : ids_of(bindings[b].name) == asked
                                                 && bindings[b].value.asnType == ASN_NULL);
        }
        if (!right)
            caller->wrong++;
        if (pdu == SNMP_PDU_GETNEXT)
            caller->answered += list.len;
        for (SnmpVarBind &binding : bindings)
            SnmpUtilOidFree(&binding.name);
    }
    return 0;
}

TEST_F(AgentTest, MixedRequestsOnManyThreadsMatchTheModel)
{
    const long calls = static_cast<long>(from_environment("HALVERN_STRESS_CALLS", 100000));
    const unsigned seed = static_cast<unsigned>(
        from_environment("HALVERN_STRESS_SEED", std::random_device()()));
    RecordProperty("seed", static_cast<int>(seed));
    std::printf("stress: %ld calls on %d threads, seed %u\n", calls, threads, seed);
    Caller callers[threads];
    HANDLE handles[threads];
    LONG blocks_before = platform_blocks();

    for (int t = 0; t < threads; t++)
    {
        callers[t] = { seed + static_cast<unsigned>(t), calls / threads + (t < calls % threads), 0, 0 };
        handles[t] = CreateThread(NULL, 0, run_caller, &callers[t], 0, NULL);
        ASSERT_NE(handles[t], static_cast<HANDLE>(NULL));
    }
    EXPECT_EQ(WaitForMultipleObjects(threads, handles, TRUE, INFINITE), WAIT_OBJECT_0);

    long answered = 0, wrong = 0;
    for (int t = 0; t < threads; t++)
    {
        CloseHandle(handles[t]);
        answered += callers[t].answered;
        wrong += callers[t].wrong;
    }
    EXPECT_EQ(wrong, 0) << "seed " << seed;
    EXPECT_GT(answered, 0);
    EXPECT_EQ(platform_calls.oid_cpy, answered);
    EXPECT_EQ(platform_calls.oid_free, answered);
    EXPECT_EQ(platform_blocks(), blocks_before);
}

}
