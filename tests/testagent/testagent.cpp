/*
 * A second extension agent for the host's tests: two regions under the
 * maker's subtree (500 and 2000) holding one object of every value type,
 * and one writable INTEGER.
 *
 * HALVERN_TESTAGENT_MODE picks a way to behave, or to misbehave (the
 * modes below): "shadow" also registers halvern's region, 1000, and holds a
 * writable INTEGER at 1000.0 there; the others break one rule each, as a
 * faulty agent from someone else would; "helper" loads halvern-helper.dll by
 * name at start-up and logs where it came from. HALVERN_TESTAGENT_LOG names a file
 * that gets "close" when the service closes the agent, then "unload" when
 * it frees the library or "exit" when the process ends with it loaded.
 */
#include <windows.h>
#include <snmp.h>

#include <cstring>

namespace {

struct Object
{
    UINT ids[9];
    BYTE type;
    LONGLONG number;
    const char *bytes;
    UINT length;
    volatile LONG *integer;   /* where a writable INTEGER keeps its value */
    bool shadow;              /* only in the shadow mode */
};

#define MAKER 1, 3, 6, 1, 4, 1, 572931

UINT region_500[] = { MAKER, 500 };
UINT region_2000[] = { MAKER, 2000 };
UINT oid_value[] = { MAKER, 1000 };
UINT region_1000[] = { MAKER, 1000 };

/* The set tests change the INTEGERs; a service may call from any thread. */
volatile LONG integer_value = -7;
volatile LONG shadow_value = 1000;

enum Mode
{
    NORMAL, SHADOW, INIT_FAULTS, QUERY_FAULTS, QUERY_HANGS, INITEX_FOREVER, EMPTY_REGION,
    NULL_REGION, LONG_NAME, LONG_OID_VALUE, NULL_STREAM, HUGE_STRING, UNKNOWN_TYPE,
    FORGED_NAME, CHATTY, HELPER
};
const char *const mode_names[] = {
    "", "shadow", "init-faults", "query-faults", "query-hangs", "initex-forever",
    "empty-region", "null-region", "long-name", "long-oid-value", "null-stream",
    "huge-string", "unknown-type", "forged-name", "chatty", "helper"
};
Mode mode;
bool shadowing;
UINT long_ids[200];

Mode mode_of_environment()
{
    char name[32];
    DWORD n = GetEnvironmentVariableA("HALVERN_TESTAGENT_MODE", name, sizeof(name));
    for (int m = SHADOW; n && n < sizeof(name) && m <= HELPER; m++)
        if (!strcmp(name, mode_names[m]))
            return static_cast<Mode>(m);
    return NORMAL;
}

/* In SNMP order. */
Object objects[] = {
    { { MAKER, 500, 1 }, ASN_INTEGER, 0, NULL, 0, &integer_value, false },
    { { MAKER, 500, 2 }, ASN_OCTETSTRING, 0, "hello", 5, NULL, false },
    { { MAKER, 500, 3 }, ASN_OCTETSTRING, 0, "\x00\x3f\xdd", 3, NULL, false },
    { { MAKER, 1000, 0 }, ASN_INTEGER, 0, NULL, 0, &shadow_value, true },
    { { MAKER, 2000, 1 }, ASN_OBJECTIDENTIFIER, 0, NULL, 0, NULL, false },
    { { MAKER, 2000, 2 }, ASN_IPADDRESS, 0, "\x0a\x01\x02\x03", 4, NULL, false },
    { { MAKER, 2000, 3 }, ASN_COUNTER32, 4294967295, NULL, 0, NULL, false },
    { { MAKER, 2000, 4 }, ASN_GAUGE32, 7, NULL, 0, NULL, false },
    { { MAKER, 2000, 5 }, ASN_TIMETICKS, 100, NULL, 0, NULL, false },
    { { MAKER, 2000, 6 }, ASN_COUNTER64, -1, NULL, 0, NULL, false },
    { { MAKER, 2000, 7 }, ASN_OPAQUE, 0, "\x01\x02", 2, NULL, false },
    { { MAKER, 2000, 8 }, ASN_UINTEGER32, 9, NULL, 0, NULL, false },
};
const UINT object_length = 9;

void log_event(const char *event)
{
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("HALVERN_TESTAGENT_LOG", path, sizeof(path));
    if (!n || n >= sizeof(path))
        return;
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, event, static_cast<DWORD>(strlen(event)), &written, NULL);
    WriteFile(file, "\n", 1, &written, NULL);
    CloseHandle(file);
}

