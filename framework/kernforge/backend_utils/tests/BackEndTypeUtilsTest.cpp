// Front-end type descriptors to kernel value types and back, and element types.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/kernforge/backend_utils/BackEndTypeUtils.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/tests/ExpectRefused.h"

namespace Qor::Kernforge {
namespace {

using G = GlintworkType;
namespace BTU = BackEndTypeUtils;

// Many checks share the text "false", so the text alone does not show which one refused. The
// returned file name pins the refusal to the type utilities themselves.
void expectRefused(const std::function<void()>& call, const std::string& text) {
    const std::string file = test::expectRefused(call, text);
    EXPECT_NE(file.find("backend_utils/BackEndTypeUtils"), std::string::npos) << file;
}

// A negative arraySize leaves the type a non-array. Zero is a real setting and is passed on, which
// lets the tests tell an array of size 0 from no array at all.
TType descriptor(TBasicType basic, int32_t size, bool matrix = false, bool sampler = false,
                 int32_t arraySize = -1) {
    TType t(basic, EvqGlobalParameter, size, matrix, false);
    t.setSampler(sampler);
    if (arraySize >= 0) t.setArraySize(arraySize);
    return t;
}

TEST(BackEndTypeUtils, DescriptorsToKernelValueTypes) {
    struct Case {
        TType type;
        G expected;
    };
    // For a matrix the size is the length of a side, so 2 gives Float2x2; for a sampler it is the
    // channel count, so 3 gives Image3. EbtImageRef and EbtInt both become Int, so that mapping
    // cannot be undone from the kernel type.
    const std::vector<Case> cases = {
        {descriptor(EbtVoid, 1), G(G::Void)},
        {descriptor(EbtFloat, 1), G(G::Float)},
        {descriptor(EbtInt, 1), G(G::Int)},
        {descriptor(EbtImageRef, 1), G(G::Int)},
        {descriptor(EbtBool, 1), G(G::Bool)},
        {descriptor(EbtRegion, 1), G(G::Region)},
        {descriptor(EbtSampleOption, 1), G(BTU::kSampleOptionType)},
        {descriptor(EbtBool, 3), G(G::Bool3)},
        {descriptor(EbtInt, 2), G(G::Int2)},
        {descriptor(EbtFloat, 4), G(G::Float4)},
        {descriptor(EbtFloat, 2, true), G(G::Float2x2)},
        {descriptor(EbtFloat, 4, true), G(G::Float4x4)},
        {descriptor(EbtFloat, 1, false, true), G(G::Image1)},
        {descriptor(EbtFloat, 3, false, true), G(G::Image3)},
        // A sampler of another size keeps its base type.
        {descriptor(EbtFloat, 5, false, true), G(G::Float)},
        {descriptor(EbtFloat, 2, false, false, 5), G(G::Float2, 5)},
        {descriptor(EbtInt, 1, false, false, 0), G(G::Int, 0)},
        {descriptor(EbtFloat, 3, true, false, 2), G(G::Float3x3, 2)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The cases have no names, so the index is what identifies a failing row.
        SCOPED_TRACE(i);
        EXPECT_EQ(BTU::getGlintworkType(cases[i].type), cases[i].expected);
    }
}

// Each descriptor is a plain scalar of size 1, so nothing but the basic type can cause the
// refusal. The two cast numbers feed raw enum values to the conversion.
TEST(BackEndTypeUtils, RefusesDescriptorsWithoutKernelValueType) {
    for (TBasicType basic : {EbtStruct, EbtAddress, TBasicType(9), TBasicType(63)}) {
        SCOPED_TRACE(basic);
        expectRefused([&] { BTU::getGlintworkType(descriptor(basic, 1)); }, "false");
    }
    // A matrix of a non-float base has no kernel value type either.
    EXPECT_THROW(BTU::getGlintworkType(descriptor(EbtInt, 3, true)), InternalException);
}

// The node is passed as a ParseTreeTyped pointer, and the type it carries decides the result: a
// sampler of size 4 gives Image4.
TEST(BackEndTypeUtils, TypedNodeUsesItsType) {
    const auto symbol = ParseTreeSymbol::create(7, "src", descriptor(EbtFloat, 4, false, true));
    EXPECT_EQ(BTU::getGlintworkType(std::shared_ptr<ParseTreeTyped>(symbol)), G(G::Image4));
}

// Goes from kernel type to descriptor, checks the descriptor's parts, then converts it back and
// expects the starting type.
TEST(BackEndTypeUtils, KernelValueTypesToDescriptorsAndBack) {
    struct Case {
        G type;
        TBasicType basic;
        int32_t size;
        bool matrix;
        bool sampler;
    };
    const std::vector<Case> cases = {
        {G::Bool, EbtBool, 1, false, false},     {G::Int, EbtInt, 1, false, false},
        {G::Float, EbtFloat, 1, false, false},   {G::Bool2, EbtBool, 2, false, false},
        {G::Bool4, EbtBool, 4, false, false},    {G::Int3, EbtInt, 3, false, false},
        {G::Float2, EbtFloat, 2, false, false},  {G::Float4, EbtFloat, 4, false, false},
        {G::Float2x2, EbtFloat, 2, true, false}, {G::Float3x3, EbtFloat, 3, true, false},
        {G::Float4x4, EbtFloat, 4, true, false}, {G::Image1, EbtFloat, 1, false, true},
        {G::Image2, EbtFloat, 2, false, true},   {G::Image4, EbtFloat, 4, false, true},
        {G::Region, EbtRegion, 1, false, false}, {G::Void, EbtVoid, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.basicType());
        const TType t = BTU::getTType(c.type);
        EXPECT_EQ(t.getBasicType(), c.basic);
        // Images return as EbtFloat with the sampler flag set and the channel count as size, while
        // a matrix has the same basic type and sets the matrix flag instead. The flags are
        // therefore what separates Image2, Float2x2 and Float2, which all have size 2.
        EXPECT_EQ(t.getNominalSize(), c.size);
        EXPECT_EQ(t.isMatrix(), c.matrix);
        EXPECT_EQ(t.isSampler(), c.sampler);
        EXPECT_FALSE(t.isArray());
        // The qualifier is EvqLocal with empty names, whatever the kernel type. A descriptor that
        // began as a parameter does not get that qualifier back.
        EXPECT_EQ(t.getQualifier(), EvqLocal);
        EXPECT_TRUE(t.getTypeName().empty());
        EXPECT_TRUE(t.getFieldName().empty());
        EXPECT_EQ(BTU::getGlintworkType(t), c.type);
    }

    // The array length has to survive both directions: Float3 with 6 elements must not come back
    // as a plain Float3.
    const TType array = BTU::getTType(G(G::Float3, 6));
    EXPECT_TRUE(array.isArray());
    EXPECT_EQ(array.getArraySize(), 6);
    EXPECT_EQ(BTU::getGlintworkType(array), G(G::Float3, 6));
}

// An image array is stopped by a check of its own, while the other two match no case. The sample
// option converts from a descriptor but not back to one.
TEST(BackEndTypeUtils, RefusesKernelValueTypesWithoutDescriptor) {
    expectRefused([] { BTU::getTType(G(G::Image2, 3)); }, "!type.isArray()");
    expectRefused([] { BTU::getTType(G(G::Unknown)); }, "false");
    expectRefused([] { BTU::getTType(G(BTU::kSampleOptionType)); }, "false");
}

// Vectors reduce to their scalar and scalars stay as they are; a region counts as Float.
TEST(BackEndTypeUtils, ElementTypes) {
    const std::vector<std::pair<G, G>> cases = {
        {G::Bool, G::Bool},   {G::Int, G::Int},     {G::Float, G::Float}, {G::Bool2, G::Bool},
        {G::Bool4, G::Bool},  {G::Int2, G::Int},    {G::Int4, G::Int},    {G::Float3, G::Float},
        {G::Region, G::Float},
    };
    for (const auto& [type, element] : cases) {
        SCOPED_TRACE(type.basicType());
        EXPECT_EQ(BTU::getElementType(type), element);
    }
    // Arrays are refused even where the bare type is accepted: Float3 has element type Float, but
    // Float2 with array size 2 has none.
    for (const G& refused : {G(G::Float2x2), G(G::Image1), G(G::Void), G(G::Unknown),
                             G(G::Float, 2), G(G::Float2, 2)}) {
        SCOPED_TRACE(refused.basicType());
        expectRefused([&] { BTU::getElementType(refused); }, "false");
    }
}

}  // namespace
}  // namespace Qor::Kernforge
