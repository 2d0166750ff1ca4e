/* A check worker's close: SnmpExtensionClose, where the agent exports it. */
#include "check/probing.h"
#include "worker/calls.h"
#include "common/text.h"

// Times one call of the agent's close on slot 0 and judges it by whether Agents::call came back
// true. An agent that does not export the function passes without a call.
void Probe::check_close()
{
    tell_checker("begin close");
    const Agent &agent = agents_.agent(0);
    if (!agent.close)
        return note_finding("close", PASS, "SnmpExtensionClose is not exported: nothing to close");
    CloseCall closing = { agent.close };
    tell_checker("call SnmpExtensionClose");
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    bool returned = agents_.call(0, CLOSE, 0, CloseCall::close_agent, NULL, &closing);
    QueryPerformanceCounter(&t1);
    agents_.disable(0, "");   /* closed: called no more */
    if (returned)
        return note_finding("close", PASS, "SnmpExtensionClose returned in " + ms_text(milliseconds(t0, t1)));
    Fault fault = agents_.last_fault();
    std::string why = std::string("SnmpExtensionClose ") + fault_text(fault.code, fault.unreadable);
    // A fault here fails two findings with the same text: faults and the close itself. last_fault
    // is read only after call returned false.
    note_finding("faults", FAIL, why);
    note_finding("close", FAIL, why);
}
