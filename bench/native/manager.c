/*
 * The benchmarks' manager: GetNext requests of many bindings, or a walk with
 * GetBulk, to snmpd over UDP, every answer checked. It writes and reads the
 * messages itself (SNMPv2c, community "public"), so that it costs far less
 * than what it measures. Built with the rest (bench/native/).
 *
 *   manager ADDRESS OID BINDINGS REQUESTS ANSWER TYPE VALUE START
 *   manager --walk ADDRESS OID OBJECTS REPETITIONS
 *
 * ADDRESS is IPV4:PORT. Each binding asks for OID and must come back as
 * ANSWER with TYPE (i for INTEGER, t for TimeTicks) and VALUE (- for any).
 * The requests start at START, in seconds of CLOCK_MONOTONIC, so that
 * managers started apart run together. A walk asks for REPETITIONS names a
 * request and must find OID.1 = 1 to OID.OBJECTS = OBJECTS under OID, and
 * nothing else. The manager prints when its first request went and its last
 * answer came, on the same clock, and the CPU time it used in between.
 */
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { GETNEXT = 0xa1, RESPONSE = 0xa2, GETBULK = 0xa5, INTEGER = 0x02, OCTETS = 0x04,
       NUL = 0x05, OID = 0x06, SEQUENCE = 0x30, TIMETICKS = 0x43, MESSAGE_SIZE = 65507 };

/* A name's encoding, the bytes of its sub-identifiers. */
struct name
{
    unsigned char bytes[256];
    size_t length;
};

/* What is left to read of an element's content. */
struct reader
{
    const unsigned char *at, *end;
};

static double seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double cpu_seconds(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

static void wait_until(double at)
{
    struct timespec t = { (time_t)at, (long)((at - (double)(time_t)at) * 1e9) };
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL))
        ;
}

