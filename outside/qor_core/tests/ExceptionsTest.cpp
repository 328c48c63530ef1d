#include "outside/qor_core/Exceptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "outside/qor_core/Memory.h"

using namespace Qor;

namespace {

int checkRange(std::size_t i, std::size_t n) {
    QOR_RANGE_CHECK(i < n);
    return 0;
}

void enforcePointer(const int* ptr) { QOR_ENFORCE_NOT_NULL(ptr); }

void enforce(bool ok) { QOR_ENFORCE(ok == true); }

void assertExpression(int ret) { QOR_ASSERT(ret != 0); }

template <typename F>
std::string textOf(F f) {
    try {
        f();
    } catch (const InternalException& e) {
        return e.text();
    }
    return "<no exception>";
}

}  // namespace

TEST(Exceptions, LocatedExceptionsCarryFileLineAndText) {
    InternalException e("unit/File.cpp", 123, "x > 0");
    EXPECT_EQ(e.file(), "unit/File.cpp");
    EXPECT_EQ(e.line(), 123);
    EXPECT_EQ(e.text(), "x > 0");
    const std::string what = e.what();
    EXPECT_NE(what.find("unit/File.cpp"), std::string::npos);
    EXPECT_NE(what.find("123"), std::string::npos);
    EXPECT_NE(what.find("x > 0"), std::string::npos);
    std::ostringstream os;
    os << e;
    EXPECT_EQ(os.str(), what);
}

TEST(Exceptions, CheckMacrosRaiseTheirTextsWithTheCallersPlace) {
    EXPECT_EQ(textOf([] { checkRange(3, 3); }), "Range error: i < n");
    EXPECT_EQ(textOf([] { checkRange(2, 3); }), "<no exception>");
    EXPECT_EQ(textOf([] { enforcePointer(nullptr); }), "Enforce ptr != NULL");
    EXPECT_EQ(textOf([] { enforce(false); }), "Enforce ok == true");
    EXPECT_EQ(textOf([] { assertExpression(0); }), "ret != 0");
    try {
        QOR_CHECK(false, "a message");
    } catch (const InternalException& e) {
        EXPECT_NE(e.file().find("ExceptionsTest.cpp"), std::string::npos);
        EXPECT_GT(e.line(), 0);
        EXPECT_EQ(e.text(), "a message");
    }
}

TEST(Exceptions, CloneAndRaiseKeepTheDynamicType) {
    const std::size_t before = Memory::liveBlocks(kMemoryTypeObject);
    const ParameterException original("f", 1, "bad value");
    ExceptionBase* copy = original.clone();
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), before + 1);
    EXPECT_STREQ(copy->what(), original.what());
    EXPECT_THROW(copy->raise(), ParameterException);
    QorDeleter()(copy);
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), before);

    struct Case {
        const ExceptionBase* e;
        const char* expectedKind;
    };
    const LogicalException logical("f", 2, "state");
    const ResourceException resource("f", 3, "gone");
    const InternalException internal("f", 4, "x");
    for (const Case& c : {Case{&logical, "LogicalException"}, Case{&resource, "ResourceException"},
                          Case{&internal, "InternalException"}}) {
        EXPECT_NE(std::string(c.e->what()).find(c.expectedKind), std::string::npos);
        try {
            c.e->raise();
        } catch (const ExceptionBase& caught) {
            EXPECT_STREQ(caught.what(), c.e->what());
            EXPECT_EQ(typeid(caught), typeid(*c.e));
        }
    }
}

namespace {
// A kind of another library that overrides only what it must.
class OtherKind : public ExceptionBase {
public:
    OtherKind() : ExceptionBase("other kind") {}
    OtherKind* clone() const override { return new (kMemoryTypeObject, __FILE__, __LINE__) OtherKind(*this); }
};
}  // namespace

TEST(Exceptions, KindWithoutItsOwnRaiseIsThrownShared) {
    const std::size_t before = Memory::liveBlocks(kMemoryTypeObject);
    try {
        OtherKind().raise();
    } catch (const SharedException& e) {
        EXPECT_STREQ(e.what(), "other kind");
        EXPECT_NE(dynamic_cast<const OtherKind*>(e.shared().get()), nullptr);
    }
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), before);
}

TEST(Exceptions, CPURuntimeExceptionKeepsItsCondition) {
    CPURuntimeException e(CPURuntimeException::kForeignException);
    EXPECT_EQ(e.condition(), 6u);
    std::unique_ptr<CPURuntimeException, QorDeleter> copy(e.clone());
    EXPECT_EQ(copy->condition(), 6u);
    EXPECT_NE(std::string(e.what()).find("6"), std::string::npos);

    // Standing for a standard exception, it keeps that exception's text, also in its copies.
    CPURuntimeException foreign(CPURuntimeException::kForeignException, "disk full while reading tile 17");
    std::unique_ptr<CPURuntimeException, QorDeleter> foreignCopy(foreign.clone());
    EXPECT_EQ(foreignCopy->condition(), 6u);
    EXPECT_STREQ(foreignCopy->what(), "CPURuntimeException: condition 6: disk full while reading tile 17");
}

TEST(Exceptions, SharedExceptionSpeaksWithTheSharedText) {
    auto inner = std::make_shared<InternalException>("f", 5, "pSink");
    SharedException shared(inner);
    EXPECT_STREQ(shared.what(), inner->what());
    EXPECT_EQ(shared.shared().get(), inner.get());
    EXPECT_THROW(shared.raise(), SharedException);
    SharedException empty(nullptr);
    EXPECT_NE(std::string(empty.what()).size(), 0u);
}
