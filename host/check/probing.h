/*
 * What a check worker's stages share: the Probe that runs them on one
 * agent, the raw query each makes, what a walk found, and the words in
 * which each tells the checking process what it found. Each stage is a
 * file of its own (probe_start.cpp, probe_walk.cpp, ...).
 */
#ifndef HALVERN_HOST_CHECK_PROBING_H
#define HALVERN_HOST_CHECK_PROBING_H

#include "check/findings.h"
#include "check/options.h"
#include "worker/agents.h"

#include <algorithm>
#include <string>
#include <vector>

/* The bounds shared by stages: a walk's objects, the Gets asked, the values kept for --sets. */
const size_t most_objects = 100000;
const size_t most_gets = 1000;
const size_t most_sets = 32;

/* One line to the checking process; the worker ends where that process is gone. */
void tell_checker(const std::string &line);
void note_finding(const char *id, Result result, const std::string &detail);

/* The words of the findings. */
std::string name_text(const UINT *ids, size_t length);
std::string name_text(const Oid &oid);
std::string status_text(AsnInteger32 status);   /* "noSuchName (2)" */
std::string type_text(BYTE type);               /* "0x02" */
std::string plural(size_t n, const char *what);
std::string binding_text(const SnmpVarBind &b); /* "NAME = TYPE: VALUE", cut to a line's length */
std::string names_text(BYTE type, const std::vector<Oid> &names);
double milliseconds(LARGE_INTEGER from, LARGE_INTEGER to);
std::string ms_text(double ms);

/* What the service may free: SnmpUtilMemAlloc's blocks, which are the process heap's. */
bool binding_freeable(const SnmpVarBind &b);

/* One raw call of SnmpExtensionQuery, or SnmpExtensionQueryEx where the agent has one. */
struct Query
{
    const Agent *agent;
    BYTE type;
    SnmpVarBindList list;
    AsnInteger32 status, index;
    BOOL result;
    static void call_agent(void *c);
    static void read_answers(void *c);
};

/* What one object of a walk was answered with. */
struct Object
{
    Oid name;
    BYTE type;
};

/* A walk of one region from its start: the names handed in, the objects found, and the first wrong. */
struct Walk
{
    Oid region, start, limit;   /* limit: the region, or --region within it */
    std::vector<Oid> asked;
    std::vector<Object> objects;
    std::vector<AsnAny> values;   /* the first most_sets objects' values, for --sets */
    const char *broken;           /* the check it breaks, NULL for none */
    std::string why;
    bool ended;                   /* it ran to the region's end, with nothing wrong */
};

/* What a query of names answered: its status judged, its error index, and each binding's name, type and text. */
struct Answered
{
    AsnInteger32 status, index;
    std::vector<Object> objects;
    std::vector<std::string> texts;
};

struct Walker;

class Probe
{
public:
    Probe(Agents &agents, const CheckOptions &options) : agents_(agents), options_(options) {}
    void run();
    /* The walks again, on the walker's thread and slot. */
    void walk_again(Walker &walker);

private:
    bool skipped(const char *stage) const
    {
        return std::find(options_.skip.begin(), options_.skip.end(), stage) != options_.skip.end();
    }
    bool check_start();
    bool start_regions(const AsnObjectIdentifier &region, HANDLE trap_event, const EntryPoints &entries);
    void walk_all();
    void note_not_freeable();
    Walk walk_region(const Oid &region, size_t slot, size_t most, bool keep_values);
    bool ask(Query &q, size_t slot, const std::string &what) const;
    void note_status(const Query &q, const std::string &what);
    bool ask_names(BYTE type, const std::vector<Oid> &names, Answered &out);
    std::vector<Oid> unknown_names() const;
    void gets();
    void lists();
    bool list_agrees(BYTE type, const std::vector<Oid> &names, std::string &why);
    void refusals();
    void threads();
    void check_load();
    void check_sets();
    void check_close();

    Agents &agents_;
    const CheckOptions &options_;
    HMODULE module_ = NULL;
    std::vector<Oid> given_;      /* the regions as the agent gave them, sorted, each once */
    std::vector<Walk> walks_;
    std::string bad_status_;      /* the first status out of SNMP's range, and where */
    std::string not_freeable_;    /* the first answer the service could not free */
};

#endif
