/*
 * Checks TypeConverter against hand-written expectations: front-end TType descriptors turned into
 * GlintworkType values, descriptors that have to throw, and parameter objects compared with a
 * type. The helper type() builds the descriptors directly from a basic type, a size and a matrix
 * flag, so no kernel text is compiled. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "framework/kernforge/glintwork/TypeConverter.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

using G = GlintworkType;

// The size counts vector components, or the side of a square matrix when matrix is true, so 3
// gives float3 or float3x3.
TType type(TBasicType b, int32_t size, bool matrix = false) { return TType(b, EvqGlobalParameter, size, matrix, false); }

TEST(TypeConverter, FrontEndTypesToKernelValueTypes) {
    struct Case {
        TType t;
        G expected;
    };
    TType int4Array = type(EbtInt, 4);
    int4Array.setArraySize(5);
    // maxOnly has an array size of 0 and a maximum of 8. The expected result keeps the 0: the
    // maximum is not taken as the array's size.
    TType maxOnly = type(EbtFloat, 1);
    maxOnly.setArraySize(0);
    maxOnly.setMaxArraySize(8);
    const Case cases[] = {
        {type(EbtFloat, 1), G(G::Float)},   {type(EbtFloat, 3), G(G::Float3)},
        {type(EbtInt, 2), G(G::Int2)},      {type(EbtBool, 4), G(G::Bool4)},
        {type(EbtBool, 1), G(G::Bool)},     {type(EbtFloat, 3, true), G(G::Float3x3)},
        {type(EbtFloat, 2, true), G(G::Float2x2)}, {int4Array, G(G::Int4, 5)},
        {maxOnly, G(G::Float, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t.getCompleteString());
        EXPECT_EQ(TypeConverter::toGlintworkType(c.t), c.expected);
    }
}

TEST(TypeConverter, UncoveredDescriptorsAreCallerErrors) {
    TType image = type(EbtFloat, 4);
    // A plain four-component float is a covered type, so here the sampler flag has to cause the
    // throw.
    image.setSampler(true);
    for (const TType& t : {image, type(EbtInt, 3, true), type(EbtVoid, 1), type(EbtStruct, 1),
                           type(EbtRegion, 1), type(EbtImageRef, 1), type(EbtFloat, 5)})
        EXPECT_THROW(TypeConverter::toGlintworkBasicType(t), InternalException) << t.getCompleteString();
}

TEST(TypeConverter, ParameterValueTypes) {
    using Tidewire::Parameter;
    const auto f3 = Parameter<float3>::create(float3(), "p");
    const auto f4 = Parameter<float4>::create(float4(), "p");
    const auto fs = Parameter<Tidewire::FloatSequence>::create(Tidewire::FloatSequence(), "p");
    const auto i = Parameter<int>::create(1, "p");
    const auto m = Parameter<float3x3>::create(float3x3(), "p");
    EXPECT_TRUE(TypeConverter::valueTypeMatches(G(G::Float3), f3));
    EXPECT_TRUE(TypeConverter::valueTypeMatches(G(G::Float3, 2), f3));  // arrayness not looked at
    EXPECT_FALSE(TypeConverter::valueTypeMatches(G(G::Float3), f4));
    EXPECT_FALSE(TypeConverter::valueTypeMatches(G(G::Float3), fs));
    EXPECT_TRUE(TypeConverter::valueTypeMatches(G(G::Int), i));
    EXPECT_FALSE(TypeConverter::valueTypeMatches(G(G::Float), i));
    EXPECT_TRUE(TypeConverter::valueTypeMatches(G(G::Float3x3), m));
    // Image and region types throw instead of answering false, so a caller has to rule them out
    // first, as GraphParser::checkParameterMetadata does.
    EXPECT_THROW(TypeConverter::valueTypeMatches(G(G::Image1), f3), InternalException);
    EXPECT_THROW(TypeConverter::valueTypeMatches(G(G::Region), f3), InternalException);
    EXPECT_TRUE(TypeConverter::valueMatchesType(type(EbtFloat, 4), f4));
    EXPECT_FALSE(TypeConverter::valueMatchesType(type(EbtFloat, 1), f4));
}

}  // namespace
}  // namespace Qor::Kernforge
