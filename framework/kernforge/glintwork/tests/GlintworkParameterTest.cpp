// The kernel parameter factory: plain and interval parameters from kernel types and metadata,
// refusals, and the type-code table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/kernforge/glintwork/GlintworkParameter.h"
#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

// Forwards to the private table functions, which the factory opens to this struct by friendship.
// It has to sit in namespace Qor, outside the unnamed namespace, or it would be a different type
// from the declared friend.
struct GlintworkParameterTestAccess {
    static void initialize() { GlintworkParameter::initialize(); }
    static void terminate() { GlintworkParameter::terminate(); }
};

namespace {

using Kernforge::GlintworkType;
using Kernforge::ParserMetadataEntries;
using Kernforge::ParserMetadataEntry;
using Tidewire::IntervalParameter;
using Tidewire::Parameter;
using Tidewire::ParameterBase;

// Returns the text of the raised exception so that a test can tell which check refused the call.
// The marker returned when nothing is raised matches none of the expected texts, so a missing
// refusal fails the comparison. Exceptions not derived from LocatedException pass through to the
// test framework.
std::string raisedText(const std::function<void()>& f) {
    try {
        f();
    } catch (const LocatedException& e) {
        return e.text();
    }
    return "<nothing raised>";
}

// T is deduced from the value and fixes the value type of the entry: 1 makes an int, 4.0f a float.
// Text therefore has to be wrapped in QorString, as a bare literal would deduce a character array.
template <class T>
ParserMetadataEntry entry(const char* name, const T& value) {
    return ParserMetadataEntry(Parameter<T>::create(value, name));
}

// Checks the value type by a dynamic cast, and on a mismatch reports the type name the parameter
// really has.
template <class T>
std::shared_ptr<Parameter<T>> as(const std::shared_ptr<ParameterBase>& p) {
    auto typed = std::dynamic_pointer_cast<Parameter<T>>(p);
    EXPECT_TRUE(typed) << p->data_type_name();
    return typed;
}

// Stricter than the cast above: it also requires the parameter to be an interval one, which gives
// access to the bounds.
template <class T>
std::shared_ptr<IntervalParameter<T>> asInterval(const std::shared_ptr<ParameterBase>& p) {
    auto typed = std::dynamic_pointer_cast<IntervalParameter<T>>(p);
    EXPECT_TRUE(typed) << p->data_type_name();
    return typed;
}

TEST(GlintworkParameterTest, PlainParametersHoldTheZeroOfTheirType) {
    auto f = as<float>(GlintworkParameter::constructParameter("gain", GlintworkType::Float, ""));
    EXPECT_EQ(f->value(), 0.0f);
    EXPECT_EQ(f->defaultValue(), 0.0f);
    EXPECT_EQ(f->name(), "gain");
    EXPECT_EQ(f->description(), "");
    EXPECT_FALSE(f->isInterval());

    EXPECT_EQ(as<bool3>(GlintworkParameter::constructParameter("b", GlintworkType::Bool3, ""))->value(), bool3(false));
    EXPECT_EQ(as<int2>(GlintworkParameter::constructParameter("i", GlintworkType::Int2, ""))->value(), int2(0));
    EXPECT_EQ(as<float3x3>(GlintworkParameter::constructParameter("m", GlintworkType::Float3x3, ""))->value(), float3x3());

    // The array size 5 of the kernel type becomes the length of the sequence.
    auto array = as<Tidewire::FloatSequence>(
        GlintworkParameter::constructParameter("taps", GlintworkType(GlintworkType::Float, 5), "five"));
    EXPECT_EQ(array->value(), Tidewire::FloatSequence(5, 0.0f));
    EXPECT_EQ(array->description(), "five");

    // Other arrays are refused before anything is allocated.
    const size_t blocks = Memory::liveBlocks();
    EXPECT_EQ(raisedText([] { GlintworkParameter::constructParameter("n", GlintworkType(GlintworkType::Int, 5), ""); }),
              "!type.isArray() || (type.basicType() == Kernforge::GlintworkType::FLOAT )");
    // An unchanged block count shows that the refused call left no allocation behind.
    EXPECT_EQ(Memory::liveBlocks(), blocks);
}

TEST(GlintworkParameterTest, TypesWithoutAValueTypeAreRefusedByEveryFactory) {
    // Valid float parameters, so that in the loop below the kernel type is the only reason for a
    // refusal.
    auto min = Parameter<float>::create(0.0f, "min"), max = Parameter<float>::create(1.0f, "max");
    for (GlintworkType::BasicType t : {GlintworkType::Region, GlintworkType::Image4, GlintworkType::Unknown}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(raisedText([&] { GlintworkParameter::constructParameter("p", t, ""); }), "false");
        EXPECT_EQ(raisedText([&] { GlintworkParameter::constructParameter("p", t, "", min); }), "false");
        EXPECT_EQ(raisedText([&] { GlintworkParameter::constructIntervalParameter("p", t, "", min, min, max); }), "false");
        EXPECT_EQ(raisedText([&] { GlintworkParameter::constructIntervalParameter("p", t, "", min, max); }), "false");
        // Even empty metadata, which would lead to a plain parameter, does not get such a type
        // accepted.
        EXPECT_EQ(raisedText([&] { GlintworkParameter::constructIntervalParameter("p", t, ParserMetadataEntries{}); }),
                  "false");
    }
    // A default of another value type is refused by the typed access.
    EXPECT_EQ(raisedText([&] { GlintworkParameter::constructParameter("p", GlintworkType::Int, "", min); }),
              "strcmp(data_type_name(), type_name(typeid(T)))==0");
}

TEST(GlintworkParameterTest, MetadataChoosesBetweenPlainAndIntervalParameters) {
    auto make = [](GlintworkType type, ParserMetadataEntries metadata) {
        return GlintworkParameter::constructIntervalParameter("p", type, metadata);
    };
    auto noDefault = asInterval<int>(make(GlintworkType::Int, {entry("minValue", 1), entry("maxValue", 10)}));
    // The zero of the type is not moved into the range: with bounds 1 and 10 the value and the
    // default both stay 0.
    EXPECT_EQ(noDefault->value(), 0);
    EXPECT_EQ(noDefault->defaultValue(), 0);
    EXPECT_EQ(noDefault->lowerBound(), 1);
    EXPECT_EQ(noDefault->upperBound(), 10);

    // The default comes first and the description last, unlike in the case above, so entries are
    // found by name and not by position.
    auto withDefault = asInterval<int>(make(
        GlintworkType::Int,
        {entry("defaultValue", 3), entry("minValue", 1), entry("maxValue", 10), entry("description", QorString("d"))}));
    EXPECT_EQ(withDefault->value(), 3);
    EXPECT_EQ(withDefault->defaultValue(), 3);
    EXPECT_EQ(withDefault->description(), "d");

    // Two minValue entries: the first counts.
    EXPECT_EQ(asInterval<int>(make(GlintworkType::Int, {entry("minValue", 2), entry("minValue", 5), entry("maxValue", 9)}))
                  ->lowerBound(),
              2);

    // A bool scalar never becomes an interval parameter; the bool vectors do.
    auto b = as<bool>(make(GlintworkType::Bool, {entry("minValue", false), entry("maxValue", true)}));
    EXPECT_FALSE(b->isInterval());
    EXPECT_FALSE(b->value());
    // Shows that the default still counts when the bounds of a bool scalar are passed over;
    // without it the value would be false.
    EXPECT_TRUE(as<bool>(make(GlintworkType::Bool, {entry("minValue", false), entry("maxValue", true),
                                                   entry("defaultValue", true)}))
                    ->value());
    auto b3 = asInterval<bool3>(make(GlintworkType::Bool3, {entry("minValue", bool3(false)), entry("maxValue", bool3(true))}));
    EXPECT_EQ(b3->upperBound(), bool3(true));

    // A single bound is ignored; a description alone gives a plain zero-valued parameter.
    auto single = as<float>(make(GlintworkType::Float, {entry("maxValue", 4.0f), entry("defaultValue", 2.5f)}));
    EXPECT_FALSE(single->isInterval());
    EXPECT_EQ(single->value(), 2.5f);
    auto described = as<float>(make(GlintworkType::Float, {entry("description", QorString("how much"))}));
    EXPECT_EQ(described->value(), 0.0f);
    EXPECT_EQ(described->description(), "how much");

    // Names match exactly; a description that is no string is refused.
    EXPECT_FALSE(make(GlintworkType::Int, {entry("MinValue", 1), entry("maxValue", 2)})->isInterval());
    EXPECT_EQ(raisedText([&] { make(GlintworkType::Int, {entry("description", 3)}); }),
              "strcmp(data_type_name(), type_name(typeid(T)))==0");
}

// Walks the shared static table through its whole life: absent, built, used, destroyed. It expects
// to find no table at the start and leaves none behind, so a test that kept one alive would make
// the first check fail.
TEST(GlintworkParameterTest, TypeCodesNeedTheTable) {
    GlintworkType::BasicType code = GlintworkType::Void;
    // Starts as true only to have a defined value; the refused call below is judged by its
    // exception text alone.
    bool isArray = true;
    std::shared_ptr<const ParameterBase> f = Parameter<float>::create(1.0f, "f");
    EXPECT_EQ(raisedText([&] { GlintworkParameter::getTypeCode(f, code, isArray); }), "pTypeidToTypeCode != 0");
    EXPECT_EQ(raisedText([] { GlintworkParameterTestAccess::terminate(); }), "pTypeidToTypeCode");

    GlintworkParameterTestAccess::initialize();
    // Building twice is refused, so each initialize needs its own terminate before the next one.
    EXPECT_EQ(raisedText([] { GlintworkParameterTestAccess::initialize(); }), "!pTypeidToTypeCode");
    // Empty sequences are enough here, because the lookup goes by value-type name and not by
    // content. The interval case shows that an interval parameter of int gets the same code as a
    // plain one.
    const struct {
        std::shared_ptr<const ParameterBase> parameter;
        GlintworkType::BasicType code;
        bool isArray;
    } cases[] = {
        {Parameter<bool>::create(true, "b"), GlintworkType::Bool, false},
        {Parameter<int3>::create(int3(1), "i"), GlintworkType::Int3, false},
        {IntervalParameter<int>::create(1, 0, 2, "i"), GlintworkType::Int, false},
        {Parameter<float4x4>::create(float4x4(), "m"), GlintworkType::Float4x4, false},
        {Parameter<Tidewire::FloatSequence>::create({}, "a"), GlintworkType::Float, true},
        {Parameter<Tidewire::Float4Sequence>::create({}, "a"), GlintworkType::Float4, true},
    };
    for (const auto& c : cases) {
        // Preset to the opposite of the expected flag, so a call that failed to write it would be
        // noticed.
        isArray = !c.isArray;
        GlintworkParameter::getTypeCode(c.parameter, code, isArray);
        EXPECT_EQ(code, c.code) << c.parameter->data_type_name();
        EXPECT_EQ(isArray, c.isArray);
    }
    // Types without an entry are Unknown and leave the array flag alone.
    for (bool before : {false, true}) {
        isArray = before;
        GlintworkParameter::getTypeCode(Parameter<Tidewire::Float2Sequence>::create({}, "a"), code, isArray);
        EXPECT_EQ(code, GlintworkType::Unknown);
        EXPECT_EQ(isArray, before);
        GlintworkParameter::getTypeCode(Parameter<QorString>::create("s", "s"), code, isArray);
        EXPECT_EQ(code, GlintworkType::Unknown);
        EXPECT_EQ(isArray, before);
    }
    // Destroys the table again, after which the lookup is refused just as it was before the first
    // build.
    GlintworkParameterTestAccess::terminate();
    EXPECT_EQ(raisedText([&] { GlintworkParameter::getTypeCode(f, code, isArray); }), "pTypeidToTypeCode != 0");
}

}  // namespace
}  // namespace Qor
