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

/* The first name past every name within oid; empty for none. */
static Oid past(Oid oid)
{
    while (!oid.empty() && oid.back() == 0xffffffffu)
        oid.pop_back();
    if (!oid.empty())
        oid.back()++;
    return oid;
}

/*
 * Where the piece of region r that holds name ends, as snmpd cuts its
 * registry: at the first region after name that lies within r, else past r.
 */
static Oid piece_end(const Agents &agents, size_t r, const Oid &name)
{
    const std::vector<Region> &regions = agents.regions();
    for (size_t k = r + 1; k < regions.size(); k++)
        if (compare_oid(regions[k].oid, name) > 0 && oid_within(regions[k].oid, regions[r].oid))
            return regions[k].oid;
    return past(regions[r].oid);
}

/*
 * The next object after name, as snmpd routes a GetNext: to the piece of
 * the registry that holds the name, and then to each piece after it, an
 * object found past a piece's end being the next piece's to find. Its
 * answer, NULL for none, is held until release.
 */
static const SnmpVarBind *next(Agents &agents, Dispatch &dispatch, const Oid &name, bool &failed)
{
    const std::vector<Region> &regions = agents.regions();
    Oid from = name;
    bool inclusive = false;
    while (!from.empty())
    {
        size_t r = holder(agents, from);
        if (r == regions.size())
        {
            /* between regions: on to the first after the name */
            r = 0;
            while (r < regions.size() && compare_oid(regions[r].oid, from) <= 0)
                r++;
            if (r == regions.size())
                return NULL;
            from = regions[r].oid;
            inclusive = true;
        }
        Oid end = piece_end(agents, r, from);
        Asked asked = { r, name_of(from), inclusive };
        if (!ask(dispatch, SNMP_PDU_GETNEXT, asked))
        {
            dispatch.release();
            failed = true;
            return NULL;
        }
        const SnmpVarBind *answer = dispatch.answer(0);
        if (answer && (end.empty() || compare_names(name_of(answer->name), name_of(end)) < 0))
            return answer;
        dispatch.release();
        from = end;
        inclusive = true;
    }
    return NULL;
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
