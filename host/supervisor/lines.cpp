/*
 * Cuts a worker's byte stream into lines and parses each into a word, a number and regions.
 * take_lines keeps an unfinished line in input between calls, so the same string must be passed
 * for the same worker each time. parse_line then works on one whole line without its newline.
 */
#include "supervisor/lines.h"

#include <cstring>

void take_lines(std::string &input, const char *data, size_t length,
                std::vector<std::string> &lines)
{
    // A read may end anywhere: "age" held over and "nt 0\nre" read give the line "agent 0" and
    // leave "re".
    input.append(data, length);
    size_t start = 0, end;
    while ((end = input.find('\n', start)) != std::string::npos)
    {
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    input.erase(0, start);
}

static const struct
{
    const char *text;
    LineWord word;
    bool numbered;
} words[] = {
    { "pid", PID_LINE, true },
    { "agent", AGENT_LINE, true },
    { "lost", LOST_LINE, true },
    { "ready", READY_LINE, false },
};

/* A decimal number of 32 bits at p, ending at a space or the end; p after it. */
static bool parse_number(const char *&p, DWORD &number)
{
    unsigned long long value = 0;
    const char *start = p;
    // Checked at each digit, so value never outgrows its 64 bits: 4294967295 passes, 4294967296
    // fails.
    for (; *p >= '0' && *p <= '9'; p++)
        if ((value = value * 10 + static_cast<unsigned>(*p - '0')) > 0xffffffffull)
            return false;
    number = static_cast<DWORD>(value);
    return p != start && (!*p || *p == ' ');
}

bool parse_line(const std::string &text, Line &line)
{
    size_t space = text.find(' ');
    std::string word = text.substr(0, space);
    size_t i = 0;
    while (i < ARRAYSIZE(words) && word != words[i].text)
        i++;
    if (i == ARRAYSIZE(words))
        return false;
    // From here line is overwritten, even if the result is false.
    line = Line{ words[i].word, 0, {} };
    // "ready" must stand alone, and the other words need a space and a number.
    if (!words[i].numbered || space == std::string::npos)
        return !words[i].numbered && space == std::string::npos;
    const char *p = text.c_str() + space + 1;
    if (!parse_number(p, line.number))
        return false;
    while (*p == ' ')
    {
        const char *next = strchr(++p, ' ');
        size_t length = next ? static_cast<size_t>(next - p) : strlen(p);
        Oid oid;
        if (parse_oid(p, length, oid))
            line.regions.push_back(oid);
        p += length;
    }
    return true;
}
