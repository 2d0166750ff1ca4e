/*
 * Defines the agent entries' names, indexed by entry number, and the beats pointer.
 */
#include "beats.h"

#include <cstdlib>

const char *const entry_names[ENTRIES] = {
    "", "LoadLibrary", "SnmpExtensionInit", "SnmpExtensionInitEx", "SnmpExtensionQuery",
    "SnmpExtensionQueryEx", "SnmpExtensionTrap", "SnmpExtensionClose",
};

Beats *beats;
