/* The host's OIDs: their text form and SNMP's order. */
#include "check.h"
#include "common/oid.h"

#include <cstring>

TEST(oid_text_round_trip)
{
    static const struct
    {
        const char *text;
        bool parses;
        const char *printed;
    } cases[] = {
        { ".1.3.6.1.4.1.572931.1000", true, ".1.3.6.1.4.1.572931.1000" },
        { "1.3.6", true, ".1.3.6" },
        { ".4294967295", true, ".4294967295" },
        { ".4294967296", false, "" },
        { "", false, "" },
        { ".", false, "" },
        { "1..3", false, "" },
        { "1.3.", false, "" },
        { "1.x", false, "" },
    };
    for (const auto &c : cases)
    {
        Oid oid = { 9 };
        CHECK_EQ(parse_oid(c.text, strlen(c.text), oid), c.parses);
        std::string printed;
        append_oid(printed, oid.data(), static_cast<UINT>(oid.size()));
        CHECK_EQ(printed, c.parses ? std::string(c.printed) : std::string(".9"));
    }
}

TEST(oid_longest_name_parses)
{
    std::string text;
    for (size_t i = 0; i < max_name_length; i++)
        text += ".1";
    Oid oid;
    CHECK(parse_oid(text.data(), text.size(), oid));
    CHECK_EQ(oid.size(), max_name_length);
    text += ".1";
    CHECK(!parse_oid(text.data(), text.size(), oid));
}

TEST(oid_order)
{
    static const struct
    {
        Oid a, b;
        int order;
        bool within;   /* a lies in b */
    } cases[] = {
        { { 1, 3, 6 }, { 1, 3, 6 }, 0, true },
        { { 1, 3 }, { 1, 3, 6 }, -1, false },
        { { 1, 3, 6, 0 }, { 1, 3, 6 }, 1, true },
        { { 1, 3, 5, 9 }, { 1, 3, 6 }, -1, false },
        { { 1, 4 }, { 1, 3, 6 }, 1, false },
        { { 4294967295u }, { 1 }, 1, false },
        { {}, { 1 }, -1, false },
    };
    for (const auto &c : cases)
    {
        CHECK_EQ(compare_oid(c.a, c.b), c.order);
        CHECK_EQ(compare_oid(c.b, c.a), -c.order);
        CHECK_EQ(oid_within(c.a, c.b), c.within);
    }
}
