/* A check worker's Sets, with --sets alone: each of the first walked objects set to its own value. */
#include "check/probing.h"
#include "worker/judge.h"
#include "worker/sets.h"

/* A Set of each of the first walked objects to its own value: the phases in order, with an undo for QueryEx. */
void Probe::check_sets()
{
    tell_checker("begin sets");
    Sets sets(agents_);
    bool ex = agents_.agent(0).query_ex != NULL;
    size_t made = 0, written = 0;
    std::string refused, failed;
    for (const Walk &w : walks_)
    {
        // A SetBinding names its region by index in agents_.regions(), so the walk's region OID is
        // looked up there first. Without a match r equals regions.size() and the inner loop makes
        // no Set.
        const std::vector<Region> &regions = agents_.regions();
        size_t r = 0;
        while (r < regions.size() && regions[r].oid != w.region)
            r++;
        for (size_t i = 0; r < regions.size() && i < w.values.size(); i++)
        {
            // values[i] belongs to objects[i], and values may be the shorter list, so the loop is
            // bounded by values.
            SetBinding binding = { r, name_of(w.objects[i].name), w.values[i] };
            // The count of Sets is also the transaction number: the first Set is 1, and no two
            // share one.
            UINT transaction = static_cast<UINT>(++made);
            std::string what = "a Set of " + name_text(w.objects[i].name) + " to its own value";
            tell_checker("call " + std::string(entry_names[ex ? QUERY_EX : QUERY]) + ", in " + what);
            size_t index;
            // The write is tried only when the test answered 0, and status then holds the write's
            // outcome.
            AsnInteger32 status = sets.phase(SET_TEST, transaction, &binding, 1, index);
            if (!status)
                status = sets.phase(SET_WRITE, transaction, &binding, 1, index);
            // Each transaction is closed by one last phase. With QueryEx a successful Set runs
            // test, write, undo; a refused one ends in cleanup, as does every Set through Query.
            // This phase's own status is not kept.
            sets.phase(ex && !status ? SET_UNDO : SET_CLEANUP, transaction, &binding, 1, index);
            if (!status)
                written++;
            else if (status == SNMP_ERRORSTATUS_GENERR && failed.empty())
                failed = what + " failed with genErr";
            else if (refused.empty())
                refused = " (" + what + " was refused with " + status_text(status) + ")";
        }
    }
    // Looked at once all Sets are made, and ahead of genErr and plain refusals.
    if (agents_.agent(0).reported & BAD_STATUS)
        return note_finding("sets", FAIL, "a Set was answered with an error status SNMP has not (0 to 18)");
    if (!failed.empty())
        return note_finding("sets", WARN, failed + ": refuse a Set that cannot be made with notWritable"
                                             " (noSuchName for SNMPv1), keep genErr for faults");
    note_finding("sets", PASS, std::to_string(made) + " Sets of walked objects to their own values: "
                        + std::to_string(written) + (ex ? " tested, committed and undone" : " written") + ", "
                        + std::to_string(made - written) + " refused" + refused);
}
