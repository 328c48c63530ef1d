#include "framework/tidewire/IntervalParameter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/tidewire/tests/LeakCheck.h"

using namespace Qor;
using namespace Qor::Tidewire;

namespace {

class IntervalParameterTest : public tidewire_test::LeakCheckedTest {};

void clearAll(ParameterBase& p) {
    p.setClean();
    p.setCleanSimpleCaching();
    p.setCleanGlintwork();
}
bool anyDirty(const ParameterBase& p) { return p.isDirty() || p.isDirtySimpleCaching() || p.isDirtyGlintwork(); }
bool allDirty(const ParameterBase& p) { return p.isDirty() && p.isDirtySimpleCaching() && p.isDirtyGlintwork(); }

template <typename P>
std::string text(const P& p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

}  // namespace

TEST_F(IntervalParameterTest, BoundsAreStoredAsGivenAndNeverEnforced) {
    auto p = IntervalParameter<float>::create(0.5f, 0.0f, 1.0f, "opacity", "how opaque");
    EXPECT_TRUE(p->isInterval());
    EXPECT_EQ(p->lowerBound(), 0.0f);
    EXPECT_EQ(p->upperBound(), 1.0f);
    clearAll(*p);
    p->setValue(-3.0f);
    EXPECT_EQ(p->value(), -3.0f);
    EXPECT_TRUE(allDirty(*p));

    IntervalParameter<int> reversed(5, 10, -10, "r");
    EXPECT_EQ(reversed.lowerBound(), 10);
    EXPECT_EQ(reversed.upperBound(), -10);
    EXPECT_EQ(reversed.description(), "");
}

TEST_F(IntervalParameterTest, ValueFromPlainParameterKeepsTheBounds) {
    auto p = IntervalParameter<int>::create(1, 0, 10, "i");
    auto plain = Parameter<int>::create(7, "j");
    clearAll(*p);
    p->setValueFromParameter(*plain);
    EXPECT_EQ(p->value(), 7);
    EXPECT_TRUE(allDirty(*p));
    EXPECT_EQ(p->lowerBound(), 0);
    EXPECT_EQ(p->upperBound(), 10);
}

TEST_F(IntervalParameterTest, ValueFromIntervalParameterCopiesBoundsWithoutRaisingFlags) {
    auto p = IntervalParameter<float2>::create(float2(1.0f), float2(0.0f), float2(2.0f), "v");
    auto source = IntervalParameter<float2>::create(float2(1.0f), float2(-5.0f), float2(5.0f), "w");
    clearAll(*p);
    p->setValueFromParameter(*source);
    EXPECT_FALSE(anyDirty(*p));
    EXPECT_EQ(p->lowerBound(), float2(-5.0f));
    EXPECT_EQ(p->upperBound(), float2(5.0f));

    p->setValueFromParameter(*p);  // from itself: nothing changes
    EXPECT_FALSE(anyDirty(*p));
    EXPECT_EQ(p->lowerBound(), float2(-5.0f));

    auto wrong = IntervalParameter<float3>::create(float3(9.0f), float3(-9.0f), float3(9.0f), "x");
    EXPECT_THROW(p->setValueFromParameter(*wrong), InternalException);
    EXPECT_EQ(p->lowerBound(), float2(-5.0f));
    EXPECT_EQ(p->value(), float2(1.0f));
    EXPECT_FALSE(anyDirty(*p));
}

TEST_F(IntervalParameterTest, CloneKeepsTheClassCloneParameterDoesNot) {
    auto p = IntervalParameter<int3>::create(int3(1), int3(0), int3(4), "n", "d");
    p->setValue(int3(2));

    auto copy = p->clone(QorString("renamed"));
    ASSERT_TRUE(copy->isInterval());
    auto interval = std::dynamic_pointer_cast<IntervalParameter<int3>>(copy);
    ASSERT_TRUE(interval);
    EXPECT_EQ(interval->lowerBound(), int3(0));
    EXPECT_EQ(interval->upperBound(), int3(4));
    EXPECT_EQ(interval->value(), int3(2));
    EXPECT_EQ(interval->defaultValue(), int3(1));
    EXPECT_EQ(interval->name(), "renamed");
    EXPECT_EQ(interval->description(), "d");
    EXPECT_TRUE(allDirty(*interval));
    EXPECT_EQ(p->name(), "n");

    auto plain = p->cloneParameter();
    EXPECT_FALSE(plain->isInterval());
    EXPECT_EQ(std::dynamic_pointer_cast<IntervalParameter<int3>>(plain), nullptr);
    EXPECT_EQ(plain->value(), int3(2));
}

TEST_F(IntervalParameterTest, WritesLikeThePlainParameter) {
    auto interval = IntervalParameter<FloatSequence>::create(FloatSequence{1.0f, 2.0f}, FloatSequence{0.0f},
                                                             FloatSequence{3.0f}, "s", "seq");
    auto plain = Parameter<FloatSequence>::create(FloatSequence{1.0f, 2.0f}, "s", "seq");
    EXPECT_EQ(text(*interval), text(*plain));
    IntervalParameter<bool4> b(bool4(true), bool4(false), bool4(true), "b");
    EXPECT_EQ(text(b), "b  (1, 1, 1, 1)");
}
