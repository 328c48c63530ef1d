#include "kitharbor/kelmcore/Base.h"
#include "kitharbor/kelmcore/Memory.h"
#include "kitharbor/kelmcore/SystemError.h"
#include "kitharbor/kelmcore/Values.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

namespace {

using namespace kelmcore;

// The class name and message of the exception the call throws.
std::string Thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const base::KCException& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "nothing";
}

TEST(KelmcoreThrowers, EachThrowsItsClassWithTheFormattedMessage) {
    base::PoolScope pool;
    IKCType* name = data::Literal("pipe");
    struct Case {
        std::function<void()> call;
        const char* expected;
    } cases[] = {
        {[] { base::ThrowException("Unexpected answer %d of %s", 7, "Copy"); },
         "kelmcore::base::KCException: Unexpected answer 7 of Copy"},
        {[] { base::ThrowIllegalArgument("length < 0"); }, "kelmcore::base::KCIllegalArgument: length < 0"},
        {[&] { base::ThrowIllegalState("%@ closed", name); }, "kelmcore::base::KCIllegalState: pipe closed"},
        {[] { base::ThrowOutOfRange("Index out of bounds %d  [%d:%d]", 9, 0, 4); },
         "kelmcore::base::KCOutOfRange: Index out of bounds 9  [0:4]"},
        {[] { base::ThrowUnsupportedOperation("%S() not supported", u"Read"); },
         "kelmcore::base::KCUnsupportedOperation: Read() not supported"},
        {[] { base::ThrowEndOfFile("<End Of File>"); }, "kelmcore::io::KCEndOfFile: <End Of File>"},
        {[&] { base::ThrowTimeOut("%& timed out", name); },
         "kelmcore::io::KCTimeOut: kelmcore::impl::KCLiteral timed out"},
        {[] { base::ThrowException("100%%"); }, "kelmcore::base::KCException: 100%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Thrown(c.call), c.expected);
}

TEST(KelmcoreThrowers, BadFormatsAreRefusedWithoutLosingTheFailure) {
    // A format the engine cannot read is itself an illegal argument; a null one a null pointer.
    EXPECT_EQ(Thrown([] { base::ThrowIllegalState("%y"); }).rfind("kelmcore::base::KCIllegalArgument", 0), 0u);
    EXPECT_THROW(base::ThrowException(nullptr), base::KCNullPtr);
}

TEST(KelmcoreThrowers, SystemErrorsTakeAFormat) {
    std::string out = Thrown([] { system::ThrowWin32ErrorFormat(2, "CreateFile('%S') failed", u"a%b"); });
    EXPECT_EQ(out, "kelmcore::io::KCFileNotFound: CreateFile('a%b') failed <2: The system cannot find the file "
                   "specified.>");
    out = Thrown([] { system::ThrowPosixError(EEXIST, "mkdir('%s') failed", "x"); });
    EXPECT_EQ(out, "kelmcore::io::KCFileExists: mkdir('x') failed <17: File exists>");
    // The ready-made text is taken as it is, '%' and all.
    out = Thrown([] { system::ThrowPosixError(EACCES, std::string("open('50%d') failed")); });
    EXPECT_EQ(out, "kelmcore::system::KCAccessDenied: open('50%d') failed <13: Permission denied>");
    out = Thrown([] { system::ThrowWin32Error("ReadFile", 2); });
    EXPECT_EQ(out, "kelmcore::io::KCFileNotFound: ReadFile() failed <2: The system cannot find the file "
                   "specified.>");
}

TEST(KelmcoreObjects, NewObjectAndObjectMemory) {
    void* memory = base::NewObject(0);
    EXPECT_NE(memory, nullptr);
    std::free(memory);
    EXPECT_EQ(Thrown([] { base::NewObject(SIZE_MAX); }), "kelmcore::base::KCOutOfMemory: Out of memory");

    // An object made with new starts counted once and goes with its last release.
    struct Counted final : IKCType {
        explicit Counted(bool* gone) : gone_(gone) {}
        ~Counted() override { *gone_ = true; }
        const char* ClassName() const override { return "Counted"; }
        bool* gone_;
    };
    bool gone = false;
    auto* object = new Counted(&gone);
    EXPECT_EQ(object->RetainCount(), 1);
    Retain(object);
    Release(object);
    EXPECT_FALSE(gone);
    Release(object);
    EXPECT_TRUE(gone);
}

}  // namespace