static size_t put_subid(unsigned char *out, unsigned long value)
{
    unsigned char bytes[10];
    size_t n = 0;
    do
        bytes[n++] = (unsigned char)(value & 0x7f);
    while (value >>= 7);
    for (size_t i = 0; i < n; i++)
        out[i] = (unsigned char)(bytes[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    return n;
}

/* ".1.3.6..." to its encoding; 0 if it is not a name of two or more arcs. */
static int read_name(const char *text, struct name *name)
{
    unsigned long arcs[128];
    size_t count = 0;
    char *end;
    while (*text == '.' && count < 128)
    {
        arcs[count++] = strtoul(text + 1, &end, 10);
        if (end == text + 1)
            return 0;
        text = end;
    }
    if (*text || count < 2 || arcs[0] > 2 || arcs[1] > 39)
        return 0;
    name->length = put_subid(name->bytes, arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < count; i++)
        name->length += put_subid(name->bytes + name->length, arcs[i]);
    return 1;
}

/* tag, length and content at out; the bytes written. */
static size_t put(unsigned char *out, int tag, const void *content, size_t length)
{
    size_t n = 0;
    out[n++] = (unsigned char)tag;
    if (length >= 0x100)
        out[n++] = 0x82, out[n++] = (unsigned char)(length >> 8);
    else if (length >= 0x80)
        out[n++] = 0x81;
    out[n++] = (unsigned char)length;
    if (length)
        memcpy(out + n, content, length);
    return n + length;
}

static size_t put_integer(unsigned char *out, long value)
{
    unsigned char bytes[4] = { (unsigned char)(value >> 24), (unsigned char)(value >> 16),
                               (unsigned char)(value >> 8), (unsigned char)value };
    return put(out, INTEGER, bytes, 4);
}

/* A request of PDU type with count bindings of name, at out: its length. */
static size_t request(unsigned char *out, int type, long id, long repetitions,
                      const struct name *name, long count)
{
    static unsigned char list[MESSAGE_SIZE], pdu[MESSAGE_SIZE], message[MESSAGE_SIZE];
    unsigned char binding[300];
    size_t n = put(binding, OID, name->bytes, name->length);
    n += put(binding + n, NUL, NULL, 0);
    size_t one = put(list, SEQUENCE, binding, n);
    for (long i = 1; i < count; i++)
        memcpy(list + one * (size_t)i, list, one);
    size_t length = put_integer(pdu, id);
    length += put_integer(pdu + length, 0);
    length += put_integer(pdu + length, repetitions);
    length += put(pdu + length, SEQUENCE, list, one * (size_t)count);
    size_t m = put_integer(message, 1);
    m += put(message + m, OCTETS, "public", 6);
    m += put(message + m, type, pdu, length);
    return put(out, SEQUENCE, message, m);
}

/* The next element, of the tag given, its content into inner; 0 if it is not there. */
static int element(struct reader *r, int tag, struct reader *inner)
{
    if (r->end - r->at < 2 || r->at[0] != tag)
        return 0;
    const unsigned char *p = r->at + 1;
    size_t length = *p++;
    if (length & 0x80)
    {
        size_t bytes = length & 0x7f;
        if (bytes > 3 || (size_t)(r->end - p) < bytes)
            return 0;
        for (length = 0; bytes--;)
            length = length << 8 | *p++;
    }
    if ((size_t)(r->end - p) < length)
        return 0;
    inner->at = p;
    inner->end = p + length;
    r->at = p + length;
    return 1;
}

static int number(struct reader *r, int tag, long *value)
{
    struct reader c;
    if (!element(r, tag, &c) || c.at == c.end || c.end - c.at > 5)
        return 0;
    unsigned long v = tag == INTEGER && (*c.at & 0x80) ? ~0ul : 0;
    while (c.at < c.end)
        v = v << 8 | *c.at++;
    *value = (long)v;
    return 1;
}

/* The bindings of the answer to request id, with no error; 0 for anything else. */
static int answer_list(const unsigned char *message, size_t length, long id, struct reader *list)
{
    struct reader all = { message, message + length }, m, community, pdu;
    long version, got, status, index;
    return element(&all, SEQUENCE, &m) && number(&m, INTEGER, &version) && version == 1
           && element(&m, OCTETS, &community) && element(&m, RESPONSE, &pdu)
           && number(&pdu, INTEGER, &got) && got == id && number(&pdu, INTEGER, &status)
           && !status && number(&pdu, INTEGER, &index) && element(&pdu, SEQUENCE, list);
}

/* Sends a request and reads its answer's bindings into list; 0 if none came in 5 s. */
static int exchange(int s, const unsigned char *out, size_t length, long id, struct reader *list)
{
    static unsigned char in[MESSAGE_SIZE];
    if (send(s, out, length, 0) != (ssize_t)length)
        return 0;
    ssize_t got = recv(s, in, sizeof(in), 0);
    return got > 0 && answer_list(in, (size_t)got, id, list);
}

static int binding_right(struct reader *vb, const struct name *answer, int type, const char *value)
{
    struct reader name;
    long got;
    return element(vb, OID, &name) && (size_t)(name.end - name.at) == answer->length
           && !memcmp(name.at, answer->bytes, answer->length) && number(vb, type, &got)
           && (!strcmp(value, "-") || got == strtol(value, NULL, 10));
}

static int get_next(int s, char **argv)
{
    static unsigned char out[MESSAGE_SIZE];
    struct name name, answer;
    if (!read_name(argv[2], &name) || !read_name(argv[5], &answer))
        return 2;
    long bindings = atol(argv[3]), requests = atol(argv[4]);
    int type = argv[6][0] == 't' ? TIMETICKS : INTEGER;
    for (long r = 1; r <= requests; r++)
    {
        struct reader list, vb;
        if (!exchange(s, out, request(out, GETNEXT, r, 0, &name, bindings), r, &list))
        {
            fprintf(stderr, "manager: request %ld to %s failed\n", r, argv[1]);
            return 1;
        }
        long right = 0;
        while (element(&list, SEQUENCE, &vb))
            right += binding_right(&vb, &answer, type, argv[7]);
        if (right != bindings || list.at != list.end)
        {
            fprintf(stderr, "manager: request %ld to %s: %ld of %ld answers right\n", r,
                    argv[1], right, bindings);
            return 1;
        }
    }
    return 0;
}

/* The object a name names under root, one arc below it; 0 past root, -1 deeper. */
static long object_of(const struct reader *name, const struct name *root)
{
    size_t length = (size_t)(name->end - name->at);
    if (length <= root->length || memcmp(name->at, root->bytes, root->length))
        return 0;
    unsigned long value = 0;
    for (const unsigned char *p = name->at + root->length; p < name->end; p++)
    {
        value = value << 7 | (*p & 0x7f);
        if (!(*p & 0x80) && p + 1 != name->end)
            return -1;
    }
    return (long)value;
}

/* Reads a walk's answer: 1 to go on, 0 past the walked name, -1 wrong. */
static int walked(struct reader *list, const struct name *root, struct name *next, long *found)
{
    struct reader vb, name;
    long object, value;
    while (element(list, SEQUENCE, &vb))
    {
        if (!element(&vb, OID, &name) || (size_t)(name.end - name.at) > sizeof(next->bytes))
            return -1;
        if (!(object = object_of(&name, root)))
            return 0;
        if (object != ++*found || !number(&vb, INTEGER, &value) || value != object)
            return -1;
        next->length = (size_t)(name.end - name.at);
        memcpy(next->bytes, name.at, next->length);
    }
    return list->at == list->end ? 1 : -1;
}

static int walk(int s, char **argv)
{
    static unsigned char out[MESSAGE_SIZE];
    struct name root, next;
    if (!read_name(argv[3], &root))
        return 2;
    long objects = atol(argv[4]), repetitions = atol(argv[5]), found = 0;
    int going = 1;
    next = root;
    for (long id = 1; going == 1; id++)
    {
        struct reader list;
        if (!exchange(s, out, request(out, GETBULK, id, repetitions, &next, 1), id, &list))
        {
            fprintf(stderr, "manager: request %ld to %s failed\n", id, argv[2]);
            return 1;
        }
        going = walked(&list, &root, &next, &found);
    }
    if (going < 0 || found != objects)
    {
        fprintf(stderr, "manager: walking %s: %ld objects right, of %ld\n", argv[2],
                found - (going < 0), objects);
        return 1;
    }
    return 0;
}

static int open_socket(const char *address)
{
    char host[64];
    const char *colon = strrchr(address, ':');
    struct sockaddr_in to = { .sin_family = AF_INET };
    if (!colon || (size_t)(colon - address) >= sizeof(host))
        return -1;
    memcpy(host, address, (size_t)(colon - address));
    host[colon - address] = 0;
    to.sin_port = htons((unsigned short)atoi(colon + 1));
    if (inet_pton(AF_INET, host, &to.sin_addr) != 1)
        return -1;
    struct timeval wait = { 5, 0 };
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s >= 0 && (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait))
                   || connect(s, (struct sockaddr *)&to, sizeof(to))))
    {
        close(s);
        return -1;
    }
    return s;
}

int main(int argc, char **argv)
{
    int walking = argc == 6 && !strcmp(argv[1], "--walk");
    if (argc != 9 && !walking)
    {
        fprintf(stderr, "usage: manager ADDRESS OID BINDINGS REQUESTS ANSWER TYPE VALUE START\n"
                        "       manager --walk ADDRESS OID OBJECTS REPETITIONS\n");
        return 2;
    }
    int s = open_socket(argv[walking ? 2 : 1]);
    if (s < 0)
    {
        fprintf(stderr, "manager: no socket to %s\n", argv[walking ? 2 : 1]);
        return 1;
    }
    if (!walking)
        wait_until(atof(argv[8]));
    double start = seconds(), cpu = cpu_seconds();
    int status = walking ? walk(s, argv) : get_next(s, argv);
    if (status == 2)
        fprintf(stderr, "manager: a name that cannot be read\n");
    if (!status)
        printf("%.6f %.6f %.6f\n", start, seconds(), cpu_seconds() - cpu);
    close(s);
    return status;
}
