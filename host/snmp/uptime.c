/*
 * The master's sysUpTime before the session opens: an AgentX Open and
 * Close of its own (RFC 2741), whose Response carries it, so that the
 * agents' clock follows the master's from their first call.
 */
#include <net-snmp/net-snmp-config.h>

#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "snmp/bridge.h"

enum { OPEN = 1, CLOSE = 2, RESPONSE = 18, NETWORK_BYTE_ORDER = 0x10, HEADER = 20 };
/* How long the master has to answer, in seconds. */
static const int patience = 1;

static void put32(unsigned char *p, uint32_t n)
{
    p[0] = (unsigned char)(n >> 24);
    p[1] = (unsigned char)(n >> 16);
    p[2] = (unsigned char)(n >> 8);
    p[3] = (unsigned char)n;
}

static uint32_t get32(const unsigned char *p, int network)
{
    return network ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                   : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

/* A PDU's header, in network byte order. */
static void header(unsigned char *pdu, int type, uint32_t session, uint32_t packet, uint32_t length)
{
    memset(pdu, 0, HEADER);
    pdu[0] = 1;
    pdu[1] = (unsigned char)type;
    pdu[2] = NETWORK_BYTE_ORDER;
    put32(pdu + 4, session);
    put32(pdu + 12, packet);
    put32(pdu + 16, length);
}

static int send_all(int fd, const unsigned char *data, size_t length)
{
    while (length)
    {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0)
            return 0;
        data += n;
        length -= (size_t)n;
    }
    return 1;
}

static int read_all(int fd, unsigned char *data, size_t length)
{
    while (length)
    {
        ssize_t n = recv(fd, data, length, 0);
        if (n <= 0)
            return 0;
        data += n;
        length -= (size_t)n;
    }
    return 1;
}

/* The master's Response to the Open: its session and sysUpTime; 0 when there is none to read. */
static int read_response(int fd, uint32_t *session, uint32_t *ticks)
{
    unsigned char h[HEADER], body[8];
    if (!read_all(fd, h, HEADER) || h[0] != 1 || h[1] != RESPONSE)
        return 0;
    int network = (h[2] & NETWORK_BYTE_ORDER) != 0;
    uint32_t length = get32(h + 16, network);
    /* sysUpTime, error and index; the error must be none */
    if (length < sizeof(body) || !read_all(fd, body, sizeof(body)) || body[4] || body[5])
        return 0;
    *session = get32(h + 4, network);
    *ticks = get32(body, network);
    return 1;
}

/* A socket path as net-snmp names it: a path, or "unix:" and one; NULL for none. */
static const char *path_of(const char *socket)
{
    if (!socket)
        return NETSNMP_AGENTX_SOCKET;
    if (!strncmp(socket, "unix:", 5))
        socket += 5;
    return socket[0] == '/' ? socket : NULL;
}

/* An Open with no id and a description, padded to four bytes as AgentX strings are. */
static size_t open_pdu(unsigned char *pdu)
{
    static const char descr[] = "agenthost clock";
    size_t padded = (sizeof(descr) - 1 + 3) & ~(size_t)3, length = 4 + 4 + 4 + padded;
    header(pdu, OPEN, 0, 1, (uint32_t)length);
    memset(pdu + HEADER, 0, length);
    pdu[HEADER] = (unsigned char)patience;   /* the timeout; the id is the empty OID */
    put32(pdu + HEADER + 8, sizeof(descr) - 1);
    memcpy(pdu + HEADER + 12, descr, sizeof(descr) - 1);
    return HEADER + length;
}

int bridge_master_uptime(const char *socket_name, uint32_t *ticks)
{
    const char *path = path_of(socket_name);
    struct sockaddr_un address = { .sun_family = AF_UNIX };
    struct timeval wait = { patience, 0 };
    unsigned char pdu[HEADER + 32], close_pdu[HEADER + 4];
    uint32_t session = 0;
    int fd, found;
    if (!path || strlen(path) >= sizeof(address.sun_path))
        return 0;
    strcpy(address.sun_path, path);
    if ((fd = socket(AF_UNIX, SOCK_STREAM, 0)) < 0)
        return 0;
    found = !setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait))
            && !setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait))
            && !connect(fd, (const struct sockaddr *)&address, sizeof(address))
            && send_all(fd, pdu, open_pdu(pdu)) && read_response(fd, &session, ticks);
    if (found)
    {
        /* reason: shutdown */
        header(close_pdu, CLOSE, session, 2, 4);
        memset(close_pdu + HEADER, 0, 4);
        close_pdu[HEADER] = 5;
        send_all(fd, close_pdu, sizeof(close_pdu));
    }
    close(fd);
    return found;
}
