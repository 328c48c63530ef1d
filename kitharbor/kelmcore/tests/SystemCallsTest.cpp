/*
 * Runs the win32-named calls against the real process and file system and compares most failures
 * as one rendered string. Failure turns a thrown exception into class, code and message, so a
 * single comparison checks all three, while Wide supplies the UTF-16 arguments and expectations.
 * Several tests change state that the whole process shares, such as the current folder, TMPDIR or
 * the library folder, and put it back for the tests that run after them.
 */
#include "kitharbor/kelmcore/SystemCalls.h"
#include "kitharbor/kelmcore/SystemError.h"

#include "platform/loader/SearchOrder.h"
#include "platform/loader/tests/ProbeLibrary.h"
#include "platform/testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace kelmcore;

// Widens char by char without decoding, so it is right for ASCII alone: a two-byte UTF-8 letter
// would come out as two wrong code units. Folder and user names passed through here have to be
// ASCII.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// "<class> <code>: <message>" of the system error the call throws.
std::string Failure(const std::function<void()>& call) {
    // Handlers are tried in order, so the one that can print a code has to stand ahead of the more
    // general one.
    try {
        call();
    } catch (const system::KCSysError& e) {
        return std::string(e.ClassName()) + " " + std::to_string(e.Code()) + ": " + e.Message();
    } catch (const base::KCException& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    // A call that unexpectedly succeeds shows up as a text mismatch, with no separate check
    // needed.
    return "nothing";
}

const std::string kNotFound = "<2: The system cannot find the file specified.>";

TEST(KelmcoreSystemCalls, FilesOpenReadWriteAndReportTheirFailures) {
    std::string missing = (suite::test::testFolder() / "missing.txt").string();
    EXPECT_EQ(Failure([&] { win32::CreateFile(Wide(missing), O_RDONLY); }),
              "kelmcore::io::KCFileNotFound 2: CreateFile('" + missing + "') failed " + kNotFound);

    std::u16string file = Wide((suite::test::testFolder() / "data.bin").string());
    // O_EXCL makes the first create succeed only if the file is new, and makes the same call
    // further down fail because it then exists.
    int fd = win32::CreateFile(file, O_RDWR | O_CREAT | O_EXCL, 0600);
    // The flags above don't ask for close-on-exec; the call has to add it by itself.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(win32::WriteFile(fd, "hello", 5), 5u);
    // Reads and writes share one file offset. Without the rewind the read would start behind
    // "hello" and get 0 bytes.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    // Zero-filled and larger than the text: the 5 bytes read are followed by NULs, so the buffer
    // can be compared as a C string.
    char buffer[8] = {};
    // Asking for 8 bytes and getting 5 is a normal short read, not an error.
    EXPECT_EQ(win32::ReadFile(fd, buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer), "hello");
    win32::CloseHandle(fd);
    // Only the first 33 characters are compared, up to the first letter of the message, which
    // leaves out the path and the system text.
    EXPECT_EQ(Failure([&] { win32::CreateFile(file, O_RDWR | O_CREAT | O_EXCL); }).substr(0, 33),
              "kelmcore::io::KCFileExists 183: C");

    // The number in fd is stale here: it was closed above, and the failed exclusive create opened
    // nothing that could have taken it over.
    EXPECT_EQ(Failure([&] { win32::ReadFile(fd, buffer, sizeof buffer); }),
              "kelmcore::system::KCSysError 6: ReadFile() failed <6: The handle is invalid.>");
    EXPECT_EQ(Failure([&] { win32::CloseHandle(fd); }),
              "kelmcore::system::KCSysError 6: CloseHandle() failed <6: The handle is invalid.>");
    EXPECT_THROW(win32::ReadFile(0, nullptr, 4), base::KCNullPtr);
}

// Writing to a stream whose other end is closed raises SIGPIPE by default, which would end the
// whole test process. Getting as far as the comparison shows that the condition came back as an
// error, code 109.
TEST(KelmcoreSystemCalls, WritingToAPipeWithoutReaderFailsInsteadOfSignalling) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ::close(ends[1]);
    EXPECT_EQ(Failure([&] { win32::WriteFile(ends[0], "x", 1); }),
              "kelmcore::system::KCSysError 109: WriteFile() failed <109: The pipe has been ended.>");
    ::close(ends[0]);
}

