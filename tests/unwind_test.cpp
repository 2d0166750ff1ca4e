/*
 * An exception raised by the platform while an entry point is on the stack
 * reaches the service's handler, which unwinds the agent's frames and finds
 * its non-volatile registers as it left them.
 */
#include "platform.h"

extern "C" {
/*
 * The service's side of a call: body(arg) runs with a known value in each
 * non-volatile register and a frame handler above it. Returns 0 when body
 * returned, 1 when an exception was caught and unwound back here, plus 2
 * when any of those registers then held something else.
 */
int guarded_call(void (*body)(void *), void *arg);
void guarded_resume();
EXCEPTION_DISPOSITION guarded_handler(EXCEPTION_RECORD *, void *, CONTEXT *, DISPATCHER_CONTEXT *);
}

#define CHECK_REG(reg, value) \
    "movabs $" value ", %rdx\n cmp %rdx, %" reg "\n jne 2f\n"
#define LOAD_REG(reg, value) "movabs $" value ", %" reg "\n"
#define EACH_REG(op) \
    op("rbx", "0x0123456789ab0001") op("rbp", "0x0123456789ab0002") \
    op("rsi", "0x0123456789ab0003") op("rdi", "0x0123456789ab0004") \
    op("r12", "0x0123456789ab0005") op("r13", "0x0123456789ab0006") \
    op("r14", "0x0123456789ab0007") op("r15", "0x0123456789ab0008")

asm(".text\n"
    ".globl guarded_call\n"
    ".def guarded_call; .scl 2; .type 32; .endef\n"
    ".seh_proc guarded_call\n"
    ".seh_handler guarded_handler, @except\n"
    "guarded_call:\n"
    "push %rbp\n .seh_pushreg %rbp\n"
    "push %rbx\n .seh_pushreg %rbx\n"
    "push %rsi\n .seh_pushreg %rsi\n"
    "push %rdi\n .seh_pushreg %rdi\n"
    "push %r12\n .seh_pushreg %r12\n"
    "push %r13\n .seh_pushreg %r13\n"
    "push %r14\n .seh_pushreg %r14\n"
    "push %r15\n .seh_pushreg %r15\n"
    "sub $40, %rsp\n .seh_stackalloc 40\n"
    ".seh_endprologue\n"
    "mov %rcx, %rax\n"
    "mov %rdx, %rcx\n"
    EACH_REG(LOAD_REG)
    "call *%rax\n"
    "xor %eax, %eax\n"
    "jmp 1f\n"
    ".globl guarded_resume\n"
    "guarded_resume:\n"
    "mov $1, %eax\n"
    "1:\n"
    EACH_REG(CHECK_REG)
    "jmp 3f\n"
    "2: or $2, %eax\n"
    "3: add $40, %rsp\n"
    "pop %r15\n pop %r14\n pop %r13\n pop %r12\n"
    "pop %rdi\n pop %rsi\n pop %rbx\n pop %rbp\n"
    "ret\n"
    ".seh_endproc\n");

static DWORD caught_code;

/* Takes every exception that reaches guarded_call, as __except(1) would. */
EXCEPTION_DISPOSITION guarded_handler(EXCEPTION_RECORD *record, void *frame, CONTEXT *,
                                      DISPATCHER_CONTEXT *dispatch)
{
    if (IS_UNWINDING(record->ExceptionFlags))
        return ExceptionContinueSearch;
    caught_code = record->ExceptionCode;
    RtlUnwindEx(frame, reinterpret_cast<void *>(&guarded_resume), record,
                reinterpret_cast<void *>(1), dispatch->ContextRecord, dispatch->HistoryTable);
    return ExceptionContinueSearch;
}

namespace {

struct Call
{
    void (*enter)(Call *);
    PlatformRoutine raising;
    AsnObjectIdentifier record;
    SnmpVarBind binding;
};

void enter_init(Call *call)
{
    HANDLE trap_event;
    agent().init(0, &trap_event, &call->record);
}

void enter_query(Call *call)
{
    SnmpVarBindList list = { &call->binding, 1 };
    AsnInteger32 status, index;
    agent().query(SNMP_PDU_GETNEXT, &list, &status, &index);
}

void enter(void *call)
{
    static_cast<Call *>(call)->enter(static_cast<Call *>(call));
}

TEST_F(AgentTest, PlatformExceptionsUnwindThroughTheEntryPoints)
{
    static const Call calls[] = {
        { enter_init, OID_CPY, {}, {} },
        { enter_query, OID_NCMP, {}, {} },
        { enter_query, OID_FREE, {}, {} },
        { enter_query, OID_CPY, {}, {} },
    };
    static const char *const routines[] = { "", "SnmpUtilOidCpy", "SnmpUtilOidNCmp", "SnmpUtilOidFree" };

    for (const Call &entry : calls)
    {
        for (bool raise : { false, true })
        {
            SCOPED_TRACE(::testing::Message()
                         << (entry.enter == enter_init ? "SnmpExtensionInit" : "SnmpExtensionQuery") << ", "
                         << (raise ? "raising in " : "no exception; ") << routines[entry.raising]);
            Call call = entry;
            call.binding.name = platform_oid({ 1, 3, 6, 1, 4, 1, 572931, 999 });
            reset_platform_calls();
            caught_code = 0;
            if (raise)
                raise_in_next(call.raising);

            EXPECT_EQ(guarded_call(&enter, &call), raise ? 1 : 0);
            EXPECT_EQ(caught_code, raise ? PLATFORM_EXCEPTION : 0);

            reset_platform_calls();
            SnmpUtilOidFree(&call.record);
            SnmpUtilOidFree(&call.binding.name);
        }
    }
}

}
