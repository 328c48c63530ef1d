/*
 * Pins down how TType describes, sizes, compares and copies shader types. Three small helpers
 * build plain, sampler and array types, and the tests then read them back through the getters, the
 * text forms and operator==. Much of what is checked is state that outlives a change: array sizes,
 * names, the array information pointer and a mangled name that is built once. The order of calls
 * inside a test therefore matters, since a later expectation often depends on an earlier setter or
 * on a first call to getMangledName.
 */
#include <gtest/gtest.h>

#include "framework/kernforge/common/TType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

// The array flag is passed as false, so the result is no array until setArraySize or the
// five-argument setType makes it one.
TType make(TBasicType b, int32_t size, bool matrix = false, TypeQualifier q = EvqLocal) {
    return TType(b, q, size, matrix, false);
}

TType sampler(TBasicType b, int32_t size, TypeQualifier q = EvqLocal) {
    TType t(b, q, size);
    t.setSampler(true);
    return t;
}

// Takes its type by value, so the caller's object keeps its own array state. setArraySize also
// turns the type into an array; no separate flag has to be set.
TType arrayOf(TType t, int32_t n) {
    t.setArraySize(n);
    return t;
}

struct TextCase {
    const char* what;
    TType type;
    const char* complete;
    const char* mangled;
    // Components in one element: N for a vector and N * N for a matrix, whatever the array size.
    int32_t instanceSize;
    // Instance size times the array size, or the instance size alone for a type that is no array.
    int32_t objectSize;
};

TEST(TType, CompleteStringMangledNameAndSizes) {
    // The qualifier leads the complete string except for local and member, which add nothing. In
    // the mangled name a prefix marks sampler, matrix or vector, then come a type letter, the size
    // and any array size; types without a letter leave just the size, as in "1;". For float4x4[2]
    // one instance is 4 * 4 = 16 and the object 16 * 2 = 32.
    const TextCase cases[] = {
        {"float", make(EbtFloat, 1), "float", "f1;", 1, 1},
        {"const float3", make(EbtFloat, 3, false, EvqConst), "const 3-component vector of float", "vf3;", 3, 3},
        {"float2", make(EbtFloat, 2), "2-component vector of float", "vf2;", 2, 2},
        {"bool3", make(EbtBool, 3), "3-component vector of bool", "vb3;", 3, 3},
        {"int member", make(EbtInt, 1, false, EvqMember), "int", "i1;", 1, 1},
        {"float3x3 parameter", make(EbtFloat, 3, true, EvqGlobalParameter),
         "global parameter 3X3 matrix of float", "mf3;", 9, 9},
        {"float4x4", make(EbtFloat, 4, true), "4X4 matrix of float", "mf4;", 16, 16},
        {"image2", sampler(EbtFloat, 2), "sampler of 2-component vector of float", "sf2;", 2, 2},
        {"input image4", sampler(EbtFloat, 4, EvqGlobalInputImage),
         "input image sampler of 4-component vector of float", "sf4;", 4, 4},
        {"region", make(EbtRegion, 1), "region", "r1;", 1, 1},
        {"int[5]", arrayOf(make(EbtInt, 1), 5), "array of int", "i1[5];", 1, 5},
        {"float4x4[2]", arrayOf(make(EbtFloat, 4, true), 2), "array of 4X4 matrix of float", "mf4[2];", 16, 32},
        {"void", make(EbtVoid, 1), "void", "1;", 1, 1},
        {"struct", TType(std::string("S")), "structure", "1;", 1, 1},
        {"imageRef", make(EbtImageRef, 1), "imageRef", "1;", 1, 1},
        {"sample option", make(EbtSampleOption, 1), "unknown type", "1;", 1, 1},
    };
    for (auto c : cases) {
        // Names the failing row, as the expectations below are the same for every case.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.type.getCompleteString(), c.complete);
        EXPECT_EQ(c.type.getMangledName(), c.mangled);
        EXPECT_EQ(c.type.getInstanceSize(), c.instanceSize);
        EXPECT_EQ(c.type.getObjectSize(), c.objectSize);
    }
}

