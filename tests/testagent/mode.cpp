#include "mode.h"

#include <windows.h>

#include <cstring>

int mode_among(const char *const names[], int first, int last)
{
    char name[32];
    DWORD n = GetEnvironmentVariableA("HALVERN_TESTAGENT_MODE", name, sizeof(name));
    for (int m = first; n && n < sizeof(name) && m <= last; m++)
        if (!strcmp(name, names[m]))
            return m;
    return -1;
}
