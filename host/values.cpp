/*
 * Turns SNMP values into text and back: out in pass_persist form or as snmpwalk prints them, and
 * in from a line holding a type word and a value. One table drives both directions, giving each
 * type its word, its label and the form that selects how the value is written or parsed. Writing
 * looks a row up by the value's type and appends to the caller's string; reading looks it up by
 * word and fills a fresh value. Parsers refuse malformed or out-of-range text by returning false.
 * Strings, addresses and OIDs that are read in are copied into platform memory, which the caller
 * must free.
 */
#include "values.h"
#include "oid.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The format must take one unsigned long long and yield under 32 characters, since the returned
// length is appended unchecked. The longest number, 20 digits, fits, as does the "Wrong Type" text
// around a one-byte type.
static void append_number(std::string &out, const char *format, unsigned long long n)
{
    char text[32];
    int length = snprintf(text, sizeof(text), format, n);
    out.append(text, static_cast<size_t>(length));
}

// An empty string counts as printable. A tab, a newline or any byte above 0x7e, so any non-ASCII
// UTF-8, makes the whole string hex.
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

/* How each of the platform's types is written: its pass_persist word, its
 * snmpwalk label, and the form of its value. An OCTET STRING that is not
 * printable text takes the next row, as hex. */
enum Form { SIGNED, UNSIGNED32, UNSIGNED64, TICKS, TEXT, HEX, OBJECT, ADDRESS };

struct TypeRow
{
    BYTE type;
    const char *word;
    const char *label;
    Form form;
};

// Order matters to both lookups. The hex row for ASN_OCTETSTRING must directly follow the text
// row, because the lookup by value steps one row on. The word "octet" stands in two rows and the
// lookup by word takes the first, so it reads back as an octet string, not as BITS.
static const TypeRow types[] = {
    { ASN_INTEGER, "integer", "INTEGER", SIGNED },
    { ASN_OCTETSTRING, "string", "STRING", TEXT },
    { ASN_OCTETSTRING, "octet", "Hex-STRING", HEX },
    { ASN_BITS, "octet", "BITS", HEX },
    { ASN_OPAQUE, "opaque", "OPAQUE", HEX },
    { ASN_OBJECTIDENTIFIER, "objectid", "OID", OBJECT },
    { ASN_IPADDRESS, "ipaddress", "IpAddress", ADDRESS },
    { ASN_COUNTER32, "counter", "Counter32", UNSIGNED32 },
    { ASN_GAUGE32, "gauge", "Gauge32", UNSIGNED32 },
    { ASN_UINTEGER32, "unsigned", "Gauge32", UNSIGNED32 },
    { ASN_TIMETICKS, "timeticks", "Timeticks", TICKS },
    { ASN_COUNTER64, "counter64", "Counter64", UNSIGNED64 },
};

static const TypeRow *row_of(const AsnAny &value)
{
    for (const TypeRow &row : types)
        if (row.type == value.asnType)
            return row.form == TEXT && !printable(value.asnValue.string) ? &row + 1 : &row;
    return NULL;
}

static const TypeRow *row_of(const std::string &word)
{
    for (const TypeRow &row : types)
        if (word == row.word)
            return &row;
    return NULL;
}

// Ticks are hundredths of a second, 8640000 to a day. For example, 9006105 leaves a rest of 366105
// after one day and gives "(9006105) 1 day, 1:01:01.05".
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

