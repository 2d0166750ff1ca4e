/* A check worker's walk: a GetNext walk of each region from its start, judged for walk.order, walk.region and walk.values. */
#include "check/probing.h"
#include "worker/judge.h"
#include "worker/values.h"

#include <cstring>

/* Why SNMP cannot carry a value that bridge_value_of refused. */
static std::string value_fault(const AsnAny &v)
{
    // Both references name members of the same union, so only the one that fits asnType may be
    // read, as each case below does.
    const AsnOctetString &s = v.asnValue.string;
    const AsnObjectIdentifier &o = v.asnValue.object;
    switch (v.asnType)
    {
    case ASN_OBJECTIDENTIFIER:
        return "an OID value of " + std::to_string(o.idLength) + " sub-identifiers" + (o.ids ? "" : " with no ids")
               + " (1 to 128 can be carried)";
    case ASN_IPADDRESS:
        // The value was already refused, so a length of 4 leaves missing bytes as the reason. The
        // string types below work the same way with their limit of 65535.
        return s.length != 4 ? "an IpAddress of " + std::to_string(s.length) + " bytes, not 4"
                             : "an IpAddress with no bytes";
    case ASN_OCTETSTRING:
    case ASN_BITS:
    case ASN_OPAQUE:
        return s.length > 65535 ? "a string of " + std::to_string(s.length) + " bytes, more than a message holds"
                                : "a string of " + std::to_string(s.length) + " bytes with no bytes";
    }
    return "type " + type_text(v.asnType) + ", which SNMP has not";
}

// Sends GetNext after GetNext, each asking the name last answered, until a verdict of NONE, a
// broken rule or a limit. Slot 0 is the main thread; the walks of threads() use slots from 1 and
// run at once, so only slot 0 writes the shared bad_status_ and not_freeable_. An early return for
// a failed binding, a fault or an answer that cannot be freed leaves both broken and ended unset.
Walk Probe::walk_region(const Oid &region, size_t slot, size_t most, bool keep_values)
{
    const Oid &scope = options_.scope;
    // The walk shrinks to the scope only where the region reaches beyond it. Region 1.3.6.1.4.1.9
    // with scope 1.3.6.1.4.1.9.2 is walked from the scope; with the two exchanged, the whole
    // region is walked.
    bool narrowed = !scope.empty() && !oid_within(region, scope);
    Walk w = { region, narrowed ? scope : region, narrowed ? scope : region, {}, {}, {}, NULL, "", false };
    UINT before[max_name_length];
    // GetNext answers names after the one asked, so the walk asks from just before its start;
    // otherwise an object named exactly as the start would be missed.
    Oid asked(before, before + just_before(name_of(w.start), before)), from = w.start;
    for (size_t steps = 0;; steps++)
    {
        // Answers that are neither FOUND nor the end add no object, so the steps need a limit of
        // their own. A walk of at most 200 objects stops after 1400 steps.
        if (w.objects.size() == most || steps == 2 * most + 1000)
        {
            // Only the full walk counts as broken at its limit. The shorter walks on threads are
            // meant to stop there.
            if (most == most_objects)
                w.broken = "walk.order";
            w.why = "the walk of " + name_text(w.start) + " did not end within " + std::to_string(most)
                    + " objects: a walk must end";
            return w;
        }
        SnmpVarBind b;
        if (!make_binding(asked.data(), asked.size(), b))
            return w;
        // Kept in order for lists(), which later asks these same names in one call.
        w.asked.push_back(asked);
        Query q = { &agents_.agent(0), SNMP_PDU_GETNEXT, { &b, 1 }, 0, 0, FALSE };
        std::string what = "GetNext of " + name_text(asked);
        if (!ask(q, slot, what))
            return w;   /* faulted on a thread: the worker ends once they are joined */
        if (!slot)
            note_status(q, what);
        bool known;
        AsnInteger32 status = judge_status(q.status, q.result, known);
        std::string answer = what + " answered " + binding_text(b);
        if (!binding_freeable(b))
        {
            if (!slot && not_freeable_.empty())
                not_freeable_ = answer;
            return w;   /* left as it is: the service could not free it either */
        }
        // A failed call has no answer to judge, so it is given the verdict NONE with no complaint.
        Judged j = status ? Judged{ NONE, FINE, bridge_value() }
                          : judge_next(name_of(w.limit), name_of(from), name_of(asked), b);
        Name name = name_of(b.name);
        // noSuchName is how an SNMPv1 agent says that nothing follows, so it ends the walk
        // cleanly; any other error breaks it.
        if (status && status != SNMP_ERRORSTATUS_NOSUCHNAME)
        {
            w.broken = "walk.order";
            w.why = what + " failed with " + status_text(status) + ": the walk ends there";
        }
        else if (j.complaint == BAD_NAME)
        {
            w.broken = "walk.values";
            w.why = answer + ": an answer's name has 1 to 128 sub-identifiers";
        }
        else if (j.complaint == NOT_AFTER)
        {
            w.broken = "walk.order";
            w.why = answer + ", which is not after the name asked: such a walk never ends";
        }
        else if (j.complaint == BAD_VALUE)
        {
            w.broken = "walk.values";
            w.why = answer + ": " + value_fault(b.value);
        }
        else if (!status && !name_within(name, name_of(w.limit))
                 && compare_names(name, name_of(w.limit)) < 0)
        {
            w.broken = "walk.region";
            w.why = answer + ", before the region " + name_text(w.limit)
                    + ": past its view an agent answers the first name after it";
        }
        // Set only for a walk that came to its end with no rule broken; unknown_names relies on
        // this.
        w.ended = !w.broken && j.verdict == NONE;
        if (j.verdict == FOUND)
        {
            // The name is copied out, as b is freed at the end of this step.
            w.objects.push_back(Object{ oid_of(b.name), b.value.asnType });
            AsnAny copy;
            /* values[i] is objects[i]'s: none is kept after one that could not be copied. */
            if (keep_values && w.values.size() + 1 == w.objects.size() && w.values.size() < most_sets
                && SnmpUtilAsnAnyCpy(&copy, &b.value))
                w.values.push_back(copy);
            // from moves only with a found object, while asked below moves with any answer that
            // lets the walk go on.
            from = w.objects.back().name;
        }
        if (j.verdict != NONE && !w.broken)
            asked = oid_of(b.name);
        // Nothing may read b after this; the object, the kept value, the next name and the
        // complaint's text have been taken from it by now.
        SnmpUtilVarBindFree(&b);
        if (w.broken || j.verdict == NONE)
            return w;
    }
}