bool copy_value(const Object &o, AsnAny &value)
{
    value.asnType = o.type;
    switch (o.type)
    {
    case ASN_INTEGER:
        value.asnValue.number = *o.integer;
        return true;
    case ASN_OBJECTIDENTIFIER:
    {
        AsnObjectIdentifier src = { ARRAYSIZE(oid_value), oid_value };
        return SnmpUtilOidCpy(&value.asnValue.object, &src) != SNMPAPI_ERROR;
    }
    case ASN_COUNTER64:
        value.asnValue.counter64.QuadPart = static_cast<ULONGLONG>(o.number);
        return true;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UINTEGER32:
        value.asnValue.unsigned32 = static_cast<AsnUnsigned32>(o.number);
        return true;
    default:
        value.asnValue.string.stream = static_cast<BYTE *>(SnmpUtilMemAlloc(o.length));
        if (!value.asnValue.string.stream)
            return false;
        memcpy(value.asnValue.string.stream, o.bytes, o.length);
        value.asnValue.string.length = o.length;
        value.asnValue.string.dynamic = TRUE;
        return true;
    }
}

/*
 * SNMP order. Wine's SnmpUtilOidCmp puts every shorter OID first, so the
 * comparison runs over the longer length with SnmpUtilOidNCmp.
 */
int compare(AsnObjectIdentifier &name, const Object &o)
{
    AsnObjectIdentifier oid = { object_length, const_cast<UINT *>(o.ids) };
    return SnmpUtilOidNCmp(&name, &oid, name.idLength > object_length ? name.idLength : object_length);
}

/* A long OID that starts with oid, so that it still sorts where oid does. */
void make_long(AsnObjectIdentifier &oid)
{
    for (UINT i = 0; i < ARRAYSIZE(long_ids); i++)
        long_ids[i] = i < oid.idLength ? oid.ids[i] : 1;
    AsnObjectIdentifier src = { ARRAYSIZE(long_ids), long_ids };
    SnmpUtilOidFree(&oid);
    SnmpUtilOidCpy(&oid, &src);
}

/* What each answering mode breaks in an answer that was right. */
void misbehave(BYTE pdu, SnmpVarBind &binding)
{
    AsnAny &v = binding.value;
    bool octets = v.asnType == ASN_OCTETSTRING;
    if (mode == LONG_NAME)
        make_long(binding.name);
    else if (mode == LONG_OID_VALUE && v.asnType == ASN_OBJECTIDENTIFIER)
        make_long(v.asnValue.object);
    else if ((mode == NULL_STREAM || mode == HUGE_STRING) && octets)
    {
        SnmpUtilAsnAnyFree(&v);
        v.asnType = ASN_OCTETSTRING;
        v.asnValue.string.length = mode == NULL_STREAM ? 5 : 70000;
        v.asnValue.string.stream = mode == NULL_STREAM ? NULL : static_cast<BYTE *>(
            SnmpUtilMemAlloc(v.asnValue.string.length));
        v.asnValue.string.dynamic = mode == HUGE_STRING;
        if (v.asnValue.string.stream)
            memset(v.asnValue.string.stream, 'x', v.asnValue.string.length);
    }
    else if (mode == UNKNOWN_TYPE)
    {
        SnmpUtilAsnAnyFree(&v);
        v.asnType = 0x99;
    }
    else if (mode == FORGED_NAME && pdu == SNMP_PDU_GET)
    {
        AsnObjectIdentifier halvern = { ARRAYSIZE(oid_value), oid_value };
        SnmpUtilOidFree(&binding.name);
        SnmpUtilOidCpy(&binding.name, &halvern);
    }
}

