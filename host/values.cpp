#include "values.h"
#include "oid.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static void append_number(std::string &out, const char *format, unsigned long long n)
{
    char text[32];
    int length = snprintf(text, sizeof(text), format, n);
    out.append(text, static_cast<size_t>(length));
}

static bool printable(const AsnOctetString &s)
{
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

bool append_pass_value(std::string &out, const AsnAny &value)
{
    const AsnOctetString &s = value.asnValue.string;
    switch (value.asnType)
    {
    case ASN_INTEGER:
        out += "integer\n";
        append_number(out, "%lld", static_cast<unsigned long long>(
                                       static_cast<long long>(value.asnValue.number)));
        break;
    case ASN_OCTETSTRING:
        if (printable(s))
        {
            out += "string\n";
            append_text(out, s);
        }
        else
        {
            out += "octet\n";
            append_hex(out, s, " ");
        }
        break;
    case ASN_BITS:
        out += "octet\n";
        append_hex(out, value.asnValue.bits, " ");
        break;
    case ASN_OPAQUE:
        out += "opaque\n";
        append_hex(out, value.asnValue.arbitrary, " ");
        break;
    case ASN_OBJECTIDENTIFIER:
        if (!value.asnValue.object.idLength)
            return false;
        out += "objectid\n";
        append_oid(out, value.asnValue.object.ids, value.asnValue.object.idLength);
        break;
    case ASN_IPADDRESS:
        if (value.asnValue.address.length != 4)
            return false;
        out += "ipaddress\n";
        append_address(out, value.asnValue.address);
        break;
    case ASN_COUNTER32:
        out += "counter\n";
        append_number(out, "%llu", value.asnValue.counter);
        break;
    case ASN_GAUGE32:
        out += "gauge\n";
        append_number(out, "%llu", value.asnValue.gauge);
        break;
    case ASN_UINTEGER32:
        out += "unsigned\n";
        append_number(out, "%llu", value.asnValue.unsigned32);
        break;
    case ASN_TIMETICKS:
        out += "timeticks\n";
        append_number(out, "%llu", value.asnValue.ticks);
        break;
    case ASN_COUNTER64:
        out += "counter64\n";
        append_number(out, "%llu", value.asnValue.counter64.QuadPart);
        break;
    default:
        /* NULL, the exceptions and anything unknown: snmpd has no word for them. */
        return false;
    }
    out += '\n';
    return true;
}

static void append_ticks(std::string &out, unsigned long long ticks)
{
    char text[80];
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

void append_print_value(std::string &out, const AsnAny &value)
{
    const AsnOctetString &s = value.asnValue.string;
    switch (value.asnType)
    {
    case ASN_INTEGER:
        out += "INTEGER: ";
        append_number(out, "%lld", static_cast<unsigned long long>(
                                       static_cast<long long>(value.asnValue.number)));
        break;
    case ASN_OCTETSTRING:
        if (printable(s))
        {
            out += "STRING: \"";
            append_text(out, s);
            out += '"';
        }
        else
        {
            out += "Hex-STRING: ";
            append_hex(out, s, " ");
            out += ' ';
        }
        break;
    case ASN_BITS:
        out += "BITS: ";
        append_hex(out, value.asnValue.bits, " ");
        out += ' ';
        break;
    case ASN_OPAQUE:
        out += "OPAQUE: ";
        append_hex(out, value.asnValue.arbitrary, " ");
        out += ' ';
        break;
    case ASN_OBJECTIDENTIFIER:
        out += "OID: ";
        append_oid(out, value.asnValue.object.ids, value.asnValue.object.idLength);
        break;
    case ASN_IPADDRESS:
        out += "IpAddress: ";
        append_address(out, value.asnValue.address);
        break;
    case ASN_COUNTER32:
        out += "Counter32: ";
        append_number(out, "%llu", value.asnValue.counter);
        break;
    case ASN_GAUGE32:
    case ASN_UINTEGER32:
        out += "Gauge32: ";
        append_number(out, "%llu", value.asnValue.gauge);
        break;
    case ASN_TIMETICKS:
        out += "Timeticks: ";
        append_ticks(out, value.asnValue.ticks);
        break;
    case ASN_COUNTER64:
        out += "Counter64: ";
        append_number(out, "%llu", value.asnValue.counter64.QuadPart);
        break;
    case ASN_NULL:
        out += "NULL";
        break;
    default:
        append_number(out, "Wrong Type (0x%02llX)", value.asnType);
        break;
    }
}

static bool parse_unsigned(const char *text, size_t length, unsigned long long max,
                           unsigned long long &n)
{
    n = 0;
    if (!length)
        return false;
    for (size_t i = 0; i < length; i++)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (n > (max - digit) / 10)
            return false;
        n = n * 10 + digit;
    }
    return true;
}

static bool parse_integer(const char *text, size_t length, AsnInteger32 &number)
{
    bool negative = length && text[0] == '-';
    unsigned long long n;
    if (!parse_unsigned(text + negative, length - negative, negative ? 0x80000000ull : 0x7fffffffull, n))
        return false;
    number = negative ? static_cast<AsnInteger32>(-static_cast<long long>(n))
                      : static_cast<AsnInteger32>(n);
    return true;
}

/* Gives the value a platform-owned copy of the bytes. */
static bool set_bytes(AsnOctetString &s, const BYTE *bytes, size_t length)
{
    s.stream = static_cast<BYTE *>(SnmpUtilMemAlloc(static_cast<UINT>(length ? length : 1)));
    if (!s.stream)
        return false;
    memcpy(s.stream, bytes, length);
    s.length = static_cast<UINT>(length);
    s.dynamic = TRUE;
    return true;
}

static bool parse_hex(const char *text, size_t length, AsnOctetString &s)
{
    std::string bytes;
    for (size_t i = 0; i < length;)
    {
        if (text[i] == ' ')
        {
            i++;
            continue;
        }
        if (i + 1 >= length || !isxdigit(static_cast<unsigned char>(text[i]))
            || !isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        char pair[3] = { text[i], text[i + 1], 0 };
        bytes += static_cast<char>(strtoul(pair, NULL, 16));
        i += 2;
    }
    return set_bytes(s, reinterpret_cast<const BYTE *>(bytes.data()), bytes.size());
}

static bool parse_address(const char *text, size_t length, AsnOctetString &s)
{
    BYTE octets[4];
    size_t part = 0, start = 0;
    for (size_t i = 0; i <= length; i++)
    {
        if (i < length && text[i] != '.')
            continue;
        unsigned long long n;
        if (part == 4 || !parse_unsigned(text + start, i - start, 255, n))
            return false;
        octets[part++] = static_cast<BYTE>(n);
        start = i + 1;
    }
    return part == 4 && set_bytes(s, octets, 4);
}

bool parse_pass_value(const char *line, size_t length, AsnAny &value)
{
    const char *space = static_cast<const char *>(memchr(line, ' ', length));
    if (!space)
        return false;
    std::string type(line, static_cast<size_t>(space - line));
    const char *text = space + 1;
    size_t n = length - type.size() - 1;
    /* snmpd quotes strings, hex strings and OIDs */
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"')
    {
        text++;
        n -= 2;
    }

    unsigned long long u;
    value = AsnAny();
    if (type == "integer")
        return (value.asnType = ASN_INTEGER, parse_integer(text, n, value.asnValue.number));
    if (type == "string")
        return (value.asnType = ASN_OCTETSTRING,
                set_bytes(value.asnValue.string, reinterpret_cast<const BYTE *>(text), n));
    if (type == "octet")
        return (value.asnType = ASN_OCTETSTRING, parse_hex(text, n, value.asnValue.string));
    if (type == "opaque")
        return (value.asnType = ASN_OPAQUE, parse_hex(text, n, value.asnValue.arbitrary));
    if (type == "ipaddress")
        return (value.asnType = ASN_IPADDRESS, parse_address(text, n, value.asnValue.address));
    if (type == "objectid")
    {
        Oid oid;
        if (!parse_oid(text, n, oid))
            return false;
        AsnObjectIdentifier src = { static_cast<UINT>(oid.size()), oid.data() };
        value.asnType = ASN_OBJECTIDENTIFIER;
        return SnmpUtilOidCpy(&value.asnValue.object, &src) != SNMPAPI_ERROR;
    }
    if (type == "counter64")
    {
        value.asnType = ASN_COUNTER64;
        if (!parse_unsigned(text, n, ~0ull, u))
            return false;
        value.asnValue.counter64.QuadPart = u;
        return true;
    }

    static const struct { const char *word; BYTE type; } unsigned32[] = {
        { "counter", ASN_COUNTER32 }, { "gauge", ASN_GAUGE32 },
        { "unsigned", ASN_UINTEGER32 }, { "timeticks", ASN_TIMETICKS },
    };
    for (const auto &t : unsigned32)
        if (type == t.word)
        {
            value.asnType = t.type;
            if (!parse_unsigned(text, n, 0xffffffffull, u))
                return false;
            value.asnValue.unsigned32 = static_cast<AsnUnsigned32>(u);
            return true;
        }
    return false;
}
