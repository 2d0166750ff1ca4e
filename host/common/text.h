/* The host keeps text as UTF-8; Win32 takes UTF-16 at its edge. */
#ifndef HALVERN_HOST_TEXT_H
#define HALVERN_HOST_TEXT_H

#include <windows.h>

#include <string>
#include <vector>

/*
 * Winelib builds with a 16-bit wchar_t, which the C and C++ libraries of the
 * build machine do not share: no wide string of theirs is used here.
 */
std::string utf8_of(const WCHAR *text);
/* NUL-terminated; empty when the text is not UTF-8. */
std::vector<WCHAR> wide_of(const std::string &text);
/* The system's own message for a Win32 error code, with the number; its
 * insert ("%1") names subject. */
std::string error_text(DWORD code, const std::string &subject = "it");
/* "0xc0000005": an exception's code, or an exit status that is one. */
std::string hex_of(DWORD code);
/* What the guard caught in an agent's call: the exception it raised, or the
 * one reading a pointer it handed back. */
std::string fault_text(DWORD code, bool unreadable);

#endif
