/*
 * Keeps the tables of checks and stages, turns findings into text lines and back, and decides what
 * a lost worker means for the checks still open. Findings holds the first finding for an id and
 * ignores later ones, so the order of adds carries meaning: worker_lost adds a failure before it
 * skips the rest of a stage. The two tables are tied together by check id, and the stage indices
 * beside them rely on the order of the stages.
 */
#include "check/findings.h"
#include "common/beats.h"

#include <algorithm>

// An id has to stand here to be reported: parse_finding refuses a line with another id, and
// in_order leaves such a finding out.
const char *const check_ids[] = {
    "image.pe", "image.exports", "image.unwind", "image.hardening", "image.imports", "image.version",
    "start.load", "start.init", "start.initex", "start.regions",
    "walk.order", "walk.region", "walk.values", "get.agrees", "lists.agree", "refusals",
    "threads.agree", "memory", "time", "faults", "close", "sets",
};
const size_t check_count = sizeof(check_ids) / sizeof(check_ids[0]);

// Indexed by Result, so the order must follow the enum's.
static const char *const words[] = { "pass", "warn", "skip", "fail" };

const char *result_word(Result result)
{
    return words[result];
}

bool result_of_word(const std::string &word, Result &result)
{
    for (int r = PASS; r <= FAIL; r++)
        if (word == words[r])
        {
            result = static_cast<Result>(r);
            return true;
        }
    return false;
}

std::string finding_line(const Finding &finding)
{
    // A newline in the detail would split the one-line message, so each becomes a space.
    std::string detail = finding.detail;
    std::replace(detail.begin(), detail.end(), '\n', ' ');
    return "finding " + finding.id + " " + result_word(finding.result) + " " + detail;
}

bool parse_finding(const std::string &line, Finding &finding)
{
    static const std::string word = "finding ";
    if (line.compare(0, word.size(), word))
        return false;
    size_t id_end = line.find(' ', word.size());
    if (id_end == std::string::npos)
        return false;
    // Only the first two spaces after the prefix separate fields, so the detail may hold spaces or
    // be empty. In "finding close pass ok" id_end is 13 and result_end 18, which leaves "ok" from
    // 19.
    size_t result_end = line.find(' ', id_end + 1);
    std::string id = line.substr(word.size(), id_end - word.size());
    Result result;
    if (result_end == std::string::npos
        || !result_of_word(line.substr(id_end + 1, result_end - id_end - 1), result)
        || std::find(check_ids, check_ids + check_count, id) == check_ids + check_count)
        return false;
    finding = Finding{ id, result, line.substr(result_end + 1) };
    return true;
}

void Findings::add(const Finding &finding)
{
    if (!has(finding.id))
        found_.push_back(finding);
}

bool Findings::has(const std::string &id) const
{
    return std::any_of(found_.begin(), found_.end(), [&](const Finding &f) { return f.id == id; });
}

void Findings::skip_rest(const std::string &why)
{
    for (size_t i = 0; i < check_count; i++)
        add(check_ids[i], SKIP, why);
}

std::vector<Finding> Findings::in_order() const
{
    std::vector<Finding> ordered;
    for (size_t i = 0; i < check_count; i++)
        for (const Finding &f : found_)
            if (f.id == check_ids[i])
                ordered.push_back(f);
    return ordered;
}

int Findings::status() const
{
    return std::any_of(found_.begin(), found_.end(), [](const Finding &f) { return f.result == FAIL; });
}

// The start stage fills all four places and so has no NULL: a loop over a stage's checks must be
// bounded by the array.
const Stage stages[] = {
    { "start", { "start.load", "start.init", "start.initex", "start.regions" }, false },
    { "walk", { "walk.order", "walk.region", "walk.values", NULL }, false },
    { "get", { "get.agrees", NULL }, true },
    { "lists", { "lists.agree", NULL }, true },
    { "refusals", { "refusals", NULL }, false },
    { "threads", { "threads.agree", NULL }, true },
    { "load", { "memory", "time", NULL }, true },
    { "sets", { "sets", NULL }, true },
    { "close", { "close", NULL }, false },
};
const size_t stage_count = sizeof(stages) / sizeof(stages[0]);
static const size_t start_stage = 0, walk_stage = 1, close_stage = stage_count - 1;

size_t stage_named(const std::string &name)
{
    size_t s = 0;
    while (s < stage_count && name != stages[s].name)
        s++;
    return s;
}

/* The check of a start that the loss breaks: the one whose call was under way, else the first undecided. */
static const char *start_check(const Findings &findings, int entry)
{
    // An entry other than these three falls through to the stage's first check that has no
    // finding.
    switch (entry)
    {
    case LOAD_LIBRARY: return "start.load";
    case INIT: return "start.init";
    case INIT_EX: return "start.initex";
    }
    for (const char *id : stages[start_stage].checks)
        if (!findings.has(id))
            return id;
    return "start.regions";
}

static void skip_stage(Findings &findings, size_t stage, const std::string &why)
{
    for (const char *id : stages[stage].checks)
        if (id)
            findings.add(id, SKIP, why);
}

bool worker_lost(Findings &findings, size_t stage, int entry, const std::string &why,
                 std::vector<bool> &gone)
{
    // Marks from earlier losses stay: resize only fills in the entries it creates.
    gone.resize(stage_count, false);
    findings.add("faults", FAIL, why);
    if (stage == start_stage)
    {
        findings.add(start_check(findings, entry), FAIL, why);
        findings.skip_rest("not run: the agent did not start");
        gone.assign(stage_count, true);
        return false;
    }
    // This comes before skip_stage, whose SKIP for close then has no effect.
    if (stage == close_stage)
        findings.add("close", FAIL, why);
    skip_stage(findings, stage, "not decided: the worker was lost amid it (see faults)");
    for (size_t s = 0; s <= stage && s < stage_count; s++)
        gone[s] = true;
    // After a loss in the walk, get, lists, threads, load and sets go too, while refusals and
    // close are left for another worker, so the result is true.
    for (size_t s = stage + 1; stage == walk_stage && s < stage_count; s++)
        if (stages[s].needs_walk)
        {
            skip_stage(findings, s, "not run: it needs the walk, which did not end (see faults)");
            gone[s] = true;
        }
    return std::find(gone.begin(), gone.end(), false) != gone.end();
}
