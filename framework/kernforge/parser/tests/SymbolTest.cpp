/*
 * Checks the small records around a parsed symbol: messages with their location, metadata entries
 * that wrap a parameter, and TVariable with its type, constant value, metadata and array
 * followers. The main concern is what a copy or clone shares with its source and what it owns.
 * Parameters stay shared through pointers, whereas names, types and constant arrays become
 * separate.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/kernforge/parser/SourceLocation.h"
#include "framework/kernforge/parser/Symbol.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge {
namespace {

// Packs a string id and a line into the 64-bit location that symbols carry.
uint64_t at(int32_t id, int32_t line) { return toLocation64(TSourceLoc{id, line}); }

// The constructor takes the id before the line, and the printed form keeps that order,
// "(id:line)". No line break is added at the end.
TEST(ErrorWarningInfo, FieldsAndPrintedForm) {
    const ErrorWarningInfo w(3, 12, "careful", kInfoWarning);
    EXPECT_EQ(w.line, 12);
    EXPECT_EQ(w.id, 3);
    std::ostringstream s;
    s << w << '|' << ErrorWarningInfo(0, 1, "bad", kInfoError);
    EXPECT_EQ(s.str(), "(3:12) WARNING: careful|(0:1) ERROR: bad");
}

TEST(ParserMetadataEntry, CopiesShareTheParameterAndNamesCompareExactly) {
    const auto p = Tidewire::Parameter<int>::create(1, "Name");
    const ParserMetadataEntry a(p);
    const ParserMetadataEntry b = a;
    // Set through one copy and read through the other: both entries point at the same parameter
    // object.
    std::static_pointer_cast<Tidewire::Parameter<int>>(b.parameter())->setValue(7);
    EXPECT_EQ(std::static_pointer_cast<Tidewire::Parameter<int>>(a.parameter())->value(), 7);
    EXPECT_TRUE(a.isEqualByName("Name"));
    EXPECT_FALSE(a.isEqualByName("name"));
    EXPECT_FALSE(a.isEqualByName("Name2"));
    EXPECT_FALSE(a.isEqualByName("Nam"));
    EXPECT_FALSE(ParserMetadataEntry().isEqualByName(""));

    NameMetadata n("k", {a});
    NameMetadata copy = n;
    // The name belongs to the copy alone, while the copied entry still leads to the same
    // parameter.
    copy.name() = "other";
    EXPECT_EQ(n.name(), "k");
    ASSERT_EQ(copy.metadata().size(), 1u);
    EXPECT_EQ(copy.metadata()[0].parameter(), p);
}

TEST(TVariable, DumpNamesTheBasicTypeOnly) {
    TType t(EbtFloat, EvqGlobalParameter, 4);
    t.setArraySize(3);
    const auto v = TVariable::create("weights", t, at(0, 7));
    std::ostringstream s;
    v->dump(s);
    EXPECT_EQ(s.str(), "weights: global parameter float[0] (7)\n");

    std::ostringstream plain;
    TVariable::create("x", TType(EbtInt), at(2, 40))->dump(plain);
    EXPECT_EQ(plain.str(), "x: local int (40)\n");
    EXPECT_TRUE(v->isVariable());
    EXPECT_FALSE(v->isFunction());
    EXPECT_EQ(v->getName(), "weights");
}

TEST(TVariable, CloneCopiesMembersButNotTheArrayFollowers) {
    TType info(EbtFloat);
    TType t(EbtFloat, EvqConst, 1);
    t.setArrayInformationType(&info);
    const auto v = TVariable::create("c", t, at(1, 5));
    // The type holds a plain pointer to info, so info has to outlive every use of it through v.
    EXPECT_EQ(v->getType().getArrayInformationType(), &info);  // create copies the type as is
    v->setUniqueId(9);
    const auto follower = ParseTreeSymbol::create(9, "c", t);
    v->addArrayFollower(follower);
    v->addArrayFollower(follower);  // once only
    EXPECT_EQ(v->arrayFollowers().size(), 1u);
    const auto p = Tidewire::Parameter<int>::create(3, "m");
    v->appendMetadata({ParserMetadataEntry(p)});

    const auto c = std::dynamic_pointer_cast<TVariable>(v->clone());
    ASSERT_TRUE(c);
    EXPECT_NE(c, v);
    EXPECT_EQ(c->getName(), "c");
    EXPECT_EQ(c->getUniqueId(), 9);
    EXPECT_EQ(c->location(), v->location());
    EXPECT_EQ(c->getType(), v->getType());
    EXPECT_EQ(c->getType().getQualifier(), EvqConst);
    // The clone does not take over the pointer to the array information, nor the followers, which
    // stay registered with the original alone.
    EXPECT_EQ(c->getType().getArrayInformationType(), nullptr);
    EXPECT_TRUE(c->arrayFollowers().empty());
    ASSERT_EQ(c->metadata().size(), 1u);
    EXPECT_EQ(c->metadata()[0].parameter(), p);  // entries copied, parameters shared

    // Each variable owns its type, so requalifying the clone leaves v constant.
    c->getType().changeQualifier(EvqLocal);
    EXPECT_EQ(v->getType().getQualifier(), EvqConst);
}

// The source holds 0.5, 1.5 and 2.5; the clone gets a new array of size one with just 0.5. A
// variable without a constant value yields a clone without one, rather than an empty array.
TEST(TVariable, CloneOfAConstantKeepsItsFirstComponent) {
    const auto v = TVariable::create("k", TType(EbtFloat, EvqConst, 3), 0);
    auto value = createConstUnionArray(3);
    for (int i = 0; i < 3; ++i) (*value)[std::size_t(i)].setFConst(float(i) + 0.5f);
    v->setConstantValue(value);
    const auto c = std::static_pointer_cast<TVariable>(v->clone());
    ASSERT_TRUE(c->constantValue());
    ASSERT_EQ(c->constantValue()->size(), 1u);
    EXPECT_NE(c->constantValue(), value);
    EXPECT_EQ((*c->constantValue())[0].getFConst(), 0.5f);
    EXPECT_FALSE(std::static_pointer_cast<TVariable>(TVariable::create("n", TType(EbtInt), 0)->clone())->constantValue());
}

TEST(TVariable, AppendMetadataKeepsOrder) {
    const auto v = TVariable::create("v", TType(EbtInt), 0);
    const auto a = Tidewire::Parameter<int>::create(1, "a");
    const auto b = Tidewire::Parameter<int>::create(2, "b");
    v->appendMetadata({ParserMetadataEntry(a)});
    // Appending does not filter duplicates: "a" ends up both first and last.
    v->appendMetadata({ParserMetadataEntry(b), ParserMetadataEntry(a)});
    const auto m = v->metadata();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_TRUE(m[0].isEqualByName("a"));
    EXPECT_TRUE(m[1].isEqualByName("b"));
    EXPECT_TRUE(m[2].isEqualByName("a"));
}

}  // namespace
}  // namespace Qor::Kernforge
