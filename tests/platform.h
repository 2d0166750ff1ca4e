/*
 * The test bed: halvern.dll loaded as the service loads it, its entry points
 * by name, and its calls into snmpapi counted through its own import table.
 */
#ifndef HALVERN_TESTS_PLATFORM_H
#define HALVERN_TESTS_PLATFORM_H

#include <windows.h>
#include <snmp.h>

#include <gtest/gtest.h>

#include <vector>

typedef std::vector<UINT> Ids;

struct Agent
{
    HMODULE module;
    PFNSNMPEXTENSIONINIT init;
    PFNSNMPEXTENSIONINITEX init_ex;
    PFNSNMPEXTENSIONQUERY query;
    PFNSNMPEXTENSIONTRAP trap;
};

/* Loads halvern.dll once per process and redirects its snmpapi imports. */
const Agent &agent();

/* What the agent asked of the platform since the last reset. */
struct PlatformCalls
{
    LONG oid_cpy;
    LONG oid_ncmp;
    LONG oid_free;
    UINT *last_freed;   /* ids of the last record the agent released */
    UINT *last_copied;  /* ids of the last copy the platform made for it */
};
extern volatile PlatformCalls platform_calls;
void reset_platform_calls();
/* The agent's next SnmpUtilOidCpy fails, leaving a half-made record. */
void fail_next_oid_cpy();
/* The agent's next call of this routine raises PLATFORM_EXCEPTION in its place. */
enum PlatformRoutine { NO_ROUTINE, OID_CPY, OID_NCMP, OID_FREE };
const DWORD PLATFORM_EXCEPTION = 0xE0000001;
void raise_in_next(PlatformRoutine routine);
/* The platform's n-th heap allocation from now fails (1 = the next); 0 disarms. */
void fail_platform_alloc(LONG n);
/* Blocks the platform has allocated and not yet released. */
LONG platform_blocks();

/* A name owned by the platform, as the service would pass it. */
AsnObjectIdentifier platform_oid(const Ids &ids);
Ids ids_of(const AsnObjectIdentifier &oid);
/* True when the address lies inside halvern.dll's image. */
bool in_agent_image(const void *address);

extern const Ids region;
extern const Ids region_next;

/* Every test starts with the agent loaded and the platform counts at zero. */
class AgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(agent().module, nullptr);
        reset_platform_calls();
    }
};

#endif
