#include "worker/walk.h"
#include "worker/dispatch.h"
#include "worker/values.h"
#include "common/log.h"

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

/* One request of one binding; false on an error, reported. Its answer is held until release. */
static bool ask(Dispatch &dispatch, BYTE pdu, const Asked &asked)
{
    size_t index;
    AsnInteger32 status = dispatch.run(pdu, &asked, 1, index);
    if (!status)
        return true;
    report("the walk ends at an error, status " + std::to_string(status));
    return false;
}

/*
 * The next object after name, as snmpd routes a GetNext: from the region
 * holding the name, or else at the start of each region after it, in turn.
 * Its answer, NULL for none, is held until release.
 */
static const SnmpVarBind *next(Agents &agents, Dispatch &dispatch, const Oid &name, bool &failed)
{
    const std::vector<Region> &regions = agents.regions();
    for (size_t r = 0; r < regions.size(); r++)
    {
        bool before = compare_oid(name, regions[r].oid) < 0;
        if (!before && !oid_within(name, regions[r].oid))
            continue;
        Asked asked = { r, name_of(before ? regions[r].oid : name), before };
        if (!ask(dispatch, SNMP_PDU_GETNEXT, asked))
        {
            dispatch.release();
            failed = true;
            return NULL;
        }
        if (dispatch.answer(0))
            return dispatch.answer(0);
        dispatch.release();
    }
    return NULL;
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

int walk(Agents &agents, const Oid &start)
{
    Dispatch dispatch(agents);
    Oid name = start;
    bool printed = false, failed = false;
    for (const SnmpVarBind *answer; (answer = next(agents, dispatch, name, failed));)
    {
        name = oid_of(answer->name);
        bool inside = oid_within(name, start);
        if (inside)
            print(*answer);
        printed = printed || inside;
        dispatch.release();
        if (!inside)
            break;
    }
    /* As snmpwalk does, a walk that finds nothing beneath start asks for start itself. */
    size_t region = holder(agents, start);
    if (!printed && !failed && region < agents.regions().size()
        && ask(dispatch, SNMP_PDU_GET, Asked{ region, name_of(start), false }) && dispatch.answer(0))
        print(*dispatch.answer(0));
    dispatch.release();
    return fflush(stdout) || failed ? 1 : 0;
}
