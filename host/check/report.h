/* The report of the checks in its three forms: text for a person, JSON, and JUnit XML for CI. */
#ifndef HALVERN_HOST_CHECK_REPORT_H
#define HALVERN_HOST_CHECK_REPORT_H

#include "check/findings.h"

#include <string>
#include <vector>

/* One agent's report: its path as given, and each check once, in order. */
struct AgentReport
{
    std::string agent;
    std::vector<Finding> checks;
};

/* A line a check ("pass  walk.order  ..."), then a summary line, for each agent. */
std::string text_report(const std::vector<AgentReport> &reports);
/* {"agent": ..., "checks": [{"id", "result", "detail"}...]}; an array of them for several agents. */
std::string json_report(const std::vector<AgentReport> &reports);
/* A test suite an agent, a test case a check: a failure fails it, a skip skips it. */
std::string junit_report(const std::vector<AgentReport> &reports);

#endif
