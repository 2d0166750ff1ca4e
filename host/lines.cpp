/*
 * Cuts the bytes read from a handle into lines and writes text out whole. The reader shares one
 * buffer between calls: start_ and end_ bound the bytes not yet used, and fill may run only when
 * they meet, since it overwrites the rest.
 */
#include "lines.h"

#include <cstring>

bool LineReader::fill()
{
    DWORD got = 0;
    if (!ReadFile(input_, buffer_, sizeof(buffer_), &got, NULL) || !got)
        return false;
    start_ = 0;
    end_ = got;
    return true;
}

bool LineReader::next(std::string &line, bool &overlong)
{
    line.clear();
    overlong = false;
    for (;;)
    {
        if (start_ == end_ && !fill())
            return false;   /* a partial last line is no request */
        const char *begin = buffer_ + start_;
        const char *lf = static_cast<const char *>(memchr(begin, '\n', end_ - start_));
        size_t take = lf ? static_cast<size_t>(lf - begin) : end_ - start_;
        if (line.size() + take > max_line)
            overlong = true;
        else
            line.append(begin, take);
        start_ += take + (lf ? 1 : 0);
        if (!lf)
            continue;
        // Pieces short enough to fit are still appended after a longer one was dropped, so what is
        // left here is no true line.
        if (overlong)
            line.clear();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }
}

bool write_all(HANDLE output, const std::string &text)
{
    const char *at = text.data();
    size_t left = text.size();
    while (left)
    {
        DWORD wrote = 0;
        if (!WriteFile(output, at, static_cast<DWORD>(left), &wrote, NULL) || !wrote)
            return false;
        at += wrote;
        left -= wrote;
    }
    return true;
}