TEST(KelmcoreSystemCalls, CurrentAndTemporaryFolders) {
    std::u16string before = win32::GetCurrentDirectory();
    // The system reports the current folder with symbolic links resolved, so the expected path
    // must be canonical too.
    std::filesystem::path folder = std::filesystem::canonical(suite::test::testFolder());
    win32::SetCurrentDirectory(Wide(folder.string()));
    EXPECT_EQ(win32::GetCurrentDirectory(), Wide(folder.string()));
    win32::SetCurrentDirectory(before);

    std::string missing = (folder / "nowhere").string();
    EXPECT_EQ(Failure([&] { win32::SetCurrentDirectory(Wide(missing)); }),
              "kelmcore::io::KCFileNotFound 2: SetCurrentDirectory('" + missing + "') failed " + kNotFound);

    const char* saved = std::getenv("TMPDIR");
    // A later setenv may invalidate the pointer from getenv, so the text is copied first. The
    // pointer itself then serves only to tell an unset variable from an empty one.
    std::string keep = saved != nullptr ? saved : "";
    // An absolute folder gets a closing slash if it lacks one; a relative or unset value falls
    // back to /tmp/.
    struct Case {
        const char* tmpdir;
        const char* expected;
    } cases[] = {{"/var/tmp", "/var/tmp/"}, {"/x/y/", "/x/y/"}, {"relative", "/tmp/"}, {nullptr, "/tmp/"}};
    for (const Case& c : cases) {
        if (c.tmpdir != nullptr)
            ::setenv("TMPDIR", c.tmpdir, 1);
        else
            ::unsetenv("TMPDIR");
        EXPECT_EQ(win32::GetTempPath(), Wide(c.expected)) << (c.tmpdir ? c.tmpdir : "unset");
    }
    if (saved != nullptr)
        ::setenv("TMPDIR", keep.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(KelmcoreSystemCalls, LibrariesLoadByAbsolutePathOrNameOnly) {
    void* libm = win32::LoadLibraryEx(u"libm.so.6", 0);
    auto cosine = reinterpret_cast<double (*)(double)>(win32::GetProcAddress(libm, "cos"));
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(Failure([&] { win32::GetProcAddress(libm, "no_such_symbol"); }),
              "kelmcore::system::KCSysError 127: GetProcAddress('no_such_symbol') failed <127: The specified "
              "procedure could not be found.>");
    // A path with a slash that isn't absolute is neither of the two accepted forms, and is refused
    // as a bad parameter (87), not as a missing module (126).
    EXPECT_EQ(Failure([] { win32::LoadLibraryEx(u"./libm.so.6", 8); }),
              "kelmcore::system::KCSysError 87: LoadLibraryEx('./libm.so.6', 8) failed <87: The parameter is "
              "incorrect.>");
    // Flags appear in the message in hexadecimal without a prefix: 0x800 reads as 800.
    EXPECT_EQ(Failure([] { win32::LoadLibraryEx(u"/no/such/lib.so", 0x800); }),
              "kelmcore::system::KCSysError 126: LoadLibraryEx('/no/such/lib.so', 800) failed <126: The "
              "specified module could not be found.>");
}

// A bare library name is looked for by the process's library search order, the one that
// pathguard narrows: a library folder set is searched (the system loader alone would not), and
// once the current folder is taken out, a library planted there is not loaded.
TEST(KelmcoreSystemCalls, ABareLibraryNameFollowsTheProcessLibrarySearch) {
    namespace loader = platform::loader;
    const auto here = std::filesystem::current_path();
    const auto inFolder = loader::test::plantProbe(LOADER_PROBE_LIBRARY, here / "libraries", "libkelmprobe.so");
    const auto planted = loader::test::plantProbe(LOADER_PROBE_LIBRARY, here, "libplanted.so");
    // A destructor does the reset, so it happens even when a load below throws out of the test.
    struct Restore {
        ~Restore() { loader::resetLibraryFolder(); }
    } restore;
    loader::setLibraryFolder(here / "libraries");
    EXPECT_EQ(loader::test::probeFile(win32::LoadLibraryEx(u"libkelmprobe.so", 0)), inFolder.string());
    loader::setLibraryFolder("");
    EXPECT_EQ(Failure([] { win32::LoadLibraryEx(u"libplanted.so", 0); }),
              "kelmcore::system::KCSysError 126: LoadLibraryEx('libplanted.so', 0) failed <126: The specified "
              "module could not be found.>");
    // The same file loads once the default search is back, which shows that the failure above came
    // from the search order and not from the library.
    loader::resetLibraryFolder();
    EXPECT_EQ(loader::test::probeFile(win32::LoadLibraryEx(u"libplanted.so", 0)), planted.string());
}

TEST(KelmcoreSystemCalls, EnvironmentVariablesAndProcessFacts) {
    win32::SetEnvironmentVariable(u"KELMCORE_TEST_VALUE", u"gr\u00FC\u00DF \u20AC");
    EXPECT_EQ(win32::GetEnvironmentVariable(u"KELMCORE_TEST_VALUE"), u"gr\u00FC\u00DF \u20AC");
    // Setting empty text keeps the variable, with an empty value. Only after unsetenv does reading
    // it fail with 203.
    win32::SetEnvironmentVariable(u"KELMCORE_TEST_VALUE", u"");
    EXPECT_EQ(win32::GetEnvironmentVariable(u"KELMCORE_TEST_VALUE"), u"");
    ::unsetenv("KELMCORE_TEST_VALUE");
    EXPECT_EQ(Failure([] { win32::GetEnvironmentVariable(u"KELMCORE_TEST_VALUE"); }),
              "kelmcore::system::KCSysError 203: GetEnvironmentVariable('KELMCORE_TEST_VALUE') failed <203: The "
              "system could not find the environment option that was entered.>");
    EXPECT_EQ(Failure([] { win32::SetEnvironmentVariable(u"A=B", u"c"); }),
              "kelmcore::system::KCSysError 87: SetEnvironmentVariable('A=B', 'c') failed <87: The parameter is "
              "incorrect.>");
    // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
    // end after "a". The compared prefix of 31 characters stops right behind the code.
    EXPECT_EQ(Failure([] { win32::SetEnvironmentVariable(u"KELMCORE_TEST_VALUE", std::u16string(u"a\0b", 3)); })
                  .substr(0, 31),
              "kelmcore::system::KCSysError 87");

    passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(win32::GetUserName(), Wide(user->pw_name));
    EXPECT_EQ(win32::GetModuleFileName(), Wide(std::filesystem::canonical("/proc/self/exe").string()));
}

}  // namespace