TEST(TType, ConstructorsSetTheDocumentedDefaults) {
    const TType s(std::string("Light"));
    EXPECT_EQ(s.getBasicType(), EbtStruct);
    EXPECT_EQ(s.getQualifier(), EvqLocal);
    EXPECT_EQ(s.getNominalSize(), 1);
    EXPECT_EQ(s.getTypeName(), "Light");
    EXPECT_FALSE(s.isArray() || s.isMatrix() || s.isSampler());

    const TType b(EbtBool);
    EXPECT_EQ(b.getBasicType(), EbtBool);
    EXPECT_EQ(b.getNominalSize(), 1);
    EXPECT_EQ(b.getArraySize(), 0);

    TPublicType p;
    p.setBasic(EbtFloat, EvqGlobalDependent);
    p.setAggregate(3, true);
    p.setArray(true, 7);
    p.sampler = false;
    // The public type's array size arrives as the current size, 7, while the maximum array size
    // stays at 0.
    const TType fromPublic(p);
    EXPECT_EQ(fromPublic.getBasicType(), EbtFloat);
    EXPECT_EQ(fromPublic.getQualifier(), EvqGlobalDependent);
    EXPECT_TRUE(fromPublic.isMatrix());
    EXPECT_TRUE(fromPublic.isArray());
    EXPECT_EQ(fromPublic.getArraySize(), 7);
    EXPECT_EQ(fromPublic.getMaxArraySize(), 0);
}

// The object size uses the larger of array size and maximum. With two components, size 4 gives 8,
// a maximum of 6 raises it to 12, and a maximum of 2 falls back to 2 * 4 = 8.
TEST(TType, ArraySizesAndMaximum) {
    TType t = make(EbtFloat, 2);
    t.setArraySize(4);
    EXPECT_EQ(t.getObjectSize(), 8);
    t.setMaxArraySize(6);
    EXPECT_EQ(t.getObjectSize(), 12);
    t.setMaxArraySize(2);
    EXPECT_EQ(t.getObjectSize(), 8);
    t.clearArrayness();
    EXPECT_FALSE(t.isArray());
    EXPECT_EQ(t.getObjectSize(), t.getInstanceSize());

    TType m = make(EbtFloat, 3, true);
    // An array whose own size is still 0 takes its extent from the maximum alone: 3 * 3 * 4 = 36.
    m.setType(EbtFloat, 3, true, true, 0);
    m.setMaxArraySize(4);
    EXPECT_EQ(m.getObjectSize(), 36);
}

TEST(TType, SettersKeepWhatTheyDoNotName) {
    TType t = arrayOf(make(EbtFloat, 2, false, EvqGlobalParameter), 3);
    t.setTypeName("T");
    t.setFieldName("f");
    // This three-argument form leaves arrayness, array size, qualifier and names alone; the
    // five-argument form below also overwrites the array state.
    t.setType(EbtInt, 4, false);
    EXPECT_TRUE(t.isArray());
    EXPECT_EQ(t.getArraySize(), 3);
    EXPECT_EQ(t.getQualifier(), EvqGlobalParameter);
    t.setType(EbtInt, 4, false, false, 0);
    EXPECT_FALSE(t.isArray());
    t.changeQualifier(EvqConst);
    EXPECT_EQ(t.getQualifier(), EvqConst);
    EXPECT_EQ(t.getBasicType(), EbtInt);
    EXPECT_EQ(t.getNominalSize(), 4);
    EXPECT_EQ(t.getTypeName(), "T");
    EXPECT_EQ(t.getFieldName(), "f");
}

TEST(TType, FieldsAreCutToTheirWidthsAndReadSignExtended) {
    // The low eight bits of 255 are all ones, so the stored size reads back as -1.
    TType t = make(EbtFloat, 255);
    EXPECT_EQ(t.getNominalSize(), -1);
    t.setType(TBasicType(64 + 2), 2, false);  // 6 bits keep 2
    EXPECT_EQ(t.getBasicType(), EbtInt);
    t.changeQualifier(TypeQualifier(128 + 3));  // 7 bits keep 3
    EXPECT_EQ(t.getQualifier(), EvqGlobalParameter);
    EXPECT_EQ(t.getNominalSize(), 2);
}

