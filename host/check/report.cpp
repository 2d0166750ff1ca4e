/*
 * Turns the checks' findings into one string: plain text, JSON or JUnit XML. Each of the three
 * report functions walks the agents and then their findings in the order given, and hands the text
 * back without writing it anywhere. Text and JUnit also state totals, which count_of gets by going
 * over an agent's findings again for each result. json_string and xml_text each escape for their
 * own format and cannot stand in for one another.
 */
#include "check/report.h"

#include <cstdio>

static size_t count_of(const AgentReport &report, Result result)
{
    size_t n = 0;
    for (const Finding &f : report.checks)
        n += f.result == result;
    return n;
}

std::string text_report(const std::vector<AgentReport> &reports)
{
    // Indexed by the finding's result, so the order must follow the values of Result.
    static const char *const shown[] = { "pass", "warn", "skip", "FAIL" };
    std::string out;
    for (const AgentReport &r : reports)
    {
        out += r.agent + "\n";
        for (const Finding &f : r.checks)
        {
            char head[64];
            // An id of up to 54 characters fits in head with its spacing; the detail is appended
            // apart, so head does not limit its length.
            snprintf(head, sizeof(head), "  %-4s  %-16s ", shown[f.result], f.id.c_str());
            out += head + f.detail + "\n";
        }
        out += "  " + std::to_string(r.checks.size()) + " checks: " + std::to_string(count_of(r, PASS))
               + " pass, " + std::to_string(count_of(r, WARN)) + " warn, "
               + std::to_string(count_of(r, SKIP)) + " skip, " + std::to_string(count_of(r, FAIL))
               + " FAIL\n";
    }
    return out;
}

static std::string json_string(const std::string &s)
{
    std::string out = "\"";
    // As unsigned char, UTF-8 bytes from 0x80 up pass the test against 0x20 and are copied; a
    // signed char would make them negative and escape them as controls.
    for (unsigned char c : s)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c >= 0x20)
        {
            out += static_cast<char>(c);
            continue;
        }
        char escape[8];
        snprintf(escape, sizeof(escape), "\\u%04x", c);
        out += escape;
    }
    return out + "\"";
}

std::string json_report(const std::vector<AgentReport> &reports)
{
    std::string out;
    for (size_t a = 0; a < reports.size(); a++)
    {
        // One agent gives a bare object. With two, a bracket opens before the first and a comma
        // precedes the second; the return closes the bracket under the same test.
        out += a ? ",\n" : reports.size() > 1 ? "[\n" : "";
        out += "{\"agent\": " + json_string(reports[a].agent) + ", \"checks\": [";
        for (size_t i = 0; i < reports[a].checks.size(); i++)
        {
            const Finding &f = reports[a].checks[i];
            out += std::string(i ? ",\n  " : "\n  ") + "{\"id\": " + json_string(f.id) + ", \"result\": \""
                   + result_word(f.result) + "\", \"detail\": " + json_string(f.detail) + "}";
        }
        out += "\n]}";
    }
    return out + (reports.size() > 1 ? "\n]\n" : "\n");
}

/* Text as XML 1.0 carries it: its markup escaped, control characters (which it cannot carry) as '?'. */
static std::string xml_text(const std::string &s)
{
    std::string out;
    for (char c : s)
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from turning
        // into '?'.
        default: out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
    return out;
}

std::string junit_report(const std::vector<AgentReport> &reports)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    for (const AgentReport &r : reports)
    {
        std::string agent = xml_text(r.agent);
        out += "  <testsuite name=\"" + agent + "\" tests=\"" + std::to_string(r.checks.size())
               + "\" failures=\"" + std::to_string(count_of(r, FAIL)) + "\" errors=\"0\" skipped=\""
               + std::to_string(count_of(r, SKIP)) + "\">\n";
        for (const Finding &f : r.checks)
        {
            std::string detail = xml_text(f.detail);
            out += "    <testcase classname=\"" + agent + "\" name=\"" + f.id + "\">";
            // A warning goes the way of a pass, told apart by its word in the output, and is not
            // counted among the suite's failures.
            if (f.result == FAIL)
                out += "<failure message=\"" + detail + "\"/>";
            else if (f.result == SKIP)
                out += "<skipped message=\"" + detail + "\"/>";
            else
                out += "<system-out>" + std::string(result_word(f.result)) + ": " + detail + "</system-out>";
            out += "</testcase>\n";
        }
        out += "  </testsuite>\n";
    }
    return out + "</testsuites>\n";
}
