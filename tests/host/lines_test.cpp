/* The reading of a worker's lines to its supervisor. */
#include "check.h"
#include "supervisor/lines.h"

#include <cstdio>
#include <cstring>

static std::string regions_text(const std::vector<Oid> &regions)
{
    std::string text;
    for (const Oid &oid : regions)
    {
        text += ' ';
        append_oid(text, oid.data(), static_cast<UINT>(oid.size()));
    }
    return text;
}

TEST(lines_parsed)
{
    static const struct
    {
        const char *text;
        bool parses;
        LineWord word;
        DWORD number;
        const char *regions;   /* as read back */
    } cases[] = {
        { "pid 4242", true, PID_LINE, 4242, "" },
        { "agent 0 .1.3.6.1.4.1.572931 .1.3.6.1.2.1.1", true, AGENT_LINE, 0,
          " .1.3.6.1.4.1.572931 .1.3.6.1.2.1.1" },
        { "agent 12", true, AGENT_LINE, 12, "" },
        { "agent 1 .1.3 x .1..3 .1.4", true, AGENT_LINE, 1, " .1.3 .1.4" },   /* no OID, left out */
        { "agent 4294967295 .1", true, AGENT_LINE, 4294967295u, " .1" },
        { "lost 3", true, LOST_LINE, 3, "" },
        { "ready", true, READY_LINE, 0, "" },
        { "", false, PID_LINE, 0, "" },
        { "ready now", false, PID_LINE, 0, "" },
        { "pid", false, PID_LINE, 0, "" },
        { "pid ", false, PID_LINE, 0, "" },
        { "pid x", false, PID_LINE, 0, "" },
        { "pid -1", false, PID_LINE, 0, "" },
        { "agent 4294967296 .1", false, PID_LINE, 0, "" },
        { "agent 1x .1", false, PID_LINE, 0, "" },
        { "agent x .1.3", false, PID_LINE, 0, "" },
        { "lost", false, PID_LINE, 0, "" },
        { "agents 1 .1", false, PID_LINE, 0, "" },
        { " ready", false, PID_LINE, 0, "" },
    };
    for (const auto &c : cases)
    {
        Line line;
        bool parses = parse_line(c.text, line);
        if (!CHECK_EQ(parses, c.parses))
            printf("    the line: \"%s\"\n", c.text);
        if (!parses || !c.parses)
            continue;
        CHECK_EQ(line.word, c.word);
        CHECK_EQ(line.number, c.number);
        CHECK_EQ(regions_text(line.regions), std::string(c.regions));
    }
}

TEST(lines_cut_across_reads)
{
    static const char told[] = "pid 7\nagent 0 .1.3.6\nlost 1\nready\n";
    /* every cut of what was told into two reads gives the same lines */
    for (size_t cut = 0; cut <= strlen(told); cut++)
    {
        std::string input;
        std::vector<std::string> lines;
        take_lines(input, told, cut, lines);
        take_lines(input, told + cut, strlen(told) - cut, lines);
        CHECK_EQ(lines.size(), static_cast<size_t>(4));
        if (lines.size() == 4)
        {
            CHECK_EQ(lines[1], std::string("agent 0 .1.3.6"));
            CHECK_EQ(lines[3], std::string("ready"));
        }
        CHECK_EQ(input, std::string());
    }
    /* a line not yet ended waits for the rest; an empty one is a line */
    std::string input;
    std::vector<std::string> lines;
    take_lines(input, "\nrea", 4, lines);
    CHECK_EQ(lines.size(), static_cast<size_t>(1));
    CHECK_EQ(input, std::string("rea"));
    take_lines(input, "dy\n", 3, lines);
    CHECK_EQ(lines.size(), static_cast<size_t>(2));
    CHECK_EQ(lines.back(), std::string("ready"));
}
