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
            if (value > 0xffffffffull)
                return false;
        }
        if (!digits || parsed.size() == BRIDGE_MAX_OID)
            return false;
        parsed.push_back(static_cast<UINT>(value));
        if (i == length)
            break;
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
    if (!oid.ids)
        return Oid();
    return Oid(oid.ids, oid.ids + oid.idLength);
}

int compare_oid(const Oid &a, const Oid &b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool oid_within(const Oid &oid, const Oid &prefix)
{
    if (oid.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (oid[i] != prefix[i])
            return false;
    return true;
}