BOOL answer(SnmpVarBind &binding, const Object &o, AsnInteger32 *status)
{
    AsnObjectIdentifier oid = { object_length, const_cast<UINT *>(o.ids) };
    SnmpUtilVarBindFree(&binding);
    if (!SnmpUtilOidCpy(&binding.name, &oid) || !copy_value(o, binding.value))
    {
        *status = SNMP_ERRORSTATUS_GENERR;
        return FALSE;
    }
    *status = SNMP_ERRORSTATUS_NOERROR;
    return TRUE;
}

}

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH)
        log_event(reserved ? "exit" : "unload");
    return TRUE;
}

BOOL WINAPI SnmpExtensionInit(DWORD, HANDLE *trap_event, AsnObjectIdentifier *region)
{
    mode = mode_of_environment();
    shadowing = mode == SHADOW;
    if (mode == INIT_FAULTS)
        *static_cast<volatile UINT *>(NULL) = 1;
    if (mode == HELPER)
    {
        char where[MAX_PATH + 8] = "helper: ";
        HMODULE helper = LoadLibraryA("halvern-helper.dll");
        if (!helper || !GetModuleFileNameA(helper, where + 8, MAX_PATH))
            strcpy(where + 8, "none");
        log_event(where);
    }
    *trap_event = NULL;
    /* Handed out by address: the service must copy it and never release it. */
    *region = { ARRAYSIZE(region_500), region_500 };
    if (mode == EMPTY_REGION)
        region->idLength = 0;
    if (mode == NULL_REGION)
        region->ids = NULL;
    return TRUE;
}

BOOL WINAPI SnmpExtensionInitEx(AsnObjectIdentifier *region)
{
    static volatile LONG calls;
    LONG call = InterlockedIncrement(&calls);
    if (call == 1 || mode == INITEX_FOREVER)
        *region = { ARRAYSIZE(region_2000), region_2000 };
    else if (call == 2 && shadowing)
        *region = { ARRAYSIZE(region_1000), region_1000 };
    else
        return FALSE;
    return TRUE;
}

VOID WINAPI SnmpExtensionClose(VOID)
{
    log_event("close");
}

BOOL WINAPI SnmpExtensionQuery(BYTE pdu, SnmpVarBindList *list, AsnInteger32 *status,
                               AsnInteger32 *index)
{
    static const char chatter[] = "testagent: a line on the agent's own output\n";
    DWORD written;
    if (mode == QUERY_FAULTS)
        *static_cast<volatile UINT *>(NULL) = 1;
    if (mode == QUERY_HANGS)
        Sleep(INFINITE);
    if (mode == CHATTY)
    {
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), chatter, sizeof(chatter) - 1, &written, NULL);
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), chatter, sizeof(chatter) - 1, &written, NULL);
    }
    SnmpVarBind &binding = list->list[0];
    *index = 1;
    for (const Object &o : objects)
    {
        if (o.shadow && !shadowing)
            continue;
        int order = compare(binding.name, o);
        if ((pdu == SNMP_PDU_GETNEXT && order < 0) || (pdu == SNMP_PDU_GET && !order))
        {
            BOOL ok = answer(binding, o, status);
            if (ok)
                misbehave(pdu, binding);
            return ok;
        }
        if (order || pdu == SNMP_PDU_GETNEXT)
            continue;
        if (pdu != SNMP_PDU_SET || o.type != ASN_INTEGER)
            break;
        if (binding.value.asnType != ASN_INTEGER)
        {
            *status = SNMP_ERRORSTATUS_WRONGTYPE;
            return FALSE;
        }
        *o.integer = binding.value.asnValue.number;
        *status = SNMP_ERRORSTATUS_NOERROR;
        return TRUE;
    }
    *status = pdu == SNMP_PDU_SET ? SNMP_ERRORSTATUS_NOTWRITABLE : SNMP_ERRORSTATUS_NOSUCHNAME;
    return FALSE;
}

}
