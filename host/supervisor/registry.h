/* The agents the SNMP service is told to load, as the registry lists them. */
#ifndef HALVERN_HOST_REGISTRY_H
#define HALVERN_HOST_REGISTRY_H

#include <string>
#include <vector>

/*
 * The Pathname of each agent listed under the service's ExtensionAgents key,
 * in the service's order; entries that name no agent are reported and left
 * out. False when there is no such key.
 */
bool registered_agents(std::vector<std::string> &paths);
/* Value names in the service's order: numbers by value, before any other name. */
bool value_name_before(const std::string &a, const std::string &b);

#endif
