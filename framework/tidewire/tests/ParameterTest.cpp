/*
 * Checks the parameter template over 22 value types and then the cases where a type behaves in its
 * own way. The typed suite runs one test body for each type in AllValueTypes and takes its values
 * and expected texts from Sample, so a new type needs an entry in both. Flags bundles the three
 * change flags of a parameter into one comparable value, and clearAll() lowers them so that the
 * next change can be seen. A parameter starts with all three raised, which is why tests of changes
 * clear them first.
 */
#include "framework/tidewire/Parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "framework/tidewire/tests/LeakCheck.h"

using namespace Qor;
using namespace Qor::Tidewire;
using tidewire_test::LeakCheckedTest;

namespace {

// Per value type: two different values, the value part `write` gives for the first, and the
// value part of the type's zero or empty value.
template <typename T>
struct Sample;

// The values come from functions, so each call builds a fresh object and no test can alter
// another's sample. textZero may go unused because the float sequence skips the createArray branch
// that reads it.
#define SAMPLE(T, A, B, TEXT_A, TEXT_ZERO)          \
    template <>                                     \
    struct Sample<T> {                              \
        static T a() { return A; }                  \
        static T b() { return B; }                  \
        static constexpr const char* textA = TEXT_A; \
        [[maybe_unused]] static constexpr const char* textZero = TEXT_ZERO; \
    };

// Many pairs differ in a single place, such as int2 (1, 2) and (1, 3), or only in length, such as
// the float sequences, so a comparison that skips a component or the size would fail. Sequence
// values stand in extra parentheses because the preprocessor would otherwise split them at the
// commas inside the braces.
SAMPLE(int, 5, -7, "5", "0")
SAMPLE(unsigned int, 4000000000u, 1u, "4000000000", "0")
SAMPLE(UnsignedLong, UnsignedLong(4294967295u), UnsignedLong(2u), "4294967295", "0")
SAMPLE(float, 1.5f, -0.25f, "1.5", "0")
SAMPLE(bool, true, false, "1", "0")
SAMPLE(int2, int2(1, 2), int2(1, 3), "(1, 2)", "(0, 0)")
SAMPLE(int3, int3(1, 2, 3), int3(0), "(1, 2, 3)", "(0, 0, 0)")
SAMPLE(int4, int4(1, 2, 3, -4), int4(1, 2, 3, 4), "(1, 2, 3, -4)", "(0, 0, 0, 0)")
SAMPLE(bool2, bool2(true, false), bool2(false, true), "(1, 0)", "(0, 0)")
SAMPLE(bool3, bool3(true), bool3(false, false, true), "(1, 1, 1)", "(0, 0, 0)")
SAMPLE(bool4, bool4(false, false, false, true), bool4(false), "(0, 0, 0, 1)", "(0, 0, 0, 0)")
SAMPLE(float2, float2(0.5f, 1.0f), float2(0.5f, 2.0f), "(0.5, 1)", "(0, 0)")
SAMPLE(float3, float3(1.0f, 2.0f, 3.5f), float3(0.0f), "(1, 2, 3.5)", "(0, 0, 0)")
SAMPLE(float4, float4(0.0f, 0.0f, 0.0f, 1.0f), float4(1.0f), "(0, 0, 0, 1)", "(0, 0, 0, 0)")
SAMPLE(float2x2, float2x2(2.0f), float2x2(), "((2, 2), (2, 2))", "((0, 0), (0, 0))")
SAMPLE(float3x3, float3x3(1.0f), float3x3(2.0f), "((1, 1, 1), (1, 1, 1), (1, 1, 1))",
       "((0, 0, 0), (0, 0, 0), (0, 0, 0))")
SAMPLE(float4x4, float4x4(-1.0f), float4x4(),
       "((-1, -1, -1, -1), (-1, -1, -1, -1), (-1, -1, -1, -1), (-1, -1, -1, -1))",
       "((0, 0, 0, 0), (0, 0, 0, 0), (0, 0, 0, 0), (0, 0, 0, 0))")
SAMPLE(QorString, QorString("a value that does not fit the small-string buffer"), QorString(),
       "a value that does not fit the small-string buffer", "")
SAMPLE(FloatSequence, (FloatSequence{1.0f, 2.5f}), (FloatSequence{1.0f, 2.5f, 3.0f}), "[1, 2.5]", "")
SAMPLE(Float2Sequence, (Float2Sequence{float2(1.0f, 2.0f), float2(3.0f, 4.0f)}), (Float2Sequence{float2(1.0f, 2.0f)}),
       "(1, 2) (3, 4) ", "")
SAMPLE(Float3Sequence, (Float3Sequence{float3(1.0f)}), Float3Sequence(), "(1, 1, 1) ", "")
SAMPLE(Float4Sequence, (Float4Sequence{float4(0.5f), float4(2.0f)}), (Float4Sequence{float4(0.5f), float4(3.0f)}),
       "(0.5, 0.5, 0.5, 0.5) (2, 2, 2, 2) ", "")
#undef SAMPLE

template <typename P>
std::string text(const P& p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

// The three flags are independent, so lowering one leaves the others raised and all three calls
// are needed.
void clearAll(ParameterBase& p) {
    p.setClean();
    p.setCleanSimpleCaching();
    p.setCleanGlintwork();
}

// The member order must match the braces in flags() and in the constants. The defaulted comparison
// lets one check cover all three flags.
struct Flags {
    bool dirty, simple, glintwork;
    bool operator==(const Flags&) const = default;
};
Flags flags(const ParameterBase& p) { return {p.isDirty(), p.isDirtySimpleCaching(), p.isDirtyGlintwork()}; }
constexpr Flags kAllSet{true, true, true};
constexpr Flags kAllClear{false, false, false};

template <typename T>
class ParameterOfType : public LeakCheckedTest {};

using AllValueTypes =
    ::testing::Types<int, unsigned int, UnsignedLong, float, bool, int2, int3, int4, bool2, bool3, bool4, float2,
                     float3, float4, float2x2, float3x3, float4x4, QorString, FloatSequence, Float2Sequence,
                     Float3Sequence, Float4Sequence>;
// Each TYPED_TEST below is instantiated once for each type in the list, with the type available as
// TypeParam.
TYPED_TEST_SUITE(ParameterOfType, AllValueTypes);

}  // namespace

TYPED_TEST(ParameterOfType, CreateSetsValueDefaultAndAllFlags) {
    using T = TypeParam;
    auto p = Parameter<T>::create(Sample<T>::a(), "name", "description");
    EXPECT_TRUE(p->value() == Sample<T>::a());
    EXPECT_TRUE(p->defaultValue() == Sample<T>::a());
    EXPECT_EQ(p->name(), "name");
    EXPECT_EQ(p->description(), "description");
    // A new parameter counts as changed for all three flags, although nobody has called setValue()
    // yet.
    EXPECT_EQ(flags(*p), kAllSet);
    EXPECT_FALSE(p->isInterval());
    EXPECT_STREQ(p->data_type_name(), typeid(T).name());
    EXPECT_TRUE(p->datatype() == typeid(T));

    // A parameter can also be built in place, without create(), as a member of another object
    // would be. Its description is then empty.
    Parameter<T> embedded(Sample<T>::b(), "member");
    EXPECT_EQ(embedded.description(), "");
    EXPECT_TRUE(embedded.value() == Sample<T>::b());
}

TYPED_TEST(ParameterOfType, OnlyARealChangeRaisesTheFlags) {
    using T = TypeParam;
    auto p = Parameter<T>::create(Sample<T>::a(), "p");
    // Creation raised the flags, so without this call the next check could not tell whether
    // setValue() did.
    clearAll(*p);
    // Setting an equal value is not a change and leaves all flags down.
    p->setValue(Sample<T>::a());
    EXPECT_EQ(flags(*p), kAllClear);
    p->setValue(Sample<T>::b());
    EXPECT_EQ(flags(*p), kAllSet);
    EXPECT_TRUE(p->value() == Sample<T>::b());
    EXPECT_TRUE(p->defaultValue() == Sample<T>::a());

    // Each flag is cleared by its own operation only.
    p->setClean();
    EXPECT_EQ(flags(*p), (Flags{false, true, true}));
    p->setCleanGlintwork();
    EXPECT_EQ(flags(*p), (Flags{false, true, false}));
    p->setCleanSimpleCaching();
    EXPECT_EQ(flags(*p), kAllClear);

    // The value is b and the default is a, so this reset is a real change and raises the flags.
    // The second reset below finds the value already equal to the default and raises nothing.
    p->resetToDefaultValue();
    EXPECT_EQ(flags(*p), kAllSet);
    EXPECT_TRUE(p->value() == Sample<T>::a());
    clearAll(*p);
    p->resetToDefaultValue();
    EXPECT_EQ(flags(*p), kAllClear);
}

TYPED_TEST(ParameterOfType, CloneCopiesEverythingAndStaysIndependent) {
    using T = TypeParam;
    auto p = Parameter<T>::create(Sample<T>::a(), "name", "text");
    // Value and default now differ, so a clone that filled both from one of them would be caught.
    // The flags are lowered to show that a clone does not inherit them but starts with all raised.
    p->setValue(Sample<T>::b());
    clearAll(*p);

    // The loop covers both ways to clone: the one that returns the typed parameter and the one
    // that returns the base type and needs a cast.
    for (const std::shared_ptr<Parameter<T>>& copy :
         {p->cloneParameter(), std::dynamic_pointer_cast<Parameter<T>>(p->clone())}) {
        ASSERT_TRUE(copy);
        EXPECT_NE(copy.get(), p.get());
        EXPECT_TRUE(copy->value() == Sample<T>::b());
        EXPECT_TRUE(copy->defaultValue() == Sample<T>::a());
        EXPECT_EQ(copy->name(), "name");
        EXPECT_EQ(copy->description(), "text");
        EXPECT_EQ(flags(*copy), kAllSet);
        // Changing the copy must leave the original's value at b and its flags down.
        copy->setValue(Sample<T>::a());
        EXPECT_TRUE(p->value() == Sample<T>::b());
        EXPECT_EQ(flags(*p), kAllClear);
    }

    auto renamed = p->clone(QorString("other"));
    EXPECT_EQ(renamed->name(), "other");
    EXPECT_EQ(p->name(), "name");
    EXPECT_EQ(p->clone(QorString())->name(), "");
}

TYPED_TEST(ParameterOfType, WritesNameDescriptionAndValue) {
    using T = TypeParam;
    auto p = Parameter<T>::create(Sample<T>::a(), "name", "description");
    // The text is name, blank, description, blank, value: "name description 5" for int. Without a
    // description both blanks remain, giving "name  5".
    EXPECT_EQ(text(*p), std::string("name description ") + Sample<T>::textA);
    auto bare = Parameter<T>::create(Sample<T>::a(), "name");
    EXPECT_EQ(text(*bare), std::string("name  ") + Sample<T>::textA);
    std::ostringstream direct;
    p->write(direct);
    EXPECT_EQ(direct.str(), text(*p));
}

TYPED_TEST(ParameterOfType, CreateArrayGivesTheZeroValue) {
    using T = TypeParam;
    // T depends on the template, so a missing createArray makes the requires expression false
    // instead of stopping the build.
    constexpr bool hasCreateArray = requires { Parameter<T>::createArray(QorString(), QorString(), uint64_t(0)); };
    // The branch must be chosen at compile time: the else branch calls createArray, which would
    // not compile for the float sequence.
    if constexpr (std::is_same_v<T, FloatSequence>) {
        EXPECT_FALSE(hasCreateArray) << "the float sequence has no createArray";
    } else {
        EXPECT_TRUE(hasCreateArray);
        // The count of 17 does not show in the value: a sequence comes out empty, not with 17
        // elements, and other types hold their zero value.
        auto p = Parameter<T>::createArray("array", "d", 17);
        EXPECT_TRUE(p->value() == T());
        EXPECT_TRUE(p->defaultValue() == T());
        EXPECT_EQ(text(*p), std::string("array d ") + Sample<T>::textZero);
        EXPECT_EQ(flags(*p), kAllSet);
    }
}

TYPED_TEST(ParameterOfType, ValueFromAParameterOfTheSameTypeOnly) {
    using T = TypeParam;
    auto p = Parameter<T>::create(Sample<T>::a(), "p");
    auto same = Parameter<T>::create(Sample<T>::b(), "q", "other");
    clearAll(*p);
    // Only the current value is taken over. Default, name and description stay those of p, and the
    // flags rise because a became b.
    p->setValueFromParameter(*same);
    EXPECT_TRUE(p->value() == Sample<T>::b());
    EXPECT_TRUE(p->defaultValue() == Sample<T>::a());
    EXPECT_EQ(p->name(), "p");
    EXPECT_EQ(p->description(), "");
    EXPECT_EQ(flags(*p), kAllSet);
    EXPECT_TRUE(p->template typedValue<T>() == Sample<T>::b());

    // A parameter of another value type (an int one, or a float one for int) is refused.
    clearAll(*p);
    std::shared_ptr<ParameterBase> other;
    // The other parameter must differ in type from T, so int is paired with float and the
    // remaining types with int.
    if constexpr (std::is_same_v<T, int>) other = Parameter<float>::create(1.0f, "f");
    else other = Parameter<int>::create(1, "i");
    try {
        p->setValueFromParameter(*other);
        FAIL() << "no exception";
    } catch (const InternalException& e) {
        // The text shows that types are told apart by comparing their names as strings.
        EXPECT_EQ(e.text(), "strcmp(data_type_name(), type_name(typeid(T)))==0");
    }
    // The refusal comes before any change: the value is still the b taken from the first parameter
    // and no flag has risen.
    EXPECT_TRUE(p->value() == Sample<T>::b());
    EXPECT_EQ(flags(*p), kAllClear);
}

TEST(Parameter, EveryValueTypeHasItsOwnTypeName) {
    const std::shared_ptr<ParameterBase> all[] = {
        Parameter<int>::create(0, "a"),         Parameter<unsigned int>::create(0u, "a"),
        Parameter<UnsignedLong>::create(0u, "a"), Parameter<float>::create(0.0f, "a"),
        Parameter<bool>::create(false, "a"),    Parameter<int2>::create(int2(), "a"),
        Parameter<int3>::create(int3(), "a"),   Parameter<int4>::create(int4(), "a"),
        Parameter<bool2>::create(bool2(), "a"), Parameter<bool3>::create(bool3(), "a"),
        Parameter<bool4>::create(bool4(), "a"), Parameter<float2>::create(float2(), "a"),
        Parameter<float3>::create(float3(), "a"), Parameter<float4>::create(float4(), "a"),
        Parameter<float2x2>::create(float2x2(), "a"), Parameter<float3x3>::create(float3x3(), "a"),
        Parameter<float4x4>::create(float4x4(), "a"), Parameter<QorString>::create(QorString(), "a"),
        Parameter<FloatSequence>::create(FloatSequence(), "a"), Parameter<Float2Sequence>::create(Float2Sequence(), "a"),
        Parameter<Float3Sequence>::create(Float3Sequence(), "a"), Parameter<Float4Sequence>::create(Float4Sequence(), "a"),
    };
    // A set drops duplicates, so 22 names from 22 parameters means that no two are equal. The type
    // check depends on this, since two types with one name would be accepted for each other.
    std::set<std::string> names;
    for (const auto& p : all) names.insert(p->data_type_name());
    EXPECT_EQ(names.size(), 22u);
}

TEST_F(LeakCheckedTest, UnsignedIntAndUnsignedLongDoNotMix) {
    auto ui = Parameter<unsigned int>::create(3u, "ui");
    auto ul = Parameter<UnsignedLong>::create(4u, "ul");
    EXPECT_STRNE(ui->data_type_name(), ul->data_type_name());
    // Both types hold whole unsigned numbers, but the check looks at type identity and makes no
    // conversion in either direction.
    EXPECT_THROW(ul->setValueFromParameter(*ui), InternalException);
    EXPECT_THROW(ui->typedValue<UnsignedLong>(), InternalException);
    EXPECT_EQ(ul->typedValue<UnsignedLong>(), 4u);
    EXPECT_EQ(sizeof(UnsignedLong), 4u);
}

TEST_F(LeakCheckedTest, FloatChangeTestFollowsFloatingPointEquality) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto p = Parameter<float>::create(nan, "f");
    // The second round starts from a parameter that has already been set to the same NaN, and it
    // still counts as a change.
    for (int i = 0; i < 2; ++i) {
        clearAll(*p);
        p->setValue(nan);
        EXPECT_EQ(flags(*p), kAllSet) << "NaN never equals itself";
    }
    // -0.0 and 0.0 compare equal, so setting 0.0 is taken as no change: the flags stay down and
    // the stored value keeps its sign bit.
    p->setValue(-0.0f);
    clearAll(*p);
    p->setValue(0.0f);
    EXPECT_EQ(flags(*p), kAllClear);
    EXPECT_TRUE(std::signbit(p->value()));

