/* What agenthost --check is told, as the checking process and its workers share it. */
#ifndef HALVERN_HOST_CHECK_OPTIONS_H
#define HALVERN_HOST_CHECK_OPTIONS_H

#include "common/oid.h"
#include "common/options.h"

#include <string>
#include <vector>

struct CheckOptions
{
    Options host;                    /* the agents (as given), the deadline, the log */
    Oid scope;                       /* --region: where the walks stay; empty for everywhere */
    bool sets = false;               /* --sets: Sets are made */
    bool json = false;               /* --format json */
    std::string junit;               /* --junit FILE */
    std::vector<std::string> skip;   /* a worker's: the stages it leaves out */
};

#endif
