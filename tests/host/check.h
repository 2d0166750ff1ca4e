/*
 * The host's unit tests: each case a function, registered by TEST; a check
 * that fails says where and what, and the case goes on. Built with the
 * host's own compiler, as a Winelib program, so that the code under test is
 * the code that ships.
 */
#ifndef HALVERN_TESTS_HOST_CHECK_H
#define HALVERN_TESTS_HOST_CHECK_H

#include <string>

struct TestCase
{
    const char *name;
    void (*run)();
    TestCase *next;
};

struct TestRegistration
{
    TestRegistration(TestCase &test);
};

/* Records a failed check; false, so that a case can return on it. */
bool check_failed(const char *file, int line, const std::string &what);

inline std::string shown(const std::string &s) { return '"' + s + '"'; }
inline std::string shown(const char *s) { return shown(std::string(s)); }
inline std::string shown(bool b) { return b ? "true" : "false"; }
template <typename T> std::string shown(const T &n) { return std::to_string(n); }

template <typename A, typename B>
bool check_equal(const A &a, const B &b, const char *text, const char *file, int line)
{
    return a == b || check_failed(file, line, std::string(text) + ": " + shown(a) + " != " + shown(b));
}

#define TEST(name)                                                          \
    static void name();                                                     \
    static TestCase name##_case = { #name, name, nullptr };                 \
    static TestRegistration name##_registration(name##_case);               \
    static void name()

#define CHECK(condition) \
    ((condition) || check_failed(__FILE__, __LINE__, "CHECK(" #condition ")"))
#define CHECK_EQ(a, b) check_equal((a), (b), #a " == " #b, __FILE__, __LINE__)

#endif