// Basic type, size, sampler flag and, for arrays, the array size take part in equality. Qualifier,
// type name and maximum array size do not.
TEST(TType, Equality) {
    EXPECT_EQ(make(EbtFloat, 4, false, EvqConst), make(EbtFloat, 4));
    EXPECT_NE(make(EbtFloat, 3), make(EbtBool, 3));
    EXPECT_NE(arrayOf(make(EbtFloat, 1), 3), arrayOf(make(EbtFloat, 1), 4));
    EXPECT_EQ(arrayOf(make(EbtFloat, 1), 3), arrayOf(make(EbtFloat, 1), 3));

    // Stale array sizes of non-arrays do not count.
    TType a = arrayOf(make(EbtFloat, 1), 3), b = arrayOf(make(EbtFloat, 1), 5);
    a.setType(EbtFloat, 1, false, false, 3);
    b.setType(EbtFloat, 1, false, false, 5);
    EXPECT_EQ(a, b);

    TType withNames = make(EbtFloat, 2);
    withNames.setTypeName("x");
    withNames.setMaxArraySize(9);
    EXPECT_EQ(withNames, make(EbtFloat, 2));

    const TType s = sampler(EbtFloat, 3), v = make(EbtFloat, 3);
    EXPECT_NE(s, v);
    EXPECT_FALSE(s == v);
    // sameElementType is looser than ==: it overlooks the sampler flag and, in the next line, the
    // arrayness.
    EXPECT_TRUE(s.sameElementType(v));
    EXPECT_TRUE(arrayOf(make(EbtFloat, 3), 2).sameElementType(v));
}

// Copy construction and assignment carry the array information pointer along, whereas copyType and
// clone reset it to null and keep the rest. The pointer is the bare address of info, so info has
// to outlive the types that refer to it.
TEST(TType, CopiesAndTheArrayInformationPointer) {
    TType info = make(EbtFloat, 1);
    TType t = arrayOf(make(EbtFloat, 1, false, EvqConst), 2);
    t.setArrayInformationType(&info);
    t.setFurtherValue(42);

    TType assigned;
    assigned = t;
    EXPECT_EQ(assigned.getArrayInformationType(), &info);
    const TType copied(t);
    EXPECT_EQ(copied.getArrayInformationType(), &info);
    EXPECT_EQ(copied.getFurtherValue(), 42);

    TType c;
    c.copyType(t);
    EXPECT_EQ(c.getArrayInformationType(), nullptr);
    // Equal although the pointers differ: the array information pointer takes no part in the
    // comparison.
    EXPECT_EQ(c, t);
    EXPECT_EQ(c.getQualifier(), EvqConst);
    EXPECT_EQ(c.getFurtherValue(), 42);

    const auto clone = t.clone();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->getArrayInformationType(), nullptr);
    EXPECT_EQ(*clone, t);
}

// The first getMangledName call fixes the text. A later setType does not rebuild it, and a copy
// inherits the old text, so the name should be asked for once the type is final.
TEST(TType, MangledNameIsCachedAndTravelsWithCopies) {
    TType t = make(EbtFloat, 4);
    EXPECT_EQ(t.getMangledName(), "vf4;");
    t.setType(EbtInt, 2, false);
    EXPECT_EQ(t.getMangledName(), "vf4;");  // built once
    TType copy = t;
    EXPECT_EQ(copy.getMangledName(), "vf4;");
    TType fresh = make(EbtInt, 2);
    EXPECT_EQ(fresh.getMangledName(), "vi2;");
}

TEST(TType, BasicStrings) {
    EXPECT_STREQ(TType::getBasicString(EbtVoid), "void");
    EXPECT_STREQ(TType::getBasicString(EbtStruct), "structure");
    EXPECT_STREQ(TType::getBasicString(EbtImageRef), "imageRef");
    for (int32_t bad : {7, 8, -1, 63})
        EXPECT_STREQ(TType::getBasicString(TBasicType(bad)), "unknown type");
    // Building a type with an unknown qualifier succeeds; the refusal comes when its text is
    // requested.
    const TType bad = make(EbtFloat, 1, false, TypeQualifier(20));
    EXPECT_THROW(bad.getQualifierString(), InternalException);
}

TEST(TType, Predicates) {
    const TType m = make(EbtFloat, 4, true);
    EXPECT_EQ(m.getNominalSize(), 4);
    // A matrix does not count as a vector even with size 4, nor does a single component; a sampler
    // of size 3 does.
    EXPECT_FALSE(m.isVector());
    EXPECT_TRUE(sampler(EbtFloat, 3).isVector());
    EXPECT_FALSE(make(EbtFloat, 1).isVector());
    EXPECT_TRUE(make(EbtRegion, 1).isRegion());
    EXPECT_EQ(sampler(EbtFloat, 3).getSamplerSize(), 3);
}

}  // namespace
}  // namespace Qor::Kernforge
