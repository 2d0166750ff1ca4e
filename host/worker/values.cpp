/*
 * Translates between the platform's SNMP values and the bridge's, and prints them, with one table
 * of types deciding tag, label and form for each direction. Towards the bridge and in print,
 * row_of picks the row by platform type and, for octet strings, by content; from the bridge,
 * row_of_wire picks it by tag. The read functions first touch what an agent's pointers lead to, so
 * a bad pointer faults there. What goes out refers to the agent's memory, while what comes in is
 * copied into the platform's.
 */
#include "worker/values.h"
#include "common/oid.h"

#include <cstdio>
#include <cstring>

// The functions below check a name against max_name_length alone, so the two limits must be the
// same.
static_assert(max_name_length == BRIDGE_MAX_OID, "the agents' names fit the door's");

static void append_number(std::string &out, const char *format, unsigned long long n)
{
    // The length snprintf returns is used unchecked, so a format must stay below 32 characters;
    // the largest 64-bit number takes 20.
    char text[32];
    int length = snprintf(text, sizeof(text), format, n);
    out.append(text, static_cast<size_t>(length));
}

/* SNMP values carry at most this many bytes here: what one message can hold. */
static const UINT max_bytes = 65535;

static bool printable(const AsnOctetString &s)
{
    // A null stream is not text even at length 0, whereas an empty string with a stream is, and
    // prints as a pair of quotes.
    if (!s.stream || s.length > max_bytes)
        return false;
    for (UINT i = 0; i < s.length; i++)
        if (s.stream[i] < 0x20 || s.stream[i] > 0x7e)
            return false;
    return true;
}

static void append_hex(std::string &out, const AsnOctetString &s, const char *separator)
{
    static const char digits[] = "0123456789ABCDEF";
    for (UINT i = 0; i < s.length; i++)
    {
        // The separator goes between bytes only: 0x0A, 0xFF with a blank gives "0A FF".
        if (i)
            out += separator;
        out += digits[s.stream[i] >> 4];
        out += digits[s.stream[i] & 15];
    }
}

static void append_address(std::string &out, const AsnOctetString &s)
{
    for (UINT i = 0; i < s.length; i++)
        append_number(out, i ? ".%llu" : "%llu", s.stream[i]);
}

static void append_text(std::string &out, const AsnOctetString &s)
{
    out.append(reinterpret_cast<const char *>(s.stream), s.length);
}

/* How each of the platform's types goes out: its tag on the wire, its
 * snmpwalk label, and the form of its value. An OCTET STRING that is not
 * printable text takes the next row, as hex. BITS travel as OCTET STRING
 * and UInteger32 as Gauge32, as SNMPv2 has them. */
enum Form { SIGNED, UNSIGNED32, UNSIGNED64, TICKS, TEXT, HEX, OBJECT, ADDRESS };

struct TypeRow
{
    BYTE type;
    BYTE wire;
    const char *label;
    Form form;
};

// The order matters. The hex row must directly follow the STRING row, as row_of steps from one to
// the other, and where rows share a tag the first is the type an incoming value gets: OCTET STRING
// before BITS, Gauge32 before UInteger32.
static const TypeRow types[] = {
    { ASN_INTEGER, BRIDGE_INTEGER, "INTEGER", SIGNED },
    { ASN_OCTETSTRING, BRIDGE_OCTETS, "STRING", TEXT },
    { ASN_OCTETSTRING, BRIDGE_OCTETS, "Hex-STRING", HEX },
    { ASN_BITS, BRIDGE_OCTETS, "BITS", HEX },
    { ASN_OPAQUE, BRIDGE_OPAQUE, "OPAQUE", HEX },
    { ASN_OBJECTIDENTIFIER, BRIDGE_OID, "OID", OBJECT },
    { ASN_IPADDRESS, BRIDGE_IPADDRESS, "IpAddress", ADDRESS },
    { ASN_COUNTER32, BRIDGE_COUNTER, "Counter32", UNSIGNED32 },
    { ASN_GAUGE32, BRIDGE_GAUGE, "Gauge32", UNSIGNED32 },
    { ASN_UNSIGNED32, BRIDGE_GAUGE, "Gauge32", UNSIGNED32 },
    { ASN_TIMETICKS, BRIDGE_TIMETICKS, "Timeticks", TICKS },
    { ASN_COUNTER64, BRIDGE_COUNTER64, "Counter64", UNSIGNED64 },
};

