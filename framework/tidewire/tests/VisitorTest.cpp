#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/NamePredicates.h"
#include "framework/tidewire/Parameter.h"
#include "framework/tidewire/ParameterVisitorBase.h"
#include "framework/tidewire/tests/LeakCheck.h"

using namespace Qor;
using namespace Qor::Tidewire;

namespace {

class VisitorTest : public tidewire_test::LeakCheckedTest {};

// Records which operation each visit reached, and the parameter passed to it.
class RecordingVisitor : public ParameterVisitorBase {
public:
    std::string reached;
    const ParameterBase* parameter = nullptr;

#define RECORD(Arg, Label)                 \
    void visit(Arg p) override {           \
        reached = Label;                   \
        parameter = p;                     \
    }
    RECORD(ParameterBase*, "general")
    RECORD(Parameter<QorString>*, "string")
    RECORD(Parameter<float4x4>*, "float4x4")
    RECORD(Parameter<float3x3>*, "float3x3")
    RECORD(Parameter<float2x2>*, "float2x2")
    RECORD(Parameter<float4>*, "float4")
    RECORD(Parameter<float3>*, "float3")
    RECORD(Parameter<float2>*, "float2")
    RECORD(Parameter<float>*, "float")
    RECORD(Parameter<bool4>*, "bool4")
    RECORD(Parameter<bool3>*, "bool3")
    RECORD(Parameter<bool2>*, "bool2")
    RECORD(Parameter<bool>*, "bool")
    RECORD(Parameter<int4>*, "int4")
    RECORD(Parameter<int3>*, "int3")
    RECORD(Parameter<int2>*, "int2")
    RECORD(Parameter<int>*, "int")
#undef RECORD
};

// A value type of another library: any copyable, comparable, printable type will do.
enum class Mode { A, B };
std::ostream& operator<<(std::ostream& os, Mode m) { return os << (m == Mode::A ? "A" : "B"); }

}  // namespace

TEST_F(VisitorTest, EachValueTypeReachesItsOwnOperation) {
    struct Case {
        std::shared_ptr<ParameterBase> parameter;
        const char* expected;
    };
    const Case cases[] = {
        {Parameter<int>::create(1, "p"), "int"},
        {Parameter<unsigned int>::create(1u, "p"), "general"},
        {Parameter<UnsignedLong>::create(1u, "p"), "general"},
        {Parameter<float>::create(1.0f, "p"), "float"},
        {Parameter<bool>::create(true, "p"), "bool"},
        {Parameter<int2>::create(int2(), "p"), "int2"},
        {Parameter<int3>::create(int3(), "p"), "int3"},
        {Parameter<int4>::create(int4(), "p"), "int4"},
        {Parameter<bool2>::create(bool2(), "p"), "bool2"},
        {Parameter<bool3>::create(bool3(), "p"), "bool3"},
        {Parameter<bool4>::create(bool4(), "p"), "bool4"},
        {Parameter<float2>::create(float2(), "p"), "float2"},
        {Parameter<float3>::create(float3(), "p"), "float3"},
        {Parameter<float4>::create(float4(), "p"), "float4"},
        {Parameter<float2x2>::create(float2x2(), "p"), "float2x2"},
        {Parameter<float3x3>::create(float3x3(), "p"), "float3x3"},
        {Parameter<float4x4>::create(float4x4(), "p"), "float4x4"},
        {Parameter<QorString>::create(QorString("s"), "p"), "string"},
        {Parameter<FloatSequence>::create(FloatSequence(), "p"), "general"},
        {Parameter<Float2Sequence>::create(Float2Sequence(), "p"), "general"},
        {Parameter<Float3Sequence>::create(Float3Sequence(), "p"), "general"},
        {Parameter<Float4Sequence>::create(Float4Sequence(), "p"), "general"},
        {IntervalParameter<float>::create(1.0f, 0.0f, 2.0f, "p"), "float"},
        {IntervalParameter<FloatSequence>::create(FloatSequence(), FloatSequence(), FloatSequence(), "p"), "general"},
        {Parameter<Mode>::create(Mode::A, "p"), "general"},
    };
    for (const Case& c : cases) {
        RecordingVisitor visitor;
        c.parameter->visit(visitor);
        EXPECT_EQ(visitor.reached, c.expected) << c.parameter->data_type_name();
        EXPECT_EQ(visitor.parameter, c.parameter.get());
    }
}

TEST_F(VisitorTest, ParameterOfAnotherLibrarysTypeBehavesAlike) {
    auto p = Parameter<Mode>::create(Mode::A, "mode", "m");
    std::ostringstream os;
    os << *p;
    EXPECT_EQ(os.str(), "mode m A");
    p->setClean();
    p->setValue(Mode::B);
    EXPECT_TRUE(p->isDirty());
    EXPECT_EQ(p->clone()->typedValue<Mode>(), Mode::B);
}

TEST_F(VisitorTest, ParameterNameMatchesWholeBytesOnly) {
    auto named = Parameter<int>::create(0, "Radius");
    auto lower = Parameter<int>::create(0, "radius");
    auto trailing = Parameter<int>::create(0, "Radius ");
    auto empty = Parameter<int>::create(0, "");
    const ParameterNameEquals radius(QorString("Radius"));
    EXPECT_TRUE(radius(named.get()));
    EXPECT_FALSE(radius(lower.get()));
    EXPECT_FALSE(radius(trailing.get()));
    EXPECT_FALSE(radius(empty.get()));

    const ParameterNameEquals none(QorString(""));
    EXPECT_TRUE(none(empty.get()));
    EXPECT_FALSE(none(named.get()));

    // A copy keeps matching what the source matched, after the source is reassigned too.
    ParameterNameEquals source(QorString("Radius"));
    ParameterNameEquals copy(source);
    source = ParameterNameEquals(QorString("radius"));
    EXPECT_TRUE(copy(named.get()));
    EXPECT_FALSE(copy(lower.get()));
    EXPECT_TRUE(source(lower.get()));

    std::vector<const ParameterBase*> list{lower.get(), named.get(), trailing.get()};
    EXPECT_EQ(*std::find_if(list.begin(), list.end(), ParameterNameEquals(QorString("Radius"))), named.get());
    EXPECT_EQ(std::find_if(list.begin(), list.end(), ParameterNameEquals(QorString("x"))), list.end());
}
