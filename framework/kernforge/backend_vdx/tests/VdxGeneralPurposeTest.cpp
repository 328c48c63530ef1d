// General-purpose code on the CPU: a graph's evaluateParameters compiled by the general-purpose
// front end and back end, run once; outputs checked against values computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/api/Diagnostics.h"
#include "framework/kernforge/backend_vdx/IR2VdxGeneralPurposeBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxGeneralPurposeRuntime.h"
#include "framework/kernforge/general_purpose/GeneralPurposeFrontEndCompiler.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

// Each test compiles a source text with compile(), builds a runtime over the result, runs it on a
// parameter set from inputs() and reads the outputs back with names() and floatAt().
class VdxGeneralPurposeTest : public fetest::InitializedLibraryTest {
protected:
    // Parses the text with "gain" and "count" as inputs and the given outputs, then compiles the
    // function called `name`. It returns null only when there is no parse tree; source errors are
    // recorded as test failures but do not stop it. A name the source lacks still gives an object,
    // with a null pFunction_, so callers check both pointers before making a runtime.
    static std::shared_ptr<IR2VdxGeneralPurposeCompiledFunctions> compile(const std::string& text,
                                                                          const std::vector<ParameterNameType>& outputs,
                                                                          const std::string& name = "evaluateParameters") {
        const std::vector<ParameterNameType> inputs{{"gain", GlintworkType::Float}, {"count", GlintworkType::Int}};
        auto tree = GeneralPurposeFrontEndCompiler(text, inputs, outputs, {}).pParseTree();
        if (!tree || !tree->pParseTree()) {
            ADD_FAILURE() << "no tree";
            return nullptr;
        }
        EXPECT_EQ(nErrors(tree->errorsAndWarnings()), 0) << ::testing::PrintToString(fetest::printed(tree->errorsAndWarnings()));
        // Repeats the names and types of `inputs` in the form the back end takes. The two lists
        // must be changed together, and inputs() below must supply parameters that match them.
        std::vector<NameTypeMetadata> parameters{{"gain", GlintworkType::Float, {}}, {"count", GlintworkType::Int, {}}};
        return IR2VdxGeneralPurposeBackEndCompiler(tree, name, parameters, {}).pCompiledFunctions();
    }
    // Both parameters are always supplied, even for sources that read only one of them.
    static Tidewire::ParameterSet inputs(float gain, int count) {
        Tidewire::ParameterSet set;
        set.insert(Tidewire::Parameter<float>::create(gain, QorString("gain")));
        set.insert(Tidewire::Parameter<int>::create(count, QorString("count")));
        return set;
    }
    // Keeps the set's iteration order, so comparing the result checks the order of the outputs as
    // well as their names.
    static std::vector<std::string> names(const Tidewire::ParameterSet& set) {
        std::vector<std::string> result;
        for (const auto& p : set) {
            // Held in a local so that begin() and end() refer to the same string object.
            const QorString n = p->name();
            result.emplace_back(n.begin(), n.end());
        }
        return result;
    }
    // A parameter of another type fails the test and yields NaN, which compares unequal to
    // everything, so no expected value can match by accident.
    static float floatAt(const Tidewire::ParameterSet& set, uint64_t i) {
        auto* f = dynamic_cast<Tidewire::Parameter<float>*>(set.parameter(i).get());
        EXPECT_NE(f, nullptr);
        return f ? f->value() : std::nanf("");
    }
};

// "zeta" is declared and assigned first yet comes out second. With gain 1.5 and count 4, alpha is
// 1.5 + 1 = 2.5 and zeta is 1.5 * 4 = 6; floats hold these values exactly, so the comparisons need
// no tolerance.
TEST_F(VdxGeneralPurposeTest, OutputsComeInRegisterNameOrderWithComputedValues) {
    auto compiled = compile("void evaluateParameters() { zeta = gain * float(count); alpha = gain + 1.0; }",
                            {{"zeta", GlintworkType::Float}, {"alpha", GlintworkType::Float}});
    ASSERT_TRUE(compiled && compiled->pFunction_);
    IR2VdxGeneralPurposeRuntime runtime(compiled, nullptr);
    Tidewire::ParameterSet out;
    runtime.runFunction(inputs(1.5f, 4), out);
    // Fatal, so the reads by index below happen only when both outputs exist in this order.
    ASSERT_EQ(names(out), (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(floatAt(out, 0), 2.5f);
    EXPECT_EQ(floatAt(out, 1), 6.0f);
}

// Covers two kinds of extra input: "count", which is declared but not read by the source, and
// "unknown", which was never declared to the compiler. Neither changes the result, 2 * 3 = 6, or
// adds an output.
TEST_F(VdxGeneralPurposeTest, AnUnusedInputIsIgnoredAndOneScalarGivesOneParameter) {
    auto compiled = compile("void evaluateParameters() { result = gain * 3.0; }", {{"result", GlintworkType::Float}});
    ASSERT_TRUE(compiled && compiled->pFunction_);
    IR2VdxGeneralPurposeRuntime runtime(compiled, nullptr);
    auto in = inputs(2.0f, 9);
    in.insert(Tidewire::Parameter<float>::create(5.0f, QorString("unknown")));
    Tidewire::ParameterSet out;
    runtime.runFunction(in, out);
    ASSERT_EQ(names(out), (std::vector<std::string>{"result"}));
    EXPECT_EQ(floatAt(out, 0), 6.0f);
}

// other() writes the same output, so running it instead would give 1. The expected 8 comes from
// helper(4) = 4 * 2, which also shows that functions called by the requested one are compiled with
// it.
TEST_F(VdxGeneralPurposeTest, OnlyTheRequestedFunctionIsCompiled) {
    const std::string text = "float helper(float v) { return v * 2.0; }\n"
                             "void other() { result = 1.0; }\n"
                             "void evaluateParameters() { result = helper(gain); }";
    auto compiled = compile(text, {{"result", GlintworkType::Float}});
    ASSERT_TRUE(compiled && compiled->pFunction_);
    IR2VdxGeneralPurposeRuntime runtime(compiled, nullptr);
    Tidewire::ParameterSet out;
    runtime.runFunction(inputs(4.0f, 0), out);
    EXPECT_EQ(floatAt(out, 0), 8.0f);

    // A name the source lacks gives no function, and a runtime over it is refused.
    auto missing = compile(text, {{"result", GlintworkType::Float}}, "absent");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->pFunction_);
    EXPECT_EQ(fetest::thrownText([&] { IR2VdxGeneralPurposeRuntime r(missing, nullptr); }), "pFunction_");
}

// A null second argument makes a runtime create its own constants, so two runtimes over the same
// compiled code hold different objects. Constants passed in are used as they are, which lets a
// caller share them.
TEST_F(VdxGeneralPurposeTest, RuntimesWithoutConstantsEachMakeTheirOwn) {
    auto compiled = compile("void evaluateParameters() { result = gain; }", {{"result", GlintworkType::Float}});
    ASSERT_TRUE(compiled && compiled->pFunction_);
    IR2VdxGeneralPurposeRuntime first(compiled, nullptr);
    IR2VdxGeneralPurposeRuntime second(compiled, nullptr);
    ASSERT_TRUE(first.constants() && second.constants());
    EXPECT_NE(first.constants(), second.constants());
    // Sized from the compiled code's own constant-buffer count.
    auto given = std::make_shared<VdxRuntimeConstantsBase>(compiled->getContextInfo().numConstantBuffers);
    IR2VdxGeneralPurposeRuntime third(compiled, given);
    EXPECT_EQ(third.constants(), given);
}

}  // namespace
}  // namespace Qor::Kernforge
