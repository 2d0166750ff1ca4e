/* One walk of the agents without snmpd, dispatched as snmpd's requests are. */
#include "worker/serve.h"
#include "worker/dispatch.h"
#include "common/log.h"
#include "worker/values.h"

#include <cstdio>

static void print(const SnmpVarBind &binding)
{
    std::string line;
    append_oid(line, binding.name.ids, binding.name.idLength);
    line += " = ";
    append_print_value(line, binding.value);
    line += '\n';
    fwrite(line.data(), 1, line.size(), stdout);
}

/* A binding that one dispatched request asks, and its answer; false on an error, reported. */
static bool ask(const Agents &agents, bool next, const Binding &binding, Found &answer)
{
    std::vector<Found> found;
    size_t index;
    AsnInteger32 status = (next ? dispatch_get_next : dispatch_get)(
        agents, std::vector<Binding>(1, binding), found, index);
    answer = found.empty() ? Found() : found[0];
    if (!status)
        return true;
    if (answer.found)
        SnmpUtilVarBindFree(&answer.answer);
    report("the walk ends at an error, status " + std::to_string(status));
    return false;
}

/*
 * The next object after name, as snmpd routes a GetNext: from the region
 * holding the name, or else at the start of each region after it, in turn.
 */
static bool next(const Agents &agents, const Oid &name, Found &answer, bool &failed)
{
    const std::vector<Region> &regions = agents.regions();
    for (size_t r = 0; r < regions.size(); r++)
    {
        bool before = compare_oid(name, regions[r].oid) < 0;
        if (!before && !oid_within(name, regions[r].oid))
            continue;
        if (!ask(agents, true, Binding{ r, before ? regions[r].oid : name, before, AsnAny() }, answer))
        {
            failed = true;
            return false;
        }
        if (answer.found)
            return true;
    }
    return false;
}

/* The region holding the name: the longest; none gives regions().size(). */
static size_t holder(const Agents &agents, const Oid &name)
{
    const std::vector<Region> &regions = agents.regions();
    size_t best = regions.size();
    for (size_t r = 0; r < regions.size(); r++)
        if (oid_within(name, regions[r].oid)
            && (best == regions.size() || regions[r].oid.size() > regions[best].oid.size()))
            best = r;
    return best;
}

int walk(const Agents &agents, const Oid &start)
{
    Oid name = start;
    Found answer;
    bool printed = false, failed = false;
    while (next(agents, name, answer, failed))
    {
        name = oid_of(answer.answer.name);
        bool inside = oid_within(name, start);
        if (inside)
        {
            print(answer.answer);
            printed = true;
        }
        SnmpUtilVarBindFree(&answer.answer);
        if (!inside)
            break;
    }
    /* As snmpwalk does, a walk that finds nothing beneath start asks for start itself. */
    size_t region = holder(agents, start);
    if (!printed && !failed && region < agents.regions().size()
        && ask(agents, false, Binding{ region, start, false, AsnAny() }, answer) && answer.found)
    {
        print(answer.answer);
        SnmpUtilVarBindFree(&answer.answer);
    }
    return fflush(stdout) || failed ? 1 : 0;
}