static const TypeRow *row_of(const AsnAny &value)
{
    // The loop variable must stay a reference: the address taken, and the step to the next row,
    // are into the table itself.
    for (const TypeRow &row : types)
        if (row.type == value.asnType)
            return row.form == TEXT && !printable(value.asnValue.string) ? &row + 1 : &row;
    return NULL;
}

static void append_ticks(std::string &out, unsigned long long ticks)
{
    char text[80];
    // Ticks are hundredths of a second, 8640000 to the day. 8646123 leaves a rest of 6123 after
    // one day and prints as "(8646123) 1 day, 0:01:01.23".
    unsigned long long days = ticks / 8640000, rest = ticks % 8640000;
    int n = snprintf(text, sizeof(text), "(%llu) ", ticks);
    out.append(text, static_cast<size_t>(n));
    if (days)
    {
        n = snprintf(text, sizeof(text), "%llu day%s, ", days, days == 1 ? "" : "s");
        out.append(text, static_cast<size_t>(n));
    }
    n = snprintf(text, sizeof(text), "%llu:%02llu:%02llu.%02llu", rest / 360000,
                 rest / 6000 % 60, rest / 100 % 60, rest % 100);
    out.append(text, static_cast<size_t>(n));
}

/* The value after its label, as snmpwalk prints it. */
static void append_body(std::string &out, const AsnAny &value, Form form)
{
    const AsnOctetString &s = value.asnValue.string;
    switch (form)
    {
    case SIGNED:
        // Widened with its sign before it passes through the unsigned parameter, so -1 arrives as
        // all ones and %lld prints -1 again.
        append_number(out, "%lld", static_cast<unsigned long long>(
                                       static_cast<long long>(value.asnValue.number)));
        break;
    case UNSIGNED32:
        append_number(out, "%llu", value.asnValue.unsigned32);
        break;
    case UNSIGNED64:
        append_number(out, "%llu", value.asnValue.counter64.QuadPart);
        break;
    case TICKS:
        append_ticks(out, value.asnValue.ticks);
        break;
    case TEXT:
        out += '"';
        append_text(out, s);
        out += '"';
        break;
    case HEX:
        append_hex(out, s, " ");
        out += ' ';
        break;
    case OBJECT:
        append_oid(out, value.asnValue.object.ids, value.asnValue.object.idLength);
        break;
    case ADDRESS:
        append_address(out, value.asnValue.address);
        break;
    }
}

void read_ids(const AsnObjectIdentifier &oid)
{
    // Volatile keeps the compiler from dropping reads whose result goes unused. A name over the
    // limit is not read at all, as bridge_value_of refuses such a value.
    const volatile UINT *ids = oid.ids;
    for (UINT i = 0; ids && oid.idLength <= max_name_length && i < oid.idLength; i++)
        (void)ids[i];
}

void read_binding(const SnmpVarBind &binding)
{
    read_ids(binding.name);
    // Finds the row by type alone, since row_of would already look at the string's bytes to choose
    // between text and hex. The first match will do: both rows lead to the same reads below.
    // Numbers lie in the binding itself and need none.
    const TypeRow *row = NULL;
    for (const TypeRow &r : types)
        if (r.type == binding.value.asnType && !row)
            row = &r;
    const AsnOctetString &s = binding.value.asnValue.string;
    const volatile BYTE *bytes = s.stream;
    if (row && row->form == OBJECT)
        read_ids(binding.value.asnValue.object);
    else if (row && (row->form == TEXT || row->form == HEX || row->form == ADDRESS))
        for (UINT i = 0; bytes && s.length <= max_bytes && i < s.length; i++)
            (void)bytes[i];
}

