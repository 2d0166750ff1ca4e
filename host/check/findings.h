/*
 * The checks' findings as data, with no I/O: every check by its id, what a
 * check found, the stages in which a worker runs them, and what follows
 * when a worker is lost amid a stage.
 */
#ifndef HALVERN_HOST_CHECK_FINDINGS_H
#define HALVERN_HOST_CHECK_FINDINGS_H

#include <string>
#include <vector>

enum Result { PASS, WARN, SKIP, FAIL };

struct Finding
{
    std::string id;
    Result result;
    std::string detail;   /* one line */
};

/* Every check, in the report's order. */
extern const char *const check_ids[];
extern const size_t check_count;

/* "pass", "fail", "warn", "skip"; false where the word is none of them. */
const char *result_word(Result result);
bool result_of_word(const std::string &word, Result &result);

/* A worker's line for a finding, "finding ID RESULT DETAIL", and back. */
std::string finding_line(const Finding &finding);
bool parse_finding(const std::string &line, Finding &finding);

/* What one agent's checks found: the first finding for each check holds. */
class Findings
{
public:
    void add(const Finding &finding);
    void add(const char *id, Result result, const std::string &detail)
    {
        add(Finding{ id, result, detail });
    }
    bool has(const std::string &id) const;
    /* Each check without a finding is skipped, for why. */
    void skip_rest(const std::string &why);
    /* In the report's order: each check once, once skip_rest has run. */
    std::vector<Finding> in_order() const;
    /* 1 when some check failed, else 0: a warning never changes it. */
    int status() const;

private:
    std::vector<Finding> found_;
};

/* The stages in which a worker runs the checks, in order. */
struct Stage
{
    const char *name;
    const char *checks[4];   /* NULL-terminated where fewer */
    bool needs_walk;         /* it asks for what the walk found */
};
extern const Stage stages[];
extern const size_t stage_count;
/* Its place among stages, or stage_count for none. */
size_t stage_named(const std::string &name);

/*
 * A worker was lost amid the stage (stage_count: before any), for why, in
 * the call entry (an Entry; 0 for none under way). Adds what that decides:
 * faults fails; the check in whose call it was lost fails where the loss
 * itself breaks it (a start, or a close), and the stage's other checks, and
 * every later one that needs what it found, are skipped. gone lists the
 * stages no further worker runs (done or lost); true when one may run.
 */
bool worker_lost(Findings &findings, size_t stage, int entry, const std::string &why,
                 std::vector<bool> &gone);

#endif
