#include "common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

static int log_fd = STDERR_FILENO;

bool log_to(const std::string &file)
{
    if (file.empty())
        return true;
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        report("cannot open the log " + file + ": " + strerror(errno) + "; reporting on stderr");
        return false;
    }
    log_fd = fd;
    return true;
}

static void write_line(std::string line)
{
    if (line.empty() || line.back() != '\n')
        line += '\n';
    /* A short write is the log's loss alone: nothing is retried in a report. */
    if (write(log_fd, line.data(), line.size()) < 0)
        return;
}

/* net-snmp's lines that the host words as its own; NULL: left out. */
static const struct
{
    const char *holding, *words;
} library_lines[] = {
    /* the refusal is reported on its own, with its region and agents */
    { "registering pdu failed", NULL },
    /* the log reports what goes wrong; the loss that came before is reported */
    { "AgentX subagent connected", NULL },
    { "Failed to connect to the agentx master agent",
      "cannot reach snmpd's AgentX master; it is sought again each second" },
};

void log_line(const char *text)
{
    for (const auto &l : library_lines)
        if (strstr(text, l.holding))
        {
            if (l.words)
                report(l.words);
            return;
        }
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    report("net-snmp: " + line);
}

void report(const std::string &what)
{
    write_line("agenthost: " + what);
}