/* The value after its type: as pass_persist reads it, or as snmpwalk prints it. */
static void append_body(std::string &out, const AsnAny &value, Form form, bool print)
{
    const AsnOctetString &s = value.asnValue.string;
    switch (form)
    {
    case SIGNED:
        // Widened through long long first so that the sign survives the unsigned parameter: -1
        // arrives as all ones and %lld prints it as -1 again.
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
        if (print)
            append_ticks(out, value.asnValue.ticks);
        else
            append_number(out, "%llu", value.asnValue.ticks);
        break;
    case TEXT:
        if (print)
            out += '"';
        append_text(out, s);
        if (print)
            out += '"';
        break;
    case HEX:
        append_hex(out, s, " ");
        // The printed form ends in a space, as in "0A 1B "; the pass form does not.
        if (print)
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

bool append_pass_value(std::string &out, const AsnAny &value)
{
    /* NULL, the exceptions and anything unknown: snmpd has no word for them. */
    const TypeRow *row = row_of(value);
    // Everything is checked before the first append, so a refused value leaves out untouched.
    if (!row || (row->form == OBJECT && !value.asnValue.object.idLength)
        || (row->form == ADDRESS && value.asnValue.address.length != 4))
        return false;
    out += row->word;
    out += '\n';
    append_body(out, value, row->form, false);
    out += '\n';
    return true;
}

void append_print_value(std::string &out, const AsnAny &value)
{
    const TypeRow *row = row_of(value);
    if (row)
    {
        out += row->label;
        out += ": ";
        append_body(out, value, row->form, true);
    }
    else if (value.asnType == ASN_NULL)
        out += "NULL";
    else
        append_number(out, "Wrong Type (0x%02llX)", value.asnType);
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
        // Tests for overflow before multiplying. With max 255 and n 25, digit 5 gives 250 / 10 =
        // 25 and passes, while digit 6 gives 249 / 10 = 24 and is refused.
        if (n > (max - digit) / 10)
            return false;
        n = n * 10 + digit;
    }
    return true;
}

static bool parse_integer(const char *text, size_t length, AsnInteger32 &number)
{
    // The flag doubles as the count of characters to skip. A lone "-" leaves no digits and is
    // refused, as is a leading "+".
    bool negative = length && text[0] == '-';
    unsigned long long n;
    if (!parse_unsigned(text + negative, length - negative, negative ? 0x80000000ull : 0x7fffffffull, n))
        return false;
    // The negation is done in long long, since 2147483648, allowed only after a minus, does not
    // fit the 32-bit type until negated.
    number = negative ? static_cast<AsnInteger32>(-static_cast<long long>(n))
                      : static_cast<AsnInteger32>(n);
    return true;
}

/* Gives the value a platform-owned copy of the bytes. */
static bool set_bytes(AsnOctetString &s, const BYTE *bytes, size_t length)
{
    // At least one byte is requested, so an empty string still gets a real allocation and a null
    // return can only mean failure.
    s.stream = static_cast<BYTE *>(SnmpUtilMemAlloc(static_cast<UINT>(length ? length : 1)));
    if (!s.stream)
        return false;
    memcpy(s.stream, bytes, length);
    s.length = static_cast<UINT>(length);
    // Marks the stream as allocated, so that the platform's free routine releases it.
    s.dynamic = TRUE;
    return true;
}

// Spaces may stand between pairs but not inside one: "0A 1B" and "0A1B" both give two bytes, while
// "A 1B" fails.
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
    // Runs one step past the text so that its end closes the last part as a dot would. An empty
    // part, a fifth part or a trailing dot is refused, and fewer than four parts fail the final
    // test.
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
    const TypeRow *row = row_of(std::string(line, static_cast<size_t>(space - line)));
    if (!row)
        return false;
    const char *text = space + 1;
    // Only the first space separates, so the value may hold spaces itself.
    size_t n = length - static_cast<size_t>(text - line);
    /* snmpd quotes strings, hex strings and OIDs */
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"')
    {
        text++;
        n -= 2;
    }

    unsigned long long u;
    Oid oid;
    // Overwrites whatever the value held without releasing it, so the caller must not pass one
    // that still owns memory.
    value = AsnAny();
    value.asnType = row->type;
    switch (row->form)
    {
    case SIGNED:
        return parse_integer(text, n, value.asnValue.number);
    case UNSIGNED32:
    case TICKS:
        if (!parse_unsigned(text, n, 0xffffffffull, u))
            return false;
        // Time ticks share this branch: the union's 32-bit unsigned members occupy the same
        // storage.
        value.asnValue.unsigned32 = static_cast<AsnUnsigned32>(u);
        return true;
    case UNSIGNED64:
        if (!parse_unsigned(text, n, ~0ull, u))
            return false;
        value.asnValue.counter64.QuadPart = u;
        return true;
    case TEXT:
        return set_bytes(value.asnValue.string, reinterpret_cast<const BYTE *>(text), n);
    case HEX:
        return parse_hex(text, n, value.asnValue.string);
    case ADDRESS:
        return parse_address(text, n, value.asnValue.address);
    case OBJECT:
        if (!parse_oid(text, n, oid))
            return false;
        // src only borrows the local oid's storage; the copy below is what lets the value outlive
        // this call.
        AsnObjectIdentifier src = { static_cast<UINT>(oid.size()), oid.data() };
        return SnmpUtilOidCpy(&value.asnValue.object, &src) != SNMPAPI_ERROR;
    }
    return false;
}
