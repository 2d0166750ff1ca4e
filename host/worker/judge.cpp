#include "worker/judge.h"
#include "worker/values.h"

static bool sound_name(const SnmpVarBind &answer)
{
    return answer.name.idLength && answer.name.ids && answer.name.idLength <= max_name_length;
}

/* Found, with its value, where SNMP can carry the value. */
static Judged found_with_value(const SnmpVarBind &answer)
{
    Judged judged = { FOUND, FINE, bridge_value() };
    if (!bridge_value_of(answer.value, judged.value))
        judged = Judged{ NONE, BAD_VALUE, bridge_value() };
    return judged;
}

Judged judge_get(Name asked, const SnmpVarBind &answer)
{
    if (!sound_name(answer))
        return Judged{ NONE, BAD_NAME, bridge_value() };
    if (compare_names(name_of(answer.name), asked))
        return Judged{ NONE, WRONG_NAME, bridge_value() };
    return found_with_value(answer);
}

/*
 * An answer in the region and after the start (or at it, where that counts)
 * is found; one before the start is asked on from. The answer that the
 * SnmpExtensionQuery documentation gives past an agent's view, the first
 * name after the view with the value left NULL, is no object: asked on from
 * where it lies before the region's end, else the agent holds nothing more.
 */
Judged judge_next(Name region, Name start, Name asked, const SnmpVarBind &answer)
{
    if (!sound_name(answer))
        return Judged{ NONE, BAD_NAME, bridge_value() };
    Name name = name_of(answer.name);
    if (compare_names(name, asked) <= 0)
        return Judged{ NONE, NOT_AFTER, bridge_value() };
    bool in_region = name_within(name, region);
    if (answer.value.asnType == ASN_NULL)
        return Judged{ in_region || compare_names(name, region) < 0 ? ASK_ON : NONE, FINE,
                       bridge_value() };
    /* Asked from before start, an answer at start itself is found; asked from start, none can be. */
    if (compare_names(name, start) < 0)
        return Judged{ ASK_ON, FINE, bridge_value() };
    if (!in_region)
        return Judged{ NONE, FINE, bridge_value() };
    return found_with_value(answer);
}

size_t just_before(Name start, UINT *out)
{
    size_t n = start.length;
    for (size_t i = 0; i < n; i++)
        out[i] = start.ids[i];
    if (!n)
        return 0;
    if (!out[n - 1])
        return n - 1;
    out[n - 1]--;
    if (n < max_name_length)
        out[n++] = 0xffffffffu;
    return n;
}

AsnInteger32 judge_status(AsnInteger32 status, BOOL result, bool &known)
{
    AsnInteger32 judged = status ? status : result ? SNMP_ERRORSTATUS_NOERROR : SNMP_ERRORSTATUS_GENERR;
    known = judged >= SNMP_ERRORSTATUS_NOERROR && judged <= SNMP_ERRORSTATUS_INCONSISTENTNAME;
    return known ? judged : SNMP_ERRORSTATUS_GENERR;
}

size_t manager_index(AsnInteger32 at, const size_t *positions, size_t count)
{
    bool names_one = at >= 1 && static_cast<size_t>(at) <= count;
    return positions[names_one ? static_cast<size_t>(at) - 1 : 0];
}

AsnInteger32 v2_set_status(AsnInteger32 status)
{
    switch (status)
    {
    case SNMP_ERRORSTATUS_NOSUCHNAME:
    case SNMP_ERRORSTATUS_READONLY:
        return SNMP_ERRORSTATUS_NOTWRITABLE;
    case SNMP_ERRORSTATUS_BADVALUE:
        return SNMP_ERRORSTATUS_WRONGVALUE;
    default:
        return status;
    }
}
