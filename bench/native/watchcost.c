/*
 * The supervisor's cost of watching a worker's memory: one look is the
 * open, read and close of /proc/PID/statm and its two numbers read, as
 * host/supervisor/worker_process.cpp does it, at each tick (20 a second)
 * for each worker. Five rounds of 20 000 looks at a sleeping child; the
 * median and quartiles of the rounds' cost a look, and what that makes
 * a second for one worker.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { ROUNDS = 5, LOOKS = 20000, TICKS_A_SECOND = 20 };

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static unsigned long long look(const char *path)
{
    char text[128];
    unsigned long long size = 0, resident = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = 0;
    return sscanf(text, "%llu %llu", &size, &resident) == 2 ? resident : 0;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(void)
{
    pid_t child = fork();
    if (child == 0)
    {
        pause();
        _exit(0);
    }
    if (child < 0)
        return 1;
    char path[32];
    snprintf(path, sizeof(path), "/proc/%d/statm", (int)child);
    double us[ROUNDS];
    unsigned long long pages = 0;
    for (int r = 0; r < ROUNDS; r++)
    {
        double start = now();
        for (int i = 0; i < LOOKS; i++)
            pages += look(path);
        us[r] = (now() - start) * 1e6 / LOOKS;
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    qsort(us, ROUNDS, sizeof(us[0]), by_value);
    printf("memory watch: %.2f us a look (quartiles %.2f-%.2f), %.0f us a second a worker at %d looks"
           " a second (%llu pages seen)\n",
           us[ROUNDS / 2], us[1], us[ROUNDS - 2], us[ROUNDS / 2] * TICKS_A_SECOND, TICKS_A_SECOND,
           pages / (ROUNDS * (unsigned long long)LOOKS));
    return 0;
}