// On success out.data points into value's own storage, so the value must outlive every use of out.
// On false, out may be partly filled.
bool bridge_value_of(const AsnAny &value, bridge_value &out)
{
    const TypeRow *row = row_of(value);
    if (!row)
        return false;   /* NULL, the exceptions and anything unknown */
    const AsnOctetString &s = value.asnValue.string;
    out = bridge_value();
    out.type = row->wire;
    switch (row->form)
    {
    case SIGNED:
        // Sign-extended to 64 bits: -1 becomes 0xFFFFFFFFFFFFFFFF, which asn_value_of narrows back
        // to -1.
        out.number = static_cast<uint64_t>(static_cast<int64_t>(value.asnValue.number));
        return true;
    case UNSIGNED32:
    case TICKS:
        out.number = value.asnValue.unsigned32;
        return true;
    case UNSIGNED64:
        out.number = value.asnValue.counter64.QuadPart;
        return true;
    case OBJECT:
        out.data = value.asnValue.object.ids;
        out.length = value.asnValue.object.idLength;
        // A name needs at least one sub-identifier; unlike a string, it may not be empty.
        return out.length && out.data && out.length <= max_name_length;
    case ADDRESS:
    case TEXT:
    case HEX:
        out.data = s.stream;
        out.length = s.length;
        // A null pointer is accepted only with length 0, as an empty string. An address must have
        // exactly four bytes.
        return (s.stream || !s.length) && s.length <= max_bytes
               && (row->form != ADDRESS || s.length == 4);
    }
    return false;
}

void append_print_value(std::string &out, const AsnAny &value)
{
    const TypeRow *row = row_of(value);
    // A type without a row still gives a line: a type byte of 0x80 prints as "Wrong Type (0x80)".
    if (row)
    {
        out += row->label;
        out += ": ";
        append_body(out, value, row->form);
    }
    else if (value.asnType == ASN_NULL)
        out += "NULL";
    else
        append_number(out, "Wrong Type (0x%02llX)", value.asnType);
}

/* Gives the value a platform-owned copy of the bytes. */
static bool set_bytes(AsnOctetString &s, const void *bytes, size_t length)
{
    // Asks for one byte even for an empty string, so that a null result means failure only and an
    // empty value keeps a stream, which printable needs to call it text.
    s.stream = static_cast<BYTE *>(SnmpUtilMemAlloc(static_cast<UINT>(length ? length : 1)));
    if (!s.stream)
        return false;
    if (length)
        memcpy(s.stream, bytes, length);
    s.length = static_cast<UINT>(length);
    // Marks the stream as allocated, so that the platform's free functions release it.
    s.dynamic = TRUE;
    return true;
}

/* The platform's type for a tag on the wire: the first row that sends it. */
static const TypeRow *row_of_wire(BYTE wire)
{
    // Several types can share a tag, so a round trip may change the type: BITS go out as octets
    // and come back as OCTET STRING.
    for (const TypeRow &row : types)
        if (row.wire == wire)
            return &row;
    return NULL;
}

bool asn_value_of(const bridge_value &value, AsnAny &out)
{
    // Cleared first, so that when set_bytes gets no memory the string is left null, empty and not
    // dynamic, with nothing to free.
    out = AsnAny();
    const TypeRow *row = row_of_wire(value.type);
    if (!row)
        return false;
    out.asnType = row->type;
    switch (row->form)
    {
    case SIGNED:
        out.asnValue.number = static_cast<AsnInteger32>(value.number);
        return true;
    case UNSIGNED32:
    case TICKS:
        out.asnValue.unsigned32 = static_cast<AsnUnsigned32>(value.number);
        return true;
    case UNSIGNED64:
        out.asnValue.counter64.QuadPart = value.number;
        return true;
    case TEXT:
    case HEX:
    case ADDRESS:
        return value.length <= max_bytes && set_bytes(out.asnValue.string, value.data, value.length);
    case OBJECT:
    {
        // The cast drops const only because the platform's struct has no const form; the copy just
        // reads from src. The full length is checked before src is used, so a length cut short by
        // the narrowing never reaches the copy.
        AsnObjectIdentifier src = { static_cast<UINT>(value.length),
                                    static_cast<UINT *>(const_cast<void *>(value.data)) };
        return value.length <= max_name_length
               && SnmpUtilOidCpy(&out.asnValue.object, &src) != SNMPAPI_ERROR;
    }
    }
    return false;
}
