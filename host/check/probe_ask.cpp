/* A check worker's calls of the agent's queries: each through Agents::call, its status judged and its answers kept. */
#include "check/probing.h"
#include "worker/judge.h"
#include "worker/values.h"

void Query::call_agent(void *c)
{
    Query &q = *static_cast<Query *>(c);
    q.result = q.agent->query_ex ? q.agent->query_ex(q.type, 0, &q.list, NULL, &q.status, &q.index)
                                 : q.agent->query(q.type, &q.list, &q.status, &q.index);
}

void Query::read_answers(void *c)
{
    const Query &q = *static_cast<Query *>(c);
    for (UINT i = 0; i < q.list.len; i++)
        read_binding(q.list.list[i]);
}

static bool freeable(const void *p)
{
    return !p || HeapValidate(GetProcessHeap(), 0, p);
}

bool binding_freeable(const SnmpVarBind &b)
{
    const AsnAny &v = b.value;
    bool bytes = v.asnType == ASN_OCTETSTRING || v.asnType == ASN_BITS || v.asnType == ASN_OPAQUE
                 || v.asnType == ASN_IPADDRESS;
    return freeable(b.name.ids) && (!bytes || !v.asnValue.string.dynamic || freeable(v.asnValue.string.stream))
           && (v.asnType != ASN_OBJECTIDENTIFIER || freeable(v.asnValue.object.ids));
}

/* One call of the agent with the list; false when it faulted (on a thread; the main thread's end the worker). */
bool Probe::ask(Query &q, size_t slot, const std::string &what) const
{
    if (!slot)
        tell_checker("call " + std::string(entry_names[q.agent->query_ex ? QUERY_EX : QUERY]) + ", a " + what);
    return agents_.call(0, q.agent->query_ex ? QUERY_EX : QUERY, slot, Query::call_agent, Query::read_answers, &q);
}

void Probe::note_status(const Query &q, const std::string &what)
{
    bool known;
    judge_status(q.status, q.result, known);
    if (!known && bad_status_.empty())
        bad_status_ = what + " answered error status " + std::to_string(q.status)
                      + ", which SNMP has not (0 to 18)";
}

/* Asks the names in one call; false where the bindings could not be made, or what came back cannot be freed. */
bool Probe::ask_names(BYTE type, const std::vector<Oid> &names, Answered &out)
{
    std::vector<SnmpVarBind> list(names.size());
    for (size_t i = 0; i < names.size(); i++)
        if (!make_binding(names[i].data(), names[i].size(), list[i]))
            return false;
    Query q = { &agents_.agent(0), type, { list.data(), static_cast<UINT>(list.size()) }, 0, 0, FALSE };
    std::string what = names_text(type, names);
    ask(q, 0, what);
    note_status(q, what);
    bool known;
    out.status = judge_status(q.status, q.result, known);
    out.index = q.index;
    out.objects.clear();
    out.texts.clear();
    for (SnmpVarBind &b : list)
    {
        /* A name longer than SNMP's is no name a walk found; its ids may hold fewer than it claims. */
        Oid name = b.name.idLength <= max_name_length ? oid_of(b.name) : Oid();
        out.objects.push_back(Object{ name, b.value.asnType });
        out.texts.push_back(binding_text(b));
        if (!binding_freeable(b))
        {
            if (not_freeable_.empty())
                not_freeable_ = what + " answered " + out.texts.back();
            return false;
        }
        SnmpUtilVarBindFree(&b);
    }
    return true;
}
