// Identifiers and scopes: text with and without scope, equality and order, the object-graph
// form, the construction checks, and the names and versions a scope hands out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/qorir/Identifier.h"
#include "framework/kernforge/qorir/Scope.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/utils/SerializationContext.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::textOf;

// Goes through the checked construction, so a bad version or an empty name throws here. Version -1
// stands for no version.
Identifier id(const char* scope, const char* name, int32_t version) {
    return IRTestAccess::identifier(scope, name, version);
}

std::string written(const Identifier& i, const std::shared_ptr<SerializationContext>& context) {
    std::ostringstream os;
    i.serialize(os, context);
    return os.str();
}

TEST(Identifier, TextWithAndWithoutScope) {
    auto plain = SerializationContext::create();
    auto scoped = SerializationContext::create();
    // Flag 4 makes serialization write the scope. A context without it gives x-2 where this one
    // gives evaluatePixel::x-2, and a null context also gives the full form.
    scoped->setFlag(4, true);
    struct Case {
        Identifier i;
        const char* full;
        const char* inModule;
        bool versioned;
    };
    // The text is the scope and "::" unless the scope is empty, then the name, then a dash and the
    // version unless that is -1. The default identifier has an empty name and version 0, hence
    // "-0".
    const std::vector<Case> cases = {
        {id("evaluatePixel", "x", 2), "evaluatePixel::x-2", "x-2", true},
        {id("m", "dst", -1), "m::dst", "dst", false},
        {id("f", "t%A", 0), "f::t%A-0", "t%A-0", true},
        {id("", "y", -1), "y", "y", false},
        {id("", "y", 7), "y-7", "y-7", true},
        {IRTestAccess::defaultIdentifier(), "-0", "-0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(c.i.fullName(), c.full);
        EXPECT_EQ(textOf(c.i), c.full);
        EXPECT_EQ(written(c.i, nullptr), c.full);
        EXPECT_EQ(written(c.i, plain), c.inModule);
        EXPECT_EQ(written(c.i, scoped), c.full);
        EXPECT_EQ(c.i.isVersioned(), c.versioned);
    }
}

TEST(Identifier, ConstructionChecksVersionBeforeName) {
    // Both the name and the version are bad here, and the version is the one reported.
    EXPECT_EQ(failureOf([] { id("s", "", -2); }), "version_ >= -1");
    EXPECT_EQ(failureOf([] { id("s", "x", -2); }), "version_ >= -1");
    EXPECT_EQ(failureOf([] { id("s", "", -1); }), "!name.empty()");
}

TEST(Identifier, EqualityAndOrder) {
    // Name and version of a are the greater ones (z over a, 5 over -1), so only the scope can make
    // a the smaller.
    const Identifier a = id("a", "z", 5), b = id("b", "a", -1);
    EXPECT_FALSE(id("f", "x", 1) == id("g", "x", 1)) << "scopes differ";
    EXPECT_TRUE(id("f", "x", 1) == id("f", "x", 1));
    EXPECT_FALSE(id("f", "x", -1) == id("f", "x", 0));
    EXPECT_FALSE(id("f", "x", 1) == id("f", "y", 1));
    // The smaller scope orders first whatever the names and versions.
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(id("f", "x", -1) < id("f", "x", 0));
    // The name decides before the version does: 9 against -1 would order these two the other way
    // round.
    EXPECT_TRUE(id("f", "x", 9) < id("f", "xa", -1)) << "a prefix orders first";
    EXPECT_FALSE(id("f", "x", 1) < id("f", "x", 1));
    Identifier copy = a;
    EXPECT_TRUE(copy == a);
    // The two differ in scope, name and version, so the assignment has to replace all three parts.
    copy = b;
    EXPECT_TRUE(copy == b);
}

TEST(Identifier, ObjectGraphFormLeavesOutTheScope) {
    // Each call uses a fresh writer and finalizes it before reading the bytes, so two results
    // differ only through the identifiers.
    auto bytesOf = [](const Identifier& i) {
        ObjectGraphWriter writer;
        i.persistValueObjectToObjectGraphWriter(writer);
        writer.finalize();
        return writer.bytes();
    };
    EXPECT_EQ(bytesOf(id("f", "x", 3)), bytesOf(id("g", "x", 3)));
    EXPECT_NE(bytesOf(id("f", "x", 3)), bytesOf(id("f", "x", 4)));
    EXPECT_NE(bytesOf(id("f", "x", 3)), bytesOf(id("f", "y", 3)));
}

TEST(Scope, UniqueNamesCountInLetters) {
    Scope scope("f");
    std::vector<std::string> names;
    // Thirteen rounds carry the suffix past its first letter. It is a decimal count with A to J as
    // digits: 9 gives J, 10 gives BA (1 then 0) and 12 gives BC.
    for (int i = 0; i < 13; ++i) {
        const Identifier t = scope.generateIdentifier("t", false, true);
        EXPECT_EQ(t.scopeName(), "f");
        EXPECT_EQ(t.version(), -1);
        names.emplace_back(t.name());
    }
    EXPECT_EQ(names[0], "t%A");
    EXPECT_EQ(names[1], "t%B");
    EXPECT_EQ(names[9], "t%J");
    EXPECT_EQ(names[10], "t%BA");
    EXPECT_EQ(names[12], "t%BC");
    // Another root counts on its own.
    EXPECT_EQ(scope.generateIdentifier("u", false, true).name(), "u%A");
}

TEST(Scope, VersionsPerName) {
    Scope scope("f");
    EXPECT_EQ(scope.generateIdentifier("x", true, false).version(), 0);
    EXPECT_EQ(scope.generateIdentifier("x", true, false).version(), 1);
    // An unversioned request gets -1 and uses up no number, so the next versioned x is 2.
    EXPECT_EQ(scope.generateIdentifier("x", false, false).version(), -1);
    EXPECT_EQ(scope.generateIdentifier("x", true, false).version(), 2);
    EXPECT_EQ(scope.generateIdentifier("y", true, false).version(), 0);

    // With both flags set, the unique name t%A also gets a version entry starting at 0. Asking for
    // t%A by name therefore goes on with 1.
    const Identifier fresh = scope.generateIdentifier("t", true, true);
    EXPECT_EQ(fresh.name(), "t%A");
    EXPECT_EQ(fresh.version(), 0);
    EXPECT_EQ(scope.generateIdentifier("t%A", true, false).version(), 1);

    // A root first used only for unique names has no version entry of its own.
    scope.generateIdentifier("w", false, true);
    EXPECT_EQ(failureOf([&] { scope.generateIdentifier("w", true, false); }), "location != topVersion_.end()");

    // Clearing drops both counters: x had reached 2 and t had used A, and both start afresh.
    scope.clear();
    EXPECT_EQ(scope.generateIdentifier("x", true, false).version(), 0);
    EXPECT_EQ(scope.generateIdentifier("t", false, true).name(), "t%A");
}

TEST(Scope, NamedScopesNeedAName) {
    EXPECT_EQ(failureOf([] { Scope s(""); }), "Utils::isGoodName(scopeName)");
    // The default constructor takes no name and so passes no name check. Its identifiers print
    // without "::".
    Scope unnamed;
    const Identifier i = unnamed.generateIdentifier("x", false, false);
    EXPECT_EQ(i.scopeName(), "");
    EXPECT_EQ(i.fullName(), "x");
}

}  // namespace
}  // namespace Qor::Kernforge::ir
