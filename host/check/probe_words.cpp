/* A check worker's words: its lines to the checking process, and how its findings name what they saw. */
#include "check/probing.h"
#include "worker/values.h"
#include "common/beats.h"

#include <unistd.h>

// Blocks until the whole line is out: write may take only part of it, so done counts the bytes
// already sent and the loop goes on from there.
void tell_checker(const std::string &line)
{
    std::string text = line + "\n";
    for (size_t done = 0; done < text.size();)
    {
        ssize_t n = write(worker_status_fd, text.data() + done, text.size() - done);
        if (n <= 0)
            TerminateProcess(GetCurrentProcess(), 1);   /* the checking process is gone */
        done += static_cast<size_t>(n);
    }
}

void note_finding(const char *id, Result result, const std::string &detail)
{
    tell_checker(finding_line(Finding{ id, result, detail }));
}

std::string name_text(const UINT *ids, size_t length)
{
    std::string out;
    // A length of 200 reads and prints 128 ids, then gives the true count in words, so a wild
    // length never carries the read past max_name_length.
    append_oid(out, ids, static_cast<UINT>(std::min(length, max_name_length)));
    if (length > max_name_length)
        out += "... (" + std::to_string(length) + " sub-identifiers)";
    return out;
}

std::string name_text(const Oid &oid)
{
    return name_text(oid.data(), oid.size());
}

std::string status_text(AsnInteger32 status)
{
    // The place in the array is the status: noError is 0, inconsistentName 18. A new name may only
    // go at the end.
    static const char *const names[] = {
        "noError", "tooBig", "noSuchName", "badValue", "readOnly", "genErr", "noAccess", "wrongType",
        "wrongLength", "wrongEncoding", "wrongValue", "noCreation", "inconsistentValue",
        "resourceUnavailable", "commitFailed", "undoFailed", "authorizationError", "notWritable",
        "inconsistentName",
    };
    std::string number = std::to_string(status);
    // -1 and 19 have no name and give the bare number; both bounds must be tested before names is
    // indexed.
    return status >= 0 && status < static_cast<AsnInteger32>(ARRAYSIZE(names)) ? names[status] + (" (" + number + ")")
                                                                              : number;
}

std::string type_text(BYTE type)
{
    char text[8];
    snprintf(text, sizeof(text), "0x%02x", type);
    return text;
}

std::string plural(size_t n, const char *what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string binding_text(const SnmpVarBind &b)
{
    /* Past SNMP's length the ids are not read: they may hold fewer than the length claims. */
    const AsnObjectIdentifier &n = b.name;
    std::string out = !n.ids || !n.idLength ? "an empty name"
                      : n.idLength > max_name_length ? "a name of " + std::to_string(n.idLength) + " sub-identifiers"
                                                     : name_text(n.ids, n.idLength);
    out += " = ";
    bridge_value ignored;
    // NULL and INTEGER are printed whatever bridge_value_of says; another value that it refuses is
    // told only by its type.
    if (b.value.asnType == ASN_NULL || bridge_value_of(b.value, ignored)
        || b.value.asnType == ASN_INTEGER)
        append_print_value(out, b.value);
    else
        out += "a value of type " + type_text(b.value.asnType);
    // 157 bytes and three dots make 160, the longest text returned.
    return out.size() > 160 ? out.substr(0, 157) + "..." : out;
}

static const char *pdu_name(BYTE type)
{
    return type == SNMP_PDU_GET ? "Get" : type == SNMP_PDU_GETNEXT ? "GetNext" : "a request";
}

std::string names_text(BYTE type, const std::vector<Oid> &names)
{
    // names[0] is read only for a list of exactly one; an empty list is worded as "0 names as one
    // list".
    return std::string(pdu_name(type)) + " of " + (names.size() == 1 ? name_text(names[0])
                                                  : std::to_string(names.size()) + " names as one list");
}

double milliseconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // Both sides are doubles before the division, which keeps the fraction: 25000 ticks at
    // 10000000 a second are 2.5 ms.
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::string ms_text(double ms)
{
    char text[32];
    // 0.25 is worded as "250.0 us", 1 as "1.0 ms".
    if (ms < 1)
        snprintf(text, sizeof(text), "%.1f us", ms * 1000);
    else
        snprintf(text, sizeof(text), "%.1f ms", ms);
    return text;
}
