/*
 * The SNMP side of the notices that the Win32 side's own threads hand the
 * loop: reports go to the log, and traps to the master, which sends them to
 * the trap sinks of its configuration.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "snmp/bridge.h"
#include "snmp/handler.h"
#include "snmp/notify.h"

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

void send_notices(void)
{
    struct bridge_notice notice;
    while (bridge_next_notice(&notice))
    {
        if (notice.report)
            bridge_log(notice.report);
        else
            send_notification(notice.bindings, notice.count);
        bridge_release_notice(&notice);
    }
}
