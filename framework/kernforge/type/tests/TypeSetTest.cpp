// Type sets: structural membership, insertion order, union and text form.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "framework/kernforge/type/ArrayType.h"
#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/TypeSet.h"
#include "framework/kernforge/utils/SerializationContext.h"

namespace Qor::Kernforge {
namespace {

std::shared_ptr<Type> atomic(AtomicType::PrimitiveType k) { return AtomicType::create(k); }

std::string text(const TypeSet& s) {
    std::ostringstream os;
    s.serialize(os, SerializationContext::create());
    return os.str();
}

// Inserts in the order of the list, which is the order the text form shows, and makes a new object
// for each kind.
TypeSet setOf(std::initializer_list<AtomicType::PrimitiveType> kinds) {
    TypeSet s;
    for (auto k : kinds) s.insert(atomic(k));
    return s;
}

// The second Float is a different object but equal to the first, so the size stays 1. For arrays
// the comparison reaches into the element type and the dimension, so [4 x int] and [5 x float] are
// both absent.
TEST(TypeSet, MembershipIsByEqualityNotByObject) {
    TypeSet s(atomic(AtomicType::Float));
    s.insert(atomic(AtomicType::Float));
    EXPECT_EQ(s.size(), 1u);
    EXPECT_TRUE(s.contains(atomic(AtomicType::Float)));
    EXPECT_FALSE(s.contains(atomic(AtomicType::Int)));
    EXPECT_FALSE(TypeSet().contains(atomic(AtomicType::Float)));

    TypeSet arrays(ArrayType::create(atomic(AtomicType::Float), 4));
    EXPECT_TRUE(arrays.contains(ArrayType::create(atomic(AtomicType::Float), 4)));
    EXPECT_FALSE(arrays.contains(ArrayType::create(atomic(AtomicType::Int), 4)));
    EXPECT_FALSE(arrays.contains(ArrayType::create(atomic(AtomicType::Float), 5)));
}

TEST(TypeSet, TextForm) {
    EXPECT_EQ(text(TypeSet()), "{}");
    EXPECT_EQ(text(setOf({AtomicType::Float})), "{float}");
    EXPECT_EQ(text(setOf({AtomicType::Float, AtomicType::Int})), "{float, int}");
}

// The first set keeps its sequence and the second adds only what is missing, at the end. {int,
// bool} joined with {float, int} gives int, bool, float: the repeated int is dropped.
TEST(TypeSet, UnionKeepsTheFirstSetsOrder) {
    const TypeSet fi = setOf({AtomicType::Float, AtomicType::Int});
    const TypeSet ib = setOf({AtomicType::Int, AtomicType::Bool});
    EXPECT_EQ(text(typeSetUnion(fi, ib)), "{float, int, bool}");
    EXPECT_EQ(text(typeSetUnion(ib, fi)), "{int, bool, float}");
    // Chained unions, as the pattern tables build them.
    const TypeSet so = setOf({AtomicType::SampleOption});
    EXPECT_EQ(text(typeSetUnion(typeSetUnion(fi, ib), so)), "{float, int, bool, _sample_option}");
    // The operands are unchanged.
    EXPECT_EQ(text(fi), "{float, int}");
}

// Source and target are the same set here. Each member is already present, so nothing is added.
TEST(TypeSet, InsertSetIntoItselfChangesNothing) {
    TypeSet s = setOf({AtomicType::Float, AtomicType::Int});
    s.insertSet(s);
    EXPECT_EQ(text(s), "{float, int}");
}

// The copy has its own list of the same pointers: adding int to b leaves a at one member, while
// members()[0] is one object in both. Assignment then replaces a's list with b's.
TEST(TypeSet, CopiesShareMembersButNotTheSequence) {
    TypeSet a = setOf({AtomicType::Float});
    TypeSet b(a);
    b.insert(atomic(AtomicType::Int));
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.members()[0], a.members()[0]);
    a = b;
    EXPECT_EQ(text(a), "{float, int}");
}

}  // namespace
}  // namespace Qor::Kernforge
