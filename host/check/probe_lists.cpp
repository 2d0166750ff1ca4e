/* A check worker's lists and refusals: several names in one call answered as each alone; what is not a request refused. */
#include "check/probing.h"

namespace {

const size_t most_in_list = 24;   /* the bindings of a list, at most */

/* A list of at least two names, at most most_in_list: the first of these, the one name twice where it is alone. */
std::vector<Oid> list_of(const std::vector<Oid> &names)
{
    std::vector<Oid> list(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), most_in_list)));
    if (list.size() == 1)
        list.push_back(list[0]);
    return list;
}

}

/* The names asked as one list and each alone; false, with why, where they do not agree. */
bool Probe::list_agrees(BYTE type, const std::vector<Oid> &names, std::string &why)
{
    std::vector<Answered> alone(names.size());
    for (size_t i = 0; i < names.size(); i++)
        if (!ask_names(type, std::vector<Oid>(1, names[i]), alone[i]))
            return true;   /* memory tells it */
    Answered list;
    if (!ask_names(type, names, list))
        return true;
    std::string what = names_text(type, names);
    size_t n = names.size();
    if (list.status)
    {
        size_t at = static_cast<size_t>(list.index);
        if (list.index < 1 || at > n)
            why = what + " failed with " + status_text(list.status) + " at error index "
                  + std::to_string(list.index) + ", outside the list (1 to " + std::to_string(n) + ")";
        else if (!alone[at - 1].status)
            why = what + " failed with " + status_text(list.status) + " at binding "
                  + std::to_string(at) + " (" + name_text(names[at - 1]) + "), which alone is answered "
                  + alone[at - 1].texts[0];
        return why.empty();
    }
    for (size_t k = 0; k < n; k++)
    {
        std::string binding = " binding " + std::to_string(k + 1) + " (" + name_text(names[k]) + ")";
        if (alone[k].status)
            why = what + " answered" + binding + " with " + list.texts[k] + "; alone it fails with "
                  + status_text(alone[k].status);
        else if (list.objects[k].name != alone[k].objects[0].name || list.objects[k].type != alone[k].objects[0].type)
            why = what + " answered" + binding + " with " + list.texts[k] + "; alone, with " + alone[k].texts[0]
                  + ": every binding of a list is answered as if asked alone";
        if (!why.empty())
            return false;
    }
    return true;
}

void Probe::lists()
{
    tell_checker("begin lists");
    std::vector<Oid> asked, objects, unknown = unknown_names();
    for (const Walk &w : walks_)
    {
        asked.insert(asked.end(), w.asked.begin(), w.asked.end());
        for (const Object &o : w.objects)
            objects.push_back(o.name);
    }
    /* One name no walk finds among them, which the list must refuse as it is refused alone. */
    if (!unknown.empty())
        objects.insert(objects.begin() + static_cast<std::ptrdiff_t>(std::min(objects.size(), most_in_list - 1)),
                       unknown[0]);
    std::string why;
    std::vector<Oid> next = list_of(asked), get = list_of(objects);
    if ((!next.empty() && !list_agrees(SNMP_PDU_GETNEXT, next, why))
        || (!get.empty() && !list_agrees(SNMP_PDU_GET, get, why)))
        return note_finding("lists.agree", FAIL, why);
    note_finding("lists.agree", PASS, "GetNext of " + std::to_string(next.size()) + " names and Get of "
                               + std::to_string(get.size()) + " as one list answer as each asked alone");
}

void Probe::refusals()
{
    tell_checker("begin refusals");
    const BYTE response = SNMP_PDU_RESPONSE;
    Answered a = { SNMP_ERRORSTATUS_GENERR, 0, {}, {} };   /* where no binding could be made */
    /* A name the walk found, where it found one: an agent taking the request for a Get answers that too. */
    std::vector<Oid> name(1, walks_.empty() ? given_[0] : walks_[0].start);
    auto found = std::find_if(walks_.begin(), walks_.end(), [](const Walk &w) { return !w.objects.empty(); });
    if (found != walks_.end())
        name[0] = found->objects[0].name;
    ask_names(response, name, a);   /* answered even where what came back cannot be freed (memory tells that) */
    if (!a.status)
        return note_finding("refusals", FAIL, "a request of PDU type " + type_text(response) + " (a Response, which no"
                                       " manager sends) of " + name_text(name[0]) + " was answered with "
                                       + a.texts[0] + ": refuse what is not Get, GetNext or Set");
    if (!bad_status_.empty())
        return note_finding("refusals", FAIL, bad_status_);
    note_finding("refusals", PASS, "PDU type " + type_text(response) + " is refused with "
                            + status_text(a.status) + "; every error status lies within 0 to 18");
}
