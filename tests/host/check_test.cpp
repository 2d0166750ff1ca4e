/* agenthost --check's rules with no I/O: a worker's lines, what a lost worker decides, the image read, the reports. */
#include "check.h"
#include "check/findings.h"
#include "check/image.h"
#include "check/report.h"
#include "common/beats.h"

#include <cstring>

static Result result_of(const Findings &findings, const char *id)
{
    // An id with no finding reads as PASS too, so a case that must tell the two apart asks has().
    // The cases here compare only with FAIL and SKIP, which an absent id can't meet.
    for (const Finding &f : findings.in_order())
        if (f.id == id)
            return f.result;
    return PASS;
}

TEST(check_a_findings_line_reads_back_and_the_first_finding_holds)
{
    // The detail holds spaces, a colon, a comma and an equals sign, so the round trip shows that
    // the text after the result word is kept whole.
    Finding f = { "walk.order", FAIL, "GetNext of .1.3 answered .1.3 = INTEGER: 1, which is not after" };
    Finding back;
    CHECK(parse_finding(finding_line(f), back));
    CHECK_EQ(back.id, f.id);
    CHECK_EQ(back.result, f.result);
    CHECK_EQ(back.detail, f.detail);
    // Refused in turn: no result after the id, an id that is no check's, a result word that is
    // none of the known ones, and a wrong first word.
    for (const char *line : { "finding walk.order", "finding no.such pass x", "finding walk.order maybe x",
                              "found walk.order pass x" })
        CHECK(!parse_finding(line, back));
    Findings findings;
    findings.add(f);
    findings.add("walk.order", PASS, "later");
    findings.add("image.version", WARN, "no version record");
    // The FAIL has to outlast the later PASS for this to be 1: with the PASS in its place only the
    // warning would be left, and a warning alone gives 0, as below.
    CHECK_EQ(findings.status(), 1);
    CHECK_EQ(findings.in_order()[1].detail, f.detail);   /* after image.version, in the report's order */
    Findings warned;
    warned.add("image.version", WARN, "no version record");
    warned.skip_rest("not run");
    CHECK_EQ(warned.status(), 0);   /* a warning, or a skip, never fails the check */
    // skip_rest gives a finding to the checks that have none and leaves the warning as it is, so
    // the total comes to check_count.
    CHECK_EQ(warned.in_order().size(), check_count);
}

TEST(check_a_worker_lost_at_start_fails_the_call_it_was_in_and_skips_the_rest)
{
    static const struct
    {
        // The call the worker was in when it was lost. IDLE is no call at all, and the loss is
        // then charged to start.load, the stage's first check.
        int entry;
        const char *fails;
    } cases[] = { { LOAD_LIBRARY, "start.load" }, { INIT, "start.init" }, { INIT_EX, "start.initex" },
                  { IDLE, "start.load" } };
    for (const auto &c : cases)
    {
        Findings findings;
        std::vector<bool> gone;
        // False means that no stage is left worth a new worker: an agent that can't start can't be
        // asked anything, so close is skipped as well.
        CHECK(!worker_lost(findings, stage_named("start"), c.entry, "it hung", gone));
        CHECK_EQ(result_of(findings, c.fails), FAIL);
        CHECK_EQ(result_of(findings, "faults"), FAIL);
        CHECK_EQ(result_of(findings, "close"), SKIP);
        CHECK_EQ(findings.status(), 1);
    }
}

TEST(check_a_worker_lost_in_the_walk_skips_what_needs_it_and_goes_on_with_the_rest)
{
    Findings findings;
    // Handed in empty and filled by worker_lost, one flag a stage. The same vector goes to the
    // later losses, so that each adds to what is already given up.
    std::vector<bool> gone;
    CHECK(worker_lost(findings, stage_named("walk"), QUERY, "it faulted", gone));
    for (const char *id : { "walk.order", "get.agrees", "lists.agree", "threads.agree", "memory", "time" })
        CHECK_EQ(result_of(findings, id), SKIP);
    // No finding yet, neither a pass nor a skip: these stages are still to run, in another worker.
    CHECK(!findings.has("refusals"));
    CHECK(!findings.has("close"));
    CHECK(!gone[stage_named("refusals")]);
    CHECK(!gone[stage_named("close")]);
    CHECK(gone[stage_named("load")]);
    /* Lost again in a later stage: only that stage is skipped. */
    CHECK(worker_lost(findings, stage_named("refusals"), QUERY, "it hung", gone));
    CHECK_EQ(result_of(findings, "refusals"), SKIP);
    CHECK(!worker_lost(findings, stage_named("close"), CLOSE, "it hung", gone));
    // Lost in CLOSE, the call this check is about, so it fails, where refusals, lost in a QUERY,
    // was only skipped. Being the last stage, it also leaves nothing to go on with.
    CHECK_EQ(result_of(findings, "close"), FAIL);
    CHECK_EQ(findings.in_order()[0].id, std::string("walk.order"));
}

