/*
 * Parses, prints, copies and compares OIDs. Parsing fills a vector of its own and hands it over
 * only on success, while comparison and the prefix test work on borrowed views and copy nothing.
 * Names are ordered by their first differing sub-identifier, then the shorter first.
 */
#include "common/oid.h"

#include <cstdio>

bool parse_oid(const char *text, size_t length, Oid &oid)
{
    Oid parsed;
    size_t i = 0;

    if (i < length && text[i] == '.')
        i++;
    if (i == length)
        return false;
    while (i < length)
    {
        unsigned long long value = 0;
        size_t digits = 0;
        for (; i < length && text[i] >= '0' && text[i] <= '9'; i++, digits++)
        {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            // Tested after each digit, so value cannot overflow its 64 bits: 4294967295 passes,
            // 4294967296 is refused.
            if (value > 0xffffffffull)
                return false;
        }
        if (!digits || parsed.size() == max_name_length)
            return false;
        parsed.push_back(static_cast<UINT>(value));
        if (i == length)
            break;
        // Steps over the dot. One at the end, as in "1.3.", is refused here; a doubled one fails
        // the digit count on the next round.
        if (text[i] != '.' || ++i == length)
            return false;
    }
    oid.swap(parsed);
    return true;
}

void append_oid(std::string &out, const UINT *ids, UINT length)
{
    char number[16];
    for (UINT i = 0; i < length; i++)
    {
        int n = snprintf(number, sizeof(number), ".%u", ids[i]);
        out.append(number, static_cast<size_t>(n));
    }
}

Oid oid_of(const AsnObjectIdentifier &oid)
{
    // Without ids the result is empty, whatever idLength claims.
    if (!oid.ids)
        return Oid();
    return Oid(oid.ids, oid.ids + oid.idLength);
}

int compare_names(Name a, Name b)
{
    size_t n = a.length < b.length ? a.length : b.length;
    for (size_t i = 0; i < n; i++)
        if (a.ids[i] != b.ids[i])
            return a.ids[i] < b.ids[i] ? -1 : 1;
    if (a.length == b.length)
        return 0;
    return a.length < b.length ? -1 : 1;
}

bool name_within(Name name, Name prefix)
{
    if (name.length < prefix.length)
        return false;
    for (size_t i = 0; i < prefix.length; i++)
        if (name.ids[i] != prefix.ids[i])
            return false;
    return true;
}