/* The first walk that broke the check, else a pass. */
void Probe::walk_all()
{
    // Walks the regions one by one on slot 0 and then judges all walks for each of the three
    // checks. walks_ is what the Gets, lists, threads, load and Sets work from, so it must be
    // filled before them.
    tell_checker("begin walk");
    // A region is walked if it lies within the scope or contains it; one that lies apart is left
    // out.
    for (const Oid &region : given_)
        if (options_.scope.empty() || oid_within(region, options_.scope) || oid_within(options_.scope, region))
            walks_.push_back(walk_region(region, 0, most_objects, options_.sets));
    size_t objects = 0;
    for (const Walk &w : walks_)
        objects += w.objects.size();
    std::string walked = plural(objects, "object") + " in " + plural(walks_.size(), "region");
    static const struct { const char *id; const char *pass; } checks[] = {
        { "walk.order", ": each walk strictly increasing, and ended" },
        { "walk.region", ": every answer in its region, or past its view" },
        { "walk.values", ": every name and value one SNMP carries" },
    };
    for (const auto &check : checks)
    {
        // A walk stops at its first broken rule and carries one check's id, so it fails that check
        // alone and the other two can still pass.
        auto broken = std::find_if(walks_.begin(), walks_.end(),
                                   [&](const Walk &w) { return w.broken && !strcmp(w.broken, check.id); });
        if (broken != walks_.end())
            note_finding(check.id, FAIL, broken->why);
        else
            note_finding(check.id, PASS, walked + check.pass);
    }
    note_not_freeable();
}

/* memory fails where some answer could not be freed as the service frees it. */
void Probe::note_not_freeable()
{
    // not_freeable_ holds the first such answer met so far. check_load calls this again to include
    // what came back since the walk.
    if (!not_freeable_.empty())
        note_finding("memory", FAIL, not_freeable_ + ", not allocated with SnmpUtilMemAlloc: the service frees"
                              " every answer with SnmpUtilMemFree");
}
