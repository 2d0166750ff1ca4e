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

void log_line(const char *text)
{
    std::string line = text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    /* A short write is the log's loss alone: nothing is retried in a report. */
    if (write(log_fd, line.data(), line.size()) < 0)
        return;
}

void report(const std::string &what)
{
    log_line(("agenthost: " + what).c_str());
}
