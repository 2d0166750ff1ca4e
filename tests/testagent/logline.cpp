#include "logline.h"

#include <windows.h>

void append_log_line(const char *text, size_t length)
{
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("HALVERN_TESTAGENT_LOG", path, sizeof(path));
    if (!n || n >= sizeof(path))
        return;
    /* Agents in workers of their own share the log: each line is written under
     * a lock, since Wine's FILE_APPEND_DATA alone lets two processes' lines
     * overwrite each other. */
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED whole = OVERLAPPED();
    DWORD written;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
    {
        SetFilePointer(file, 0, NULL, FILE_END);
        WriteFile(file, text, static_cast<DWORD>(length), &written, NULL);
        WriteFile(file, "\n", 1, &written, NULL);
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    }
    CloseHandle(file);
}
