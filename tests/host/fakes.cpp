/*
 * Lets a test's plain functions pass for extension agent DLLs. The entry points have no argument
 * that says which agent is called, so each is a template made once per slot number, and the number
 * picks the fake out of the file's shared list. Building a FakeAgents fills that list, empties the
 * two logs and starts the agents in order; from then on a query is logged and handed to the fake's
 * own answer function. As the list and logs are shared by the whole program, only one FakeAgents
 * may be in use at a time, and the logs last until the next is built.
 */
#include "fakes.h"

std::vector<std::string> calls;
std::vector<UINT> transactions;
static std::vector<Fake> current;

static const char *type_name(UINT type)
{
    switch (type)
    {
    case SNMP_PDU_GET: return "GET";
    case SNMP_PDU_GETNEXT: return "GETNEXT";
    case SNMP_PDU_SET: return "SET";
    case SNMP_EXTENSION_SET_TEST: return "TEST";
    case SNMP_EXTENSION_SET_UNDO: return "UNDO";
    case SNMP_EXTENSION_SET_CLEANUP: return "CLEANUP";
    default: return "OTHER";
    }
}

static void log_call(size_t fake, UINT type, const SnmpVarBindList *list)
{
    std::string line = std::string(1, static_cast<char>('A' + fake)) + " " + type_name(type);
    for (UINT i = 0; i < list->len; i++)
    {
        line += ' ';
        append_oid(line, list->list[i].name.ids, list->list[i].name.idLength);
    }
    calls.push_back(line);
}

template <size_t N>
static BOOL WINAPI fake_init(DWORD, HANDLE *event, AsnObjectIdentifier *region)
{
    *event = NULL;
    region->idLength = static_cast<UINT>(current[N].region.size());
    // Points into current's own storage, so current must not be changed while the agents started
    // from it are in use.
    region->ids = current[N].region.data();
    return TRUE;
}

static std::vector<std::pair<size_t, Oid>> more_regions;

/* The next of the fake's further regions, each once. */
template <size_t N>
static BOOL WINAPI fake_init_ex(AsnObjectIdentifier *region)
{
    // An entry is emptied once handed out, which marks it as used. With { 1, b2 }, fake 1's first
    // call gives b2 and its second FALSE, which ends the asking.
    for (std::pair<size_t, Oid> &more : more_regions)
        if (more.first == N && !more.second.empty())
        {
            // One for each N, and overwritten by that fake's next further region: ids holds good
            // only until then.
            static Oid handed;   /* the agent's storage, as an agent's own region is */
            handed = more.second;
            more.second.clear();
            region->idLength = static_cast<UINT>(handed.size());
            region->ids = handed.data();
            return TRUE;
        }
    return FALSE;
}

template <size_t N>
static BOOL WINAPI fake_query(BYTE type, SnmpVarBindList *list, AsnInteger32 *status,
                              AsnInteger32 *index)
{
    // Logged first, because the answer may replace the names in the list.
    log_call(N, type, list);
    return current[N].answer(N, type, list, status, index);
}

template <size_t N>
static BOOL WINAPI fake_query_ex(UINT type, UINT transaction, SnmpVarBindList *list,
                                 AsnOctetString *, AsnInteger32 *status, AsnInteger32 *index)
{
    log_call(N, type, list);
    transactions.push_back(transaction);
    return current[N].answer(N, type, list, status, index);
}

template <size_t N>
static EntryPoints entries_of(const Fake &fake)
{
    // Just one of the two query entries is set below, so a test knows by which one its calls come.
    EntryPoints e = { fake_init<N>, fake_init_ex<N>, NULL, NULL, NULL, NULL };
    if (fake.query_ex)
        e.query_ex = fake_query_ex<N>;
    else
        e.query = fake_query<N>;
    return e;
}

FakeAgents::FakeAgents(const std::vector<Fake> &fakes, const std::vector<std::pair<size_t, Oid>> &more)
    : containment(fakes.size()), agents(containment)
{
    // Set, like current, before any agent starts, since the init functions read both.
    more_regions = more;
    typedef EntryPoints (*Entries)(const Fake &);
    // A template argument must be a constant, so this table turns the loop's index into one. If
    // most_fakes grows, a row must be added here, or the new slots are null pointers.
    static const Entries entries[most_fakes] = { entries_of<0>, entries_of<1>, entries_of<2>,
                                                 entries_of<3> };
    current = fakes;
    calls.clear();
    transactions.clear();
    for (size_t i = 0; i < fakes.size() && i < most_fakes; i++)
        agents.start(std::string(1, static_cast<char>('A' + i)), NULL, entries[i](fakes[i]));
}

FakeAgents::~FakeAgents()
{
    agents.close_all();
}

size_t FakeAgents::region(const Oid &oid) const
{
    // With no match this gives the number of regions, which is no valid index.
    size_t r = 0;
    while (r < agents.regions().size() && agents.regions()[r].oid != oid)
        r++;
    return r;
}

void put(SnmpVarBind &binding, const Oid &name, AsnInteger32 n)
{
    // Borrows name's storage for the copy alone; the binding gets its own, and its old name is
    // freed first so as not to leak.
    AsnObjectIdentifier src = { static_cast<UINT>(name.size()), const_cast<UINT *>(name.data()) };
    SnmpUtilOidFree(&binding.name);
    SnmpUtilOidCpy(&binding.name, &src);
    binding.value.asnType = ASN_INTEGER;
    binding.value.asnValue.number = n;
}

BOOL answer_none(size_t, UINT, SnmpVarBindList *, AsnInteger32 *status, AsnInteger32 *index)
{
    *status = SNMP_ERRORSTATUS_NOSUCHNAME;
    *index = 1;
    // The list is left as it came, and index 1 blames the first binding.
    return FALSE;
}

Oid name_of_binding(const SnmpVarBind &binding)
{
    return oid_of(binding.name);
}

Oid under(const Oid &region, UINT k)
{
    Oid name = region;
    name.push_back(k);
    return name;
}
