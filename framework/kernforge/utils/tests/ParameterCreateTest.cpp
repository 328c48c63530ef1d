/*
 * Checks the mapping between parameters and kernel value types by building parameters and reading
 * back their stored type and value. Two helpers carry the tests: as unwraps a parameter to its
 * concrete type, and refusal turns an expected exception into its text so that it can be compared.
 * The cases go from counts that work, through counts and types that are refused, to a round trip
 * over the value types.
 */
#include <gtest/gtest.h>

#include "framework/kernforge/utils/ParameterCreate.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Geometry.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Kernforge {
namespace {

namespace PC = ParameterCreate;

// Only InternalException is caught; another exception type passes through and fails the test. The
// "(accepted)" result differs from the expected "false", so a call that wrongly succeeds shows up
// in the comparison.
template <typename F>
std::string refusal(F&& f) {
    try {
        f();
    } catch (const Qor::InternalException& e) {
        return e.text();
    }
    return "(accepted)";
}

// The reference points into the object that p shares, not into the local pointer, so it stays
// valid only while the caller's pointer lives. A temporary argument lasts to the end of the full
// expression, which is enough for the uses below.
template <typename T>
const Tidewire::Parameter<T>& as(const PC::ParameterPtr& p) {
    auto typed = std::dynamic_pointer_cast<Tidewire::Parameter<T>>(p);
    if (!typed) throw std::runtime_error("parameter of another stored type");
    return *typed;
}

TEST(ParameterCreate, CountOfValuesPicksTheStoredType) {
    // One value with the type float3 makes a float: the count decides, not the type.
    auto one = PC::constructFloat({2.5f}, "gain", GlintworkType::Float3);
    EXPECT_EQ(as<float>(one).value(), 2.5f);
    EXPECT_EQ(PC::getBasicType(one), GlintworkType::Float);
    EXPECT_EQ(std::string(one->name()), "gain");

    EXPECT_EQ(as<float3>(PC::constructFloat({1, 2, 3}, "v")).value(), float3(1, 2, 3));
    EXPECT_EQ(as<int4>(PC::constructInt({1, -2, 3, 4}, "i")).value(), int4(1, -2, 3, 4));
    EXPECT_EQ(as<bool2>(PC::constructBool({true, false}, "b")).value(), bool2(true, false));
    // The matrix is copied out by auto, since the parameter itself is gone after this statement.
    auto m = as<float2x2>(PC::constructFloat({1, 2, 3, 4}, "m", GlintworkType::Float2x2)).value();
    // Row 0 is filled before row 1: of 1, 2, 3, 4, the second value sits at (0, 1) and the third
    // at (1, 0).
    EXPECT_EQ(m(0, 1), 2.0f);
    EXPECT_EQ(m(1, 0), 3.0f);
    EXPECT_EQ(as<Tidewire::FloatSequence>(PC::constructFloatArray({1, 2, 3, 4, 5}, "a")).value().size(), 5u);
}

TEST(ParameterCreate, BadCountsAreRefused) {
    // Six values make no matrix: an empty pointer, no exception.
    EXPECT_EQ(PC::constructFloatMatrix({1, 2, 3, 4, 5, 6}, "m"), nullptr);
    EXPECT_EQ(PC::constructFloat({1, 2, 3, 4, 5, 6}, "m", GlintworkType::Float2x2), nullptr);
    EXPECT_EQ(refusal([] { PC::constructFloat({}, "f"); }), "false");
    EXPECT_EQ(refusal([] { PC::constructInt({1, 2, 3, 4, 5}, "i"); }), "false");
    EXPECT_EQ(refusal([] { PC::constructBool({}, "b"); }), "false");
    // One value is a valid count for a float, so this refusal comes from the Int type alone.
    EXPECT_EQ(refusal([] { PC::constructFloat({1}, "f", GlintworkType::Int); }), "false");
}

TEST(ParameterCreate, RegionIsKnownButNotAValueType) {
    const PC::ParameterPtr region = Tidewire::Parameter<PositionExtentInWorldSpace>::create(
        PositionExtentInWorldSpace(), "r");
    EXPECT_EQ(PC::getBasicType(region), GlintworkType::Region);
    // The parameter does hold a region, yet the answer is a throw and not true.
    EXPECT_EQ(refusal([&] { PC::typesMatch(GlintworkType::Region, region); }), "false");
    const PC::ParameterPtr text = Tidewire::Parameter<QorString>::create("x", "s");
    EXPECT_EQ(refusal([&] { PC::getBasicType(text); }), "false");
    EXPECT_EQ(refusal([] { PC::getParameter("img", GlintworkType::Image4); }), "false");
    EXPECT_EQ(refusal([] { PC::getParameter("r", GlintworkType::Region); }), "false");
}

TEST(ParameterCreate, ZeroParametersOfEveryValueType) {
    const auto i3 = PC::getParameter("count", GlintworkType::Int3);
    EXPECT_EQ(as<int3>(i3).value(), int3(0, 0, 0));
    EXPECT_EQ(as<int3>(i3).defaultValue(), int3(0, 0, 0));
    // Walks the enum by number, so Bool to Float4x4 must be one unbroken run of value types.
    for (int t = GlintworkType::Bool; t <= GlintworkType::Float4x4; ++t) {
        const auto type = static_cast<GlintworkType::BasicType>(t);
        const auto p = PC::getParameter("p", type);
        ASSERT_NE(p, nullptr) << t;
        EXPECT_EQ(PC::getBasicType(p), type) << t;
        EXPECT_EQ(PC::getType(p), GlintworkType(type)) << t;
        // Compares p with each type of the run: exactly one may match, which also catches a stored
        // type that passes for another.
        for (int other = GlintworkType::Bool; other <= GlintworkType::Float4x4; ++other)
            EXPECT_EQ(PC::typesMatch(static_cast<GlintworkType::BasicType>(other), p), other == t) << t << " " << other;
    }
    EXPECT_EQ(as<float4x4>(PC::getParameter("m", GlintworkType::Float4x4)).value(), float4x4());
}

}  // namespace
}  // namespace Qor::Kernforge
