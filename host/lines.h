/* Bounded line input straight from a Win32 handle: stdin, whatever it is. */
#ifndef HALVERN_HOST_LINES_H
#define HALVERN_HOST_LINES_H

#include <windows.h>

#include <string>

class LineReader
{
public:
    /* The longest line kept; longer ones are read to their end and flagged. */
    static const size_t max_line = 16384;

    explicit LineReader(HANDLE input) : input_(input) {}
    /* The next line without its LF (or CR LF); false at end of input. */
    bool next(std::string &line, bool &overlong);

private:
    bool fill();

    HANDLE input_;
    char buffer_[65536];
    size_t start_ = 0, end_ = 0;
};

/* Writes all of it, or gives up when the reader has gone. */
bool write_all(HANDLE output, const std::string &text);

#endif
