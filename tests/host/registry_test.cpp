/* The order in which the service takes the ExtensionAgents key's values. */
#include "check.h"
#include "supervisor/registry.h"

#include <algorithm>
#include <iterator>

TEST(registry_value_names_in_the_services_order)
{
    std::vector<std::string> names = { "b", "10", "2", "A", "1", "01x", "", "002", "a", "9", "0",
                                       "01" };
    std::sort(names.begin(), names.end(), value_name_before);
    /* numbers by value (leading zeros too), then the other names as they sort */
    static const char *const order[] = { "0", "01", "1", "002", "2", "9", "10",
                                         "", "01x", "A", "a", "b" };
    CHECK_EQ(names.size(), std::size(order));
    for (size_t i = 0; i < names.size() && i < std::size(order); i++)
        CHECK_EQ(names[i], std::string(order[i]));
}
