/*
 * Checks how error numbers turn into exceptions: which class is thrown, which domain and code it
 * carries, and how the message is put together. Caught runs a throwing call and flattens the
 * result into one string, so the mappings can be written as tables. Win32 codes and Linux errno
 * values are tested as separate domains, followed by the translation from the second to the first.
 */
#include "kitharbor/kelmcore/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <typeinfo>

namespace {

using namespace kelmcore;

// Throws and answers the class name, domain and code of what was caught.
template <class F>
std::string Caught(F throwing, std::string* message = nullptr) {
    // The message is stored only when one of the two handlers runs. If nothing is thrown, *message
    // keeps its earlier text, which matters to callers that reuse one string.
    try {
        throwing();
    } catch (const system::KCSysError& e) {
        if (message)
            *message = e.Message();
        return std::string(e.ClassName()) + " " + e.Domain() + " " + std::to_string(e.Code());
    } catch (const base::KCException& e) {
        if (message)
            *message = e.Message();
        // Exceptions caught here yield the class name alone, which is why the expected text for
        // 10060 has no domain or code.
        return e.ClassName();
    }
    return "nothing";
}

TEST(KelmcoreSystemErrors, Win32CodesMapOntoTheirExceptionClasses) {
    // Several codes share a class, yet the exception keeps the number it was thrown with: 2, 3 and
    // 53 are all KCFileNotFound, each with its own code.
    struct Case {
        int32_t code;
        const char* expected;
    } cases[] = {
        {2, "kelmcore::io::KCFileNotFound Win32 2"},   {3, "kelmcore::io::KCFileNotFound Win32 3"},
        {15, "kelmcore::io::KCFileNotFound Win32 15"}, {18, "kelmcore::io::KCFileNotFound Win32 18"},
        {53, "kelmcore::io::KCFileNotFound Win32 53"}, {67, "kelmcore::io::KCFileNotFound Win32 67"},
        {161, "kelmcore::io::KCFileNotFound Win32 161"},
        {206, "kelmcore::io::KCFileNotFound Win32 206"},
        {5, "kelmcore::system::KCAccessDenied Win32 5"},
        {80, "kelmcore::io::KCFileExists Win32 80"},   {183, "kelmcore::io::KCFileExists Win32 183"},
        {112, "kelmcore::io::KCDiskFull Win32 112"},
        {231, "kelmcore::system::KCSysError Win32 231"},
        {10060, "kelmcore::io::KCTimeOut"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Caught([&] { system::ThrowWin32Error("CreateFile", c.code); }), c.expected) << c.code;
}

TEST(KelmcoreSystemErrors, MessagesCarryTheCodeAndTheSystemText) {
    std::string message;
    // ThrowWin32Error takes a bare function name and adds "() failed" itself; the other two
    // throwers are given the finished sentence.
    Caught([] { system::ThrowWin32Error("CloseHandle", 5); }, &message);
    EXPECT_EQ(message, "CloseHandle() failed <5: Access is denied.>");
    // A code without a known text still gives a complete message, with N/A in place of the text.
    Caught([] { system::ThrowWin32ErrorFormat(4242, "CreateFile('x') failed"); }, &message);
    EXPECT_EQ(message, "CreateFile('x') failed <4242: N/A>");
    Caught([] { system::ThrowPosixError(ENOENT, "open('x') failed"); }, &message);
    EXPECT_EQ(message, "open('x') failed <2: No such file or directory>");
    Caught([] { system::ThrowPosixError(100000, "odd"); }, &message);
    EXPECT_EQ(message, "odd <100000: N/A>");
    // Zero, though it means no error in errno, still throws and is shown as N/A, not as a success
    // text.
    Caught([] { system::ThrowPosixError(0, "zero"); }, &message);
    EXPECT_EQ(message, "zero <0: N/A>");
}

TEST(KelmcoreSystemErrors, PosixNumbersMapOntoTheirExceptionClasses) {
    struct Case {
        int error;
        const char* expected;
    } cases[] = {
        {ENOENT, "kelmcore::io::KCFileNotFound Posix 2"},
        {ENOTDIR, "kelmcore::io::KCFileNotFound Posix 20"},
        {EACCES, "kelmcore::system::KCAccessDenied Posix 13"},
        {EEXIST, "kelmcore::io::KCFileExists Posix 17"},
        {ENOSPC, "kelmcore::io::KCDiskFull Posix 28"},
        {EINVAL, "kelmcore::system::KCSysError Posix 22"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Caught([&] { system::ThrowPosixError(c.error, "x"); }), c.expected) << c.error;
}

TEST(KelmcoreSystemErrors, LinuxErrorNumbersBecomeTheSystemCodesOfTheSameKind) {
    // The translation isn't reversible: EACCES and EPERM both become 5. ENOENT and ENOTDIR stay
    // apart as 2 and 3.
    struct Case {
        int error;
        int32_t code;
    } cases[] = {{ENOENT, 2},   {ENOTDIR, 3},      {EACCES, 5},   {EPERM, 5},
                 {EEXIST, 183}, {ENOSPC, 112},     {ENOMEM, 8},   {ETIMEDOUT, 10060},
                 {EBUSY, 231},  {ENAMETOOLONG, 206}, {EINVAL, 87}, {ENOTSUP, 31}};
    for (const Case& c : cases)
        EXPECT_EQ(system::Win32CodeOfErrno(c.error), c.code) << c.error;
    // Every mapped code has a text of its own.
    for (const Case& c : cases)
        EXPECT_NE(system::SystemErrorText(c.code), "N/A") << c.code;
}

}  // namespace
