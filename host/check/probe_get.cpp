/* A check worker's Gets: each walked name, and names no walk finds, judged for get.agrees. */
#include "check/probing.h"

/* Names the walks do not find, where they ran to the end: each region's own, and one under its last object. */
std::vector<Oid> Probe::unknown_names() const
{
    // Each ended walk offers two candidates, its limit and the name one sub-identifier 0 below its
    // last object. With a last object 1.3.6.1.4.1.9.1.0 the second is 1.3.6.1.4.1.9.1.0.0.
    std::vector<Oid> names;
    for (const Walk &w : walks_)
    {
        // A walk that stopped early proves nothing about the names it did not reach, so it gives
        // no unknown names.
        if (!w.ended)
            continue;
        Oid under = w.objects.empty() ? w.limit : w.objects.back().name;
        under.push_back(0);
        // A last object of 128 sub-identifiers makes a name of 129, which is dropped here. The
        // limit itself is dropped where the walk found an object of exactly that name.
        for (const Oid &name : { w.limit, under })
            if (name.size() <= max_name_length
                && std::none_of(w.objects.begin(), w.objects.end(), [&](const Object &o) { return o.name == name; }))
                names.push_back(name);
    }
    return names;
}

// Asks in two rounds through ask_names: walked names must come back with the same name and type,
// then the unknown names must be refused. The first wrong answer ends the check, while refusals of
// walked names are only counted and judged last.
void Probe::gets()
{
    tell_checker("begin get");
    size_t asked = 0, refused = 0;
    std::string first_refusal;
    Answered a;
    // asked runs on across the walks, so most_gets limits all of them together and not each one.
    for (const Walk &w : walks_)
        for (size_t i = 0; i < w.objects.size() && asked < most_gets; i++, asked++)
        {
            const Object &o = w.objects[i];
            std::vector<Oid> name(1, o.name);
            if (!ask_names(SNMP_PDU_GET, name, a))
                return note_finding("get.agrees", SKIP, "not decided: what the agent answered cannot be freed (see memory)");
            std::string what = "Get of " + name_text(o.name);
            if (a.status)
            {
                // Only the first refusal's text is kept; the later ones just raise the count.
                if (!refused++)
                    first_refusal = what + " failed with " + status_text(a.status);
                continue;
            }
            if (a.objects[0].name != o.name)
                return note_finding("get.agrees", FAIL, what + " answered " + a.texts[0] + ": a Get answers the name asked");
            if (a.objects[0].type != o.type)
                return note_finding("get.agrees", FAIL, what + " answered " + a.texts[0] + ", where the walk found type "
                                                 + type_text(o.type) + ": an object keeps its type");
        }
    std::vector<Oid> unknown = unknown_names();
    for (const Oid &name : unknown)
    {
        if (!ask_names(SNMP_PDU_GET, std::vector<Oid>(1, name), a))
            return note_finding("get.agrees", SKIP, "not decided: what the agent answered cannot be freed (see memory)");
        if (!a.status)
            return note_finding("get.agrees", FAIL, "Get of " + name_text(name) + " answered " + a.texts[0]
                                             + ", a name the walk does not find: answer noSuchName");
    }
    std::string unknowns = "; Get of " + plural(unknown.size(), "name") + " the walk does not find refused";
    // Judged after the unknown names, so a wrong answer there fails the check before refusals can
    // turn it into a warning.
    if (refused)
        return note_finding("get.agrees", WARN, std::to_string(refused) + " of " + std::to_string(asked)
                                         + " Gets of names the walk finds are refused (" + first_refusal
                                         + "): a manager reading by Get sees no object there" + unknowns);
    note_finding("get.agrees", PASS, "Get of " + plural(asked, "walked name") + " answered with the walk's types"
                              + unknowns);
}
