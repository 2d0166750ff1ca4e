/*
 * Counts the calls of glibc's malloc, calloc and realloc that a process
 * makes, for the benchmark's count run (bench/through_snmpd.py). Preloaded
 * (LD_PRELOAD) with HALVERN_MALLOC_COUNTS naming a folder, it keeps the
 * count in a file there named for the process's pid, mapped shared, so
 * that the harness reads it before and after what it measures, with no
 * signal and no stop. Each call costs one atomic add before glibc's own.
 * Built with the rest (bench/native/).
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);

/* Where the calls are counted until the file is mapped, and in a forked child. */
static unsigned long long unmapped;
static unsigned long long *calls = &unmapped;

void *malloc(size_t size)
{
    __atomic_add_fetch(calls, 1, __ATOMIC_RELAXED);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    __atomic_add_fetch(calls, 1, __ATOMIC_RELAXED);
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size)
{
    __atomic_add_fetch(calls, 1, __ATOMIC_RELAXED);
    return __libc_realloc(block, size);
}

/* The file is the parent's: a child counts apart until it execs. */
static void in_child(void)
{
    calls = &unmapped;
}

__attribute__((constructor)) static void map_count(void)
{
    const char *folder = getenv("HALVERN_MALLOC_COUNTS");
    char name[4096];
    if (!folder || snprintf(name, sizeof(name), "%s/%d", folder, (int)getpid()) >= (int)sizeof(name))
        return;
    int fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    void *view = ftruncate(fd, sizeof(*calls)) ? MAP_FAILED
                 : mmap(NULL, sizeof(*calls), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED)
        return;
    calls = view;
    pthread_atfork(NULL, NULL, in_child);
}