static std::vector<uint8_t> bytes_of(const char *text)
{
    // Stops at the first zero byte and leaves the terminator out, so it can't carry a header with
    // zeros in it; the PE32 image below is set byte by byte instead.
    return std::vector<uint8_t>(text, text + strlen(text));
}

TEST(check_an_image_that_is_no_pe32_plus_dll_fails_image_pe)
{
    std::vector<uint8_t> pe32(512, 0);
    pe32[0] = 'M';
    pe32[1] = 'Z';
    // The field at 0x3c gives the offset of the PE signature, here 0x80. The 4-byte signature and
    // the 20-byte file header follow, which puts the optional header's magic at 0x80 + 4 + 20 =
    // 0x98, low byte first.
    pe32[0x3c] = 0x80;
    memcpy(&pe32[0x80], "PE\0\0", 4);
    pe32[0x84] = 0x4c;   /* i386 */
    pe32[0x85] = 0x01;
    pe32[0x98] = 0x0b;   /* PE32 */
    pe32[0x99] = 0x01;
    // The second text has the right first two bytes but ends before 0x3c, so the length must be
    // checked before the offset there is read.
    for (const std::vector<uint8_t> &file : { bytes_of("not an image at all"), bytes_of("MZ and nothing more"), pe32 })
    {
        Findings findings;
        check_image(file, findings);
        CHECK_EQ(result_of(findings, "image.pe"), FAIL);
        CHECK(!findings.has("image.exports"));
    }
}

TEST(check_the_three_reports_tell_the_same_findings)
{
    // The path has a backslash and angle brackets, the detail quotes and an ampersand, so that
    // JSON and XML each have something to escape and the text report shows them as they are.
    AgentReport r = { "C:\\agents\\a <1>.dll",
                      { { "image.pe", PASS, "a PE32+ x86-64 DLL" }, { "walk.order", FAIL, "answered \"x\" & more" },
                        { "image.version", WARN, "none" }, { "sets", SKIP, "no --sets" } } };
    std::vector<AgentReport> reports(1, r);
    std::string text = text_report(reports), json = json_report(reports), junit = junit_report(reports);
    CHECK(text.find("  FAIL  walk.order       answered \"x\" & more\n") != std::string::npos);
    CHECK(text.find("4 checks: 1 pass, 1 warn, 1 skip, 1 FAIL") != std::string::npos);
    CHECK(json.find("{\"agent\": \"C:\\\\agents\\\\a <1>.dll\", \"checks\": [") == 0);
    CHECK(json.find("{\"id\": \"walk.order\", \"result\": \"fail\", \"detail\": \"answered \\\"x\\\" & more\"}")
          != std::string::npos);
    CHECK(json.find("{\"id\": \"sets\", \"result\": \"skip\"") != std::string::npos);
    // JUnit has no count for a warning, so the WARN shows only among the 4 tests.
    CHECK(junit.find("tests=\"4\" failures=\"1\" errors=\"0\" skipped=\"1\"") != std::string::npos);
    CHECK(junit.find("name=\"walk.order\"><failure message=\"answered &quot;x&quot; &amp; more\"/>")
          != std::string::npos);
    CHECK(junit.find("name=\"sets\"><skipped message=\"no --sets\"/>") != std::string::npos);
    CHECK(junit.find("a &lt;1&gt;.dll") != std::string::npos);
    // One agent's report is a bare JSON object, as the find at 0 above shows; two or more make an
    // array.
    reports.push_back(r);
    std::string both = json_report(reports);
    CHECK_EQ(both.front(), '[');
}
