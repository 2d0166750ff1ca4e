/* The library's outer shell: load and unload, and the start-up exchange. */
#include "halvern.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

/*
 * Registers the one region. A null address gives FALSE with nothing
 * written. A failed copy gives FALSE and an empty record: a region of
 * length 0 would be a prefix of every OID.
 */
BOOL WINAPI SnmpExtensionInit(DWORD, HANDLE *trap_event, AsnObjectIdentifier *region)
{
    if (!trap_event || !region)
        return FALSE;

    *trap_event = NULL;
    if (!SnmpUtilOidCpy(region, mib_oid(&MibRegionOid)))
    {
        region->idLength = 0;
        region->ids = NULL;
        return FALSE;
    }
    return TRUE;
}

/*
 * No further region and no trap. The export list also names this function
 * SnmpExtensionTrap: it reads no argument, so the count does not matter.
 */
BOOL WINAPI SnmpExtensionInitEx(AsnObjectIdentifier *)
{
    return FALSE;
}
