// The library's own messages: the warning of an object auto-released without a pool, the
// logged text of an exception, bad casts, and the fatal errors that end the process.
#include "kitharbor/kelmcore/Base.h"
#include "kitharbor/kelmcore/Log.h"
#include "kitharbor/kelmcore/Values.h"
#include "kitharbor/kelmcore/tests/ChildProcess.h"

#include "platform/testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <regex>
#include <stdexcept>
#include <thread>

namespace {

using namespace kelmcore;

// What the body writes to standard error, run in a child process.
template <class F>
std::string StandardErrorOf(F body) {
    std::filesystem::path file = suite::test::testFolder() / "stderr.txt";
    // The callback's return value is the status checked below: 0 when the body ran to its end, 2
    // when the redirection failed. Running in a child keeps the changed descriptor, and a body
    // that ends its process, away from the test runner.
    int status = kelmcore::test::InChild([&] {
        // O_TRUNC matters when one test calls this twice: the second call of the exception test
        // expects an empty text, not the first call's output.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0)
            return 2;
        body();
        return 0;
    });
    EXPECT_EQ(status, 0);
    return suite::test::readFile(file);
}

// The pattern for the warning, 0x[0-9a-f]+, relies on "%p" giving lower-case digits after "0x". A
// 64-bit address needs at most 2 + 16 digits + the closing zero = 19 of the 32 bytes.
std::string Hex(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

TEST(KelmcoreMessages, AutoReleaseWithoutAPoolWarnsAndLeaks) {
    std::string text = StandardErrorOf([] {
        std::thread([] {  // a new thread has no pool
            data::MutableList* list = data::NewMutableList();
            IKCType* same = AutoRelease(list);
            // An expectation that failed here would be recorded only in the child, so a wrong
            // pointer or count ends the child with 3, which the status check in StandardErrorOf
            // reports.
            if (same != list || list->RetainCount() != 1)
                std::_Exit(3);
            util::LogText(util::kError, "address " + Hex(list));  // tells the test the address
        }).join();
    });
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match,
                                  std::regex(" : ERROR \\*\\*\\* IKCAutoReleasePool: Object (0x[0-9a-f]+) of class "
                                             "kelmcore::data::MutableList autoreleased with no pool in place - "
                                             "just leaking\r\n")))
        << text;
    // match[1] is the address in the warning. Finding it again in the line the body logged itself
    // proves that the warning names this very object.
    EXPECT_NE(text.find(" : ERROR address " + match[1].str() + "\r\n"), std::string::npos) << text;
}

TEST(KelmcoreMessages, ExceptionLogShowsClassMessageAndNumberedTrace) {
    base::KCIllegalState e("Channel Closed");
    // With an empty trace the loop below would add no line, and the numbering would go untested.
    ASSERT_FALSE(e.Trace().empty());
    std::string text = StandardErrorOf([&] { e.Log(util::kError); });
    std::string expected = "kelmcore::base::KCIllegalState: Channel Closed\r\nTrace: ";
    for (size_t i = 0; i < e.Trace().size(); ++i) {
        char line[64];
        // Numbers start at 1 and are padded to four columns, so the first line begins with three
        // spaces, "   1 0x...".
        std::snprintf(line, sizeof line, "%4d %p\r\n", int(i + 1), e.Trace()[i]);
        expected += line;
    }
    EXPECT_NE(text.find(" : ERROR " + expected + "\r\n"), std::string::npos) << text;
    // Below the log's level nothing is written.
    EXPECT_EQ(StandardErrorOf([&] { e.Log(util::kDebug); }), "");
}

TEST(KelmcoreMessages, DefaultDescriptionAndBadCastNameTheClass) {
    base::PoolScope pool;
    data::MutableMap* map = data::MutableMapOf();
    std::string prefix = "<kelmcore::data::MutableMap " + Hex(map) + ">";
    // Only the start is compared, because the map's count and pairs follow the closing bracket.
    EXPECT_EQ(DescribeToString(map).substr(0, prefix.size()), prefix);
    // The message names the object's concrete class, such as KCLiteral for what Literal returns,
    // beside the wanted name exactly as passed in.
    struct Case {
        IKCType* object;
        const char* wanted;
        const char* message;
    } cases[] = {
        {data::MapOf(nullptr), "kelmcore::data::IKCList", "Cannot cast <kelmcore::data::Map> to <kelmcore::data::IKCList>"},
        {data::Literal("x"), "kelmcore::data::IKCNumber",
         "Cannot cast <kelmcore::impl::KCLiteral> to <kelmcore::data::IKCNumber>"},
    };
    for (const Case& c : cases) {
        try {
            base::ThrowBadCast(c.object, c.wanted);
        } catch (const base::KCBadCast& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(KelmcoreMessagesDeathTest, FatalErrorsNameThePlaceAndWhatWasCaught) {
    // In this style each death test starts the test program anew to run its statement, instead of
    // only forking a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The engine writes each line feed as a carriage return and a line feed; '.' takes either.
    EXPECT_DEATH(base::FatalError("kelmcore::impl::KCLiteralCache::Add", "Literal Cache overrun!"),
                 "FATAL Fatal error in kelmcore::impl::KCLiteralCache::Add.. - Literal Cache overrun!");
    EXPECT_DEATH(
        {
            try {
                throw base::KCIllegalArgument("size < 0");
            } catch (...) {
                // The function gets no exception as an argument, so it has to be called inside the
                // handler, while the exception is still the current one.
                base::FatalErrorOfCaught("kelmcore::IKCType::Release");
            }
        },
        "Fatal error in kelmcore::IKCType::Release..kelmcore::base::KCIllegalArgument: size < 0..Trace:    1 0x");
    // For a standard exception the type name and what() are joined by " - ", where the library's
    // own exceptions use ": " and add a trace.
    EXPECT_DEATH(
        {
            try {
                throw std::runtime_error("disk on fire");
            } catch (...) {
                base::FatalErrorOfCaught("kelmcore::IKCType::AutoRelease");
            }
        },
        "Fatal error in kelmcore::IKCType::AutoRelease..std::runtime_error - disk on fire");
    // An int has neither a message nor a trace, so the line ends right after the place.
    EXPECT_DEATH(
        {
            try {
                throw 42;
            } catch (...) {
                base::FatalErrorOfCaught("kelmcore::thread::IKCMonitor::Enter");
            }
        },
        "Fatal error in kelmcore::thread::IKCMonitor::Enter\r\n");
}

}  // namespace
