/*
 * The benchmarks' manager, on net-snmp's library: GetNext requests of many
 * bindings through snmpd, every answer checked. Built by scripts/bench.sh.
 *
 *   manager ADDRESS OID BINDINGS REQUESTS ANSWER TYPE VALUE START
 *
 * Each binding asks for OID and must come back as ANSWER with TYPE (i for
 * INTEGER, t for TimeTicks) and VALUE (- for any). The requests start at
 * START, in seconds of CLOCK_MONOTONIC, so that managers started apart run
 * together; the manager prints when its first request went and its last
 * answer came, on the same clock, and the CPU time it used in between.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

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

static int answer_right(const netsnmp_variable_list *vb, const oid *answer, size_t length,
                        u_char type, const char *value)
{
    return !snmp_oid_compare(vb->name, vb->name_length, answer, length) && vb->type == type
           && (!strcmp(value, "-") || *vb->val.integer == strtol(value, NULL, 10));
}

int main(int argc, char **argv)
{
    oid name[MAX_OID_LEN], answer[MAX_OID_LEN];
    size_t name_length = MAX_OID_LEN, answer_length = MAX_OID_LEN;
    netsnmp_session config;
    init_snmp("bench-manager");
    if (argc != 9 || !read_objid(argv[2], name, &name_length)
        || !read_objid(argv[5], answer, &answer_length))
    {
        fprintf(stderr, "usage: manager ADDRESS OID BINDINGS REQUESTS ANSWER TYPE VALUE START\n");
        return 2;
    }
    long bindings = atol(argv[3]), requests = atol(argv[4]);
    u_char type = argv[6][0] == 't' ? ASN_TIMETICKS : ASN_INTEGER;

    snmp_sess_init(&config);
    config.peername = argv[1];
    config.version = SNMP_VERSION_2c;
    config.community = (u_char *)"public";
    config.community_len = strlen("public");
    config.timeout = 5000000;
    config.retries = 0;
    void *handle = snmp_sess_open(&config);
    if (!handle)
    {
        snmp_perror("manager");
        return 1;
    }

    wait_until(atof(argv[8]));
    double start = seconds(), cpu = cpu_seconds();
    for (long r = 0; r < requests; r++)
    {
        netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETNEXT), *response = NULL;
        for (long b = 0; b < bindings; b++)
            snmp_add_null_var(pdu, name, name_length);
        if (snmp_sess_synch_response(handle, pdu, &response) != STAT_SUCCESS || !response
            || response->errstat != SNMP_ERR_NOERROR)
        {
            fprintf(stderr, "manager: request %ld to %s failed\n", r, argv[1]);
            return 1;
        }
        long right = 0;
        for (netsnmp_variable_list *vb = response->variables; vb; vb = vb->next_variable)
            right += answer_right(vb, answer, answer_length, type, argv[7]);
        snmp_free_pdu(response);
        if (right != bindings)
        {
            fprintf(stderr, "manager: request %ld to %s: %ld of %ld answers right\n", r,
                    argv[1], right, bindings);
            return 1;
        }
    }
    double end = seconds();
    printf("%.6f %.6f %.6f\n", start, end, cpu_seconds() - cpu);
    snmp_sess_close(handle);
    return 0;
}
