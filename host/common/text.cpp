/*
 * Converts text between UTF-8 and UTF-16, and words Win32 error and exception codes. Both
 * conversions call the system twice, first for the size and then to fill a buffer of that size,
 * with the terminating NUL counted. error_text passes the system's message through utf8_of before
 * it adds the number.
 */
#include "common/text.h"

#include <cstdio>

std::string utf8_of(const WCHAR *text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    // 1 is the NUL alone and 0 a failure: both give an empty string.
    if (n <= 1)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, NULL, NULL);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::vector<WCHAR> wide_of(const std::string &text)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, NULL, 0);
    // One zero rather than an empty vector, so that data() still points to a terminated string.
    if (n <= 0)
        return std::vector<WCHAR>(1, 0);
    std::vector<WCHAR> out(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, out.data(), n);
    return out;
}

std::string error_text(DWORD code, const std::string &subject)
{
    WCHAR message[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                             code, 0, message, ARRAYSIZE(message), NULL);
    while (n && (message[n - 1] == '\r' || message[n - 1] == '\n' || message[n - 1] == ' '))
        n--;
    // n is at most 511, so the NUL fits; where the system has no message n is 0, and the number
    // alone is returned.
    message[n] = 0;
    char number[32];
    snprintf(number, sizeof(number), "error %lu", static_cast<unsigned long>(code));
    std::string text = utf8_of(message);
    /* Inserts are not filled in ("Bad EXE format for %1."): the first names the subject. */
    for (size_t at = 0; (at = text.find("%1", at)) != std::string::npos; at += subject.size())
        text.replace(at, 2, subject);
    return n ? text + " (" + number + ")" : std::string(number);
}

std::string hex_of(DWORD code)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(code));
    return text;
}

std::string fault_text(DWORD code, bool unreadable)
{
    return unreadable ? "handed back a pointer that cannot be read (exception " + hex_of(code) + ")"
                      : "raised exception " + hex_of(code);
}
