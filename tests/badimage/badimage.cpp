/*
 * An agent whose image lacks what the image checks ask for: built with no
 * unwind tables and linked without ASLR, DEP or relocations (see
 * tests/CMakeLists.txt). It answers nothing; the checks of its start and
 * walk pass, its image's do not.
 */
#include <windows.h>
#include <snmp.h>

static UINT region_ids[] = { 1, 3, 6, 1, 4, 1, 572931, 900 };

/* Not inlined, so that the exports that call it build a frame. */
__attribute__((noinline)) static BOOL refuse(AsnInteger32 *status, AsnInteger32 *index)
{
    *status = SNMP_ERRORSTATUS_NOSUCHNAME;
    *index = 1;
    return FALSE;
}

extern "C" {

BOOL WINAPI SnmpExtensionInit(DWORD, HANDLE *trap_event, AsnObjectIdentifier *region)
{
    *trap_event = NULL;
    *region = AsnObjectIdentifier{ ARRAYSIZE(region_ids), region_ids };
    return TRUE;
}

BOOL WINAPI SnmpExtensionQuery(BYTE, SnmpVarBindList *, AsnInteger32 *status, AsnInteger32 *index)
{
    volatile char frame[64];
    frame[0] = 0;
    return refuse(status, index) + frame[0];
}

}