    // Sequences compare element by element, so one NaN makes a sequence differ from an identical
    // one.
    auto seq = Parameter<FloatSequence>::create(FloatSequence{nan}, "s");
    clearAll(*seq);
    seq->setValue(FloatSequence{nan});
    EXPECT_EQ(flags(*seq), kAllSet);
}

TEST_F(LeakCheckedTest, BoolValueFollowsTheStreamsBooleanFormat) {
    auto p = Parameter<bool>::create(true, "b", "flag");
    std::ostringstream os;
    os << *p;
    EXPECT_EQ(os.str(), "b flag 1");
    std::ostringstream alpha;
    // The value is written with the caller's stream settings, so the same parameter prints as 1 or
    // as true.
    alpha << std::boolalpha << *p;
    EXPECT_EQ(alpha.str(), "b flag true");
}

TEST_F(LeakCheckedTest, EmptyVectorSequenceEndsWithTheBlankAfterTheDescription) {
    auto p = Parameter<Float2Sequence>::create(Float2Sequence(), "points", "list");
    std::ostringstream os;
    os << *p;
    // Each vector of a sequence is followed by a blank, so an empty sequence adds nothing and the
    // text ends after the separator.
    EXPECT_EQ(os.str(), "points list ");
}

TEST_F(LeakCheckedTest, TypedValueReadsTheCurrentValueAfterTheTypeCheck) {
    auto p = Parameter<int>::create(1, "i");
    p->setValue(9);
    // Reading goes through the base type, where T is only known at run time. An int is refused as
    // float or unsigned int even though the language would convert it.
    const ParameterBase& base = *p;
    EXPECT_EQ(base.typedValue<int>(), 9);
    EXPECT_THROW(base.typedValue<float>(), InternalException);
    EXPECT_THROW(base.typedValue<unsigned int>(), InternalException);
    EXPECT_EQ(p->value(), 9);
}

TEST_F(LeakCheckedTest, ParametersReturnTheirMemoryWhenReleased) {
    // Other objects may be alive already, so the count is compared with this starting value and
    // not with zero.
    const std::size_t before = Memory::liveBlocks(kMemoryTypeObject);
    {
        auto p = Parameter<QorString>::create(QorString(64, 'x'), "s");
        EXPECT_GT(Memory::liveBlocks(kMemoryTypeObject), before);
        // The clone is released at the end of the block together with the original, so the final
        // count covers both.
        auto copy = p->clone();
    }
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), before);
}
