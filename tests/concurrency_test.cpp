/* Many service threads at once: the agent keeps no state, so every answer is right. */
#include "platform.h"

namespace {

const int threads = 8;
const int calls_per_thread = 20000;

DWORD WINAPI caller(void *arg)
{
    LONG *wrong = static_cast<LONG *>(arg);
    const Ids before = { 1, 3, 6, 1, 4, 1, 572931 };

    for (int i = 0; i < calls_per_thread; i++)
    {
        SnmpVarBind binding = {};
        binding.name = platform_oid(i % 2 ? region : before);
        SnmpVarBindList list = { &binding, 1 };
        AsnInteger32 status, index;
        BYTE pdu = i % 5 == 4 ? SNMP_PDU_GET : SNMP_PDU_GETNEXT;
        BOOL ok = agent().query(pdu, &list, &status, &index);

        bool right;
        if (pdu == SNMP_PDU_GET)
            right = !ok && status == SNMP_ERRORSTATUS_NOSUCHNAME && index == 1
                    && ids_of(binding.name) == (i % 2 ? region : before);
        else
            right = ok && status == SNMP_ERRORSTATUS_NOERROR && index == 1
                    && binding.value.asnType == ASN_INTEGER && binding.value.asnValue.number == 23
                    && ids_of(binding.name) == (i % 2 ? region_next : region);
        if (!right)
            InterlockedIncrement(wrong);
        SnmpUtilOidFree(&binding.name);
    }
    return 0;
}

TEST_F(AgentTest, ConcurrentCallersAllGetTheRightAnswer)
{
    LONG wrong = 0;
    HANDLE handles[threads];

    for (HANDLE &h : handles)
    {
        h = CreateThread(NULL, 0, caller, &wrong, 0, NULL);
        ASSERT_NE(h, static_cast<HANDLE>(NULL));
    }
    EXPECT_EQ(WaitForMultipleObjects(threads, handles, TRUE, 120000), WAIT_OBJECT_0);
    for (HANDLE h : handles)
        CloseHandle(h);

    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(platform_calls.oid_cpy, threads * calls_per_thread * 4 / 5);
    EXPECT_EQ(platform_calls.oid_free, platform_calls.oid_cpy);
}

}
