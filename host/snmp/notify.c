/*
 * The agents' traps, which the Win32 side's own threads hand the loop, sent
 * to the master, which sends them to the trap sinks of its configuration.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "snmp/convert.h"
#include "snmp/server.h"

static void send_notification(const struct bridge_binding *bindings, size_t count)
{
    netsnmp_variable_list *list = NULL, **tail = &list;
    size_t i = 0;
    for (; i < count; i++)
    {
        netsnmp_variable_list *vb = SNMP_MALLOC_TYPEDEF(netsnmp_variable_list);
        if (!vb)
            break;
        *tail = vb;
        tail = &vb->next_variable;
        if (!put_answer(vb, &bindings[i]))
            break;
    }
    if (i == count)
        send_v2trap(list);
    else
        snmp_log(LOG_WARNING, "agenthost: a trap could not be made into a notification\n");
    snmp_free_varbind(list);
}

void send_traps(struct server *s)
{
    const struct bridge_ops *ops = s->ops;
    struct bridge_trap trap;
    while (ops->next_trap(ops->context, &trap))
    {
        send_notification(trap.bindings, trap.count);
        ops->release_trap(ops->context, &trap);
    }
}
