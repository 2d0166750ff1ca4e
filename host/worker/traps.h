/*
 * The agents' traps. For an agent whose SnmpExtensionInit hands back a trap
 * event, a thread of the worker's own waits on the event and, when it is
 * set, takes the agent's traps with SnmpExtensionTrap until it returns
 * FALSE. Each trap, as an SNMPv2 notification, waits for the serving loop,
 * which alone may hand it to net-snmp.
 */
#ifndef HALVERN_HOST_TRAPS_H
#define HALVERN_HOST_TRAPS_H

#include "worker/agents.h"
#include "worker/trapmap.h"

#include <deque>
#include <vector>

class Traps
{
public:
    explicit Traps(Agents &agents);
    ~Traps();
    /* A watch for each agent that handed back a trap event; those it cannot start are reported. */
    void start();
    /*
     * Stops the watches and waits for their threads. An agent whose trap
     * call did not end is disabled, so that it stays loaded.
     */
    void finish();
    /* The serving loop's: the next notification waiting, NULL for none. */
    Notification *next();
    /* Releases what the agent handed over, and the notification. */
    static void release(Notification *n);

private:
    struct Watch
    {
        Traps *traps;
        size_t agent;
        HANDLE thread;
    };
    static DWORD WINAPI watch_main(void *watch);
    bool wait_for_event(const Watch &w);
    int take_traps(Watch &w);
    void post(Notification *n);

    Agents &agents_;
    HANDLE stop_;   /* set when the watches are to end */
    std::vector<Watch> watches_;
    SRWLOCK lock_;
    std::deque<Notification *> waiting_;
};

#endif
