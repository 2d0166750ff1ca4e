/*
 * A stand-in for the SNMP service, for the installer's tests: a Windows
 * service that appends "start" to the file named by its first argument when
 * it starts and "stop" when it is stopped, so that a test sees every start
 * and stop the package caused.
 */
#include <windows.h>

#include <cwchar>

namespace {

const wchar_t *log_path;
SERVICE_STATUS_HANDLE handle;
HANDLE stopped;

void note(const char *line)
{
    HANDLE file = CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, NULL);
    CloseHandle(file);
}

void report(DWORD state)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(handle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void *, void *)
{
    if (code == SERVICE_CONTROL_STOP)
    {
        report(SERVICE_STOP_PENDING);
        SetEvent(stopped);
    }
    return NO_ERROR;
}

void WINAPI service_main(DWORD, wchar_t **)
{
    handle = RegisterServiceCtrlHandlerExW(L"SNMP", control, NULL);
    if (!handle)
        return;
    note("start\n");
    report(SERVICE_RUNNING);
    WaitForSingleObject(stopped, INFINITE);
    note("stop\n");
    report(SERVICE_STOPPED);
}

}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return 2;
    log_path = argv[1];
    stopped = CreateEventW(NULL, TRUE, FALSE, NULL);
    wchar_t name[] = L"SNMP";
    const SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {NULL, NULL}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
