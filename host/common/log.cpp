#include "common/log.h"
#include "snmp/bridge.h"

void report(const std::string &what)
{
    bridge_log(("agenthost: " + what).c_str());
}
