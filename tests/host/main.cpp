/* Runs every case, or those whose names hold the first argument; exits 1 when any check failed. */
#include "check.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

static TestCase *cases;
static const char *current;
static int failures;

TestRegistration::TestRegistration(TestCase &test)
{
    test.next = cases;
    cases = &test;
}

bool check_failed(const char *file, int line, const std::string &what)
{
    printf("%s:%d: %s: %s\n", file, line, current, what.c_str());
    failures++;
    return false;
}

extern "C" int wmain(int argc, WCHAR **argv)
{
    char filter[256] = "";
    if (argc > 1)
        WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, filter, sizeof(filter), NULL, NULL);
    int run = 0, failed = 0;
    for (TestCase *c = cases; c; c = c->next)
    {
        if (!strstr(c->name, filter))
            continue;
        int before = failures;
        current = c->name;
        c->run();
        run++;
        failed += failures != before;
        printf("%s %s\n", failures != before ? "FAILED" : "ok    ", c->name);
    }
    printf("%d passed, %d failed\n", run - failed, failed);
    return failed || !run ? 1 : 0;
}
