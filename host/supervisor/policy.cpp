#include "supervisor/policy.h"

/* The back-off is 8 s at most: the fifth failure within the window disables. */
const Limits limits = {
    50,       /* tick */
    1000,     /* first_back_off */
    5,        /* most_failures */
    600000,   /* failure_window: 10 minutes */
    5000,     /* deaf_after */
    30000,    /* spawn_retry */
    20000,    /* start_quiet */
    5000,     /* late_after */
    86400000, /* longest_disable: a day */
    500,      /* backstop */
};

size_t count_failure(std::deque<DWORD> &failures, DWORD now, const Limits &l)
{
    failures.push_back(now);
    while (now - failures.front() > l.failure_window)
        failures.pop_front();
    return failures.size();
}

DWORD back_off(size_t count, const Limits &l)
{
    return l.first_back_off << (count > 1 ? count - 1 : 0);
}

bool stopped_serving(Entry serving, DWORD quiet, const Limits &l)
{
    return serving == IDLE && quiet > l.deaf_after;
}

DWORD disabled_for(unsigned times, const Limits &l)
{
    DWORD span = l.failure_window;
    for (unsigned t = 1; t < times && span < l.longest_disable; t++)
        span *= 2;
    return span < l.longest_disable ? span : l.longest_disable;
}
