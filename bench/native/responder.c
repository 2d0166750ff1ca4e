/*
 * The floor of pass_persist: the object served by a minimal native responder,
 * for comparison with the host and halvern.dll. Built by scripts/bench.sh.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char region[] = ".1.3.6.1.4.1.572931";

/* Before the object: the enterprise OID itself, or an arc under 1000 beneath it. */
static int before_object(const char *oid)
{
    size_t n = strlen(region);
    if (strncmp(oid, region, n))
        return 0;
    if (!oid[n])
        return 1;
    return oid[n] == '.' && strtoul(oid + n + 1, NULL, 10) < 1000;
}

static int read_line(char *line, int size)
{
    if (!fgets(line, size, stdin))
        return 0;
    line[strcspn(line, "\n")] = 0;
    return 1;
}

int main(void)
{
    char command[256], oid[4096], value[4096];
    while (read_line(command, sizeof(command)))
    {
        if (!strcmp(command, "PING"))
            fputs("PONG\n", stdout);
        else if (!strcmp(command, "get") && read_line(oid, sizeof(oid)))
            fputs("NONE\n", stdout);
        else if (!strcmp(command, "set") && read_line(oid, sizeof(oid))
                 && read_line(value, sizeof(value)))
            fputs("not-writable\n", stdout);
        else if (!strcmp(command, "getnext") && read_line(oid, sizeof(oid)))
            fputs(before_object(oid) ? ".1.3.6.1.4.1.572931.1000\ninteger\n23\n" : "NONE\n", stdout);
        fflush(stdout);
    }
    return 0;
}
