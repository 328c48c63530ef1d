// The per-frame runtime end to end: kernel texts compiled by the front end and the per-frame back
// end, run once on the CPU; expected regions and dependents computed by hand from the inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>
#include <string>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerFrameFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxPerFrameRuntime.h"
#include "framework/kernforge/jit/core/VdxConstantContext.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

// Serves both as the encoded edge of an infinite region and as the start value when bounds are
// gathered with min and max.
constexpr float kInf = std::numeric_limits<float>::infinity();

using Region = PositionExtentInWorldSpace;
// Takes two opposite corners, not a corner and a size: rect(10, 10, 20, 30) is 10 wide and 20
// high.
Region rect(float x0, float y0, float x1, float y1) { return Region(PositionInWorldSpace(x0, y0), PositionInWorldSpace(x1, y1)); }
Region infinite() { return Region(ExtentInWorldSpace(InfiniteExtent{})); }

// The four functions depend on different inputs: needed on the dependent twice and src's pixel
// size, changed on mask's domain, generated on both domains. Needed never reads amount itself, so
// its result is right only if the dependents passed in match the parameters.
const char* const kAllFour =
    "input image4 src;\ninput image4 mask;\noutput pixel4 dst;\nparameter float amount;\ndependent float twice;\n"
    "void evaluateDependents() { twice = amount * 2.0; }\n"
    "region needed(region outputRegion, imageRef inputIndex) { return outset(outputRegion, float2(twice, 1.0) * pixelSize(src)); }\n"
    "region changed(region inputRegion, imageRef inputIndex) { return intersect(inputRegion, dod(mask)); }\n"
    "region generated() { return union(dod(src), dod(mask)); }\n"
    "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * twice + sampleNearest(mask, outCoord()); }";

// The helpers supply a matching set of inputs for kAllFour. Runtimes are created in the tests
// themselves, because the constants they share belong to the caller.
class VdxPerFrameRuntimeTest : public fetest::InitializedLibraryTest {
protected:
    // Null means that a failure is already recorded, so callers assert on the result. The kernel
    // list is local; the returned functions stay usable after it is gone.
    static std::shared_ptr<const VdxPerFrameCompiledFunctions> compile(const std::string& body) {
        auto kernels = KernelFrontEndCompiler(fetest::imageKernelText("K", body), nullptr, {}).kernels();
        if (kernels.size() != 1 || !kernels[0]->isValid()) {
            ADD_FAILURE() << (kernels.empty() ? std::string("no kernel")
                                              : ::testing::PrintToString(fetest::printed(kernels[0]->errorsAndWarnings())));
            return nullptr;
        }
        return IR2VdxPerFrameFunctionsBackEndCompiler(kernels[0]).perFrameCompiledFunctions();
    }
    // Builds a set of plain float parameters; tests use it for kernel parameters and for
    // ready-made dependents alike.
    static Tidewire::ParameterSet floats(std::initializer_list<std::pair<const char*, float>> values) {
        Tidewire::ParameterSet set;
        for (const auto& [name, v] : values) set.insert(Tidewire::Parameter<float>::create(v, QorString(name)));
        return set;
    }
    // A missing entry and an entry of another type both end as a null f, since dynamic_cast of
    // null is null. The NaN then returned equals nothing, so the caller's comparison fails as
    // well. The local p keeps the parameter alive while its value is read.
    static float floatOf(const Tidewire::ParameterSet& set, const char* name) {
        auto p = set.getParameter(QorString(name));
        auto* f = dynamic_cast<Tidewire::Parameter<float>*>(p.get());
        EXPECT_NE(f, nullptr) << name;
        return f ? f->value() : std::nanf("");
    }
    // src has unequal pixel sides on purpose of the needed check: with twice = 6 the outset is 6 *
    // 0.5 = 3 across and 1 * 2 = 2 down, so swapped axes would give another region.
    std::shared_ptr<InputOutputImagePixelExtentSet> pixelSizes() const {
        auto sizes = std::make_shared<InputOutputImagePixelExtentSet>();
        sizes->inputImages["src"] = PixelExtentInWorldSpace(0.5f, 2.0f);
        sizes->inputImages["mask"] = PixelExtentInWorldSpace(1.0f, 1.0f);
        sizes->outputImages["dst"] = PixelExtentInWorldSpace(1.0f, 1.0f);
        return sizes;
    }
    // The two domains overlap only in part: their intersection is (20, 0, 100, 40) and their
    // bounding box (0, -10, 130, 50), so neither result equals one of the inputs.
    InputDODs dods() const { return {{"src", rect(0, 0, 100, 50)}, {"mask", rect(20, -10, 130, 40)}}; }
};

TEST_F(VdxPerFrameRuntimeTest, AllFourFunctionsRunOnTheCpu) {
    auto compiled = compile(kAllFour);
    ASSERT_TRUE(compiled);
    // Starts out null and is passed by reference; the first runtime fills it and the later ones in
    // this test reuse it.
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    const auto params = floats({{"amount", 3.0f}});
    Tidewire::ParameterSet dependents;
    {
        VdxPerFrameRuntime runtime(compiled, constants, false);
        // Has to run before needed, which takes the dependents written here as an input. amount =
        // 3 gives twice = 6.
        runtime.evaluateDependents(params, dependents, pixelSizes());
    }
    ASSERT_EQ(dependents.size(), 1u);
    EXPECT_EQ(floatOf(dependents, "twice"), 6.0f);

    // needed: outset by (twice, 1) times src's pixel size (0.5, 2) = (3, 2).
    {
        VdxPerFrameRuntime runtime(compiled, constants, false);
        EXPECT_EQ(runtime.needed(rect(10, 10, 20, 30), "src", dods(), params, dependents, pixelSizes()),
                  rect(7, 8, 23, 32));
    }
    // changed: the input region clipped to the mask's domain.
    {
        VdxPerFrameRuntime runtime(compiled, constants, false);
        // The left and bottom edges come from the mask and the other two from the input: max(0,
        // 20) = 20, max(0, -10) = 0, min(50, 130) = 50, min(50, 40) = 40.
        EXPECT_EQ(runtime.changed(rect(0, 0, 50, 50), "mask", dods(), params, dependents, pixelSizes()),
                  rect(20, 0, 50, 40));
    }
    // generated: the bounding box of both domains.
    {
        VdxPerFrameRuntime runtime(compiled, constants, false);
        // No region argument is passed, since the result follows from the domains alone: min(0,
        // 20) = 0, min(0, -10) = -10, max(100, 130) = 130, max(50, 40) = 50.
        EXPECT_EQ(runtime.generated(dods(), params, dependents, pixelSizes()), rect(0, -10, 130, 50));
    }
    // Another parameter value reaches the same constants.
    {
        const auto other = floats({{"amount", 0.5f}});
        Tidewire::ParameterSet deps;
        VdxPerFrameRuntime runtime(compiled, constants, false);
        runtime.evaluateDependents(other, deps, pixelSizes());
        EXPECT_EQ(floatOf(deps, "twice"), 1.0f);
        // One runtime runs two functions in a row here. With twice = 1 the outset is (1 * 0.5, 1 *
        // 2) = (0.5, 2), so only the x edges differ from the first result; the y factor in the
        // kernel is a constant.
        EXPECT_EQ(runtime.needed(rect(10, 10, 20, 30), "src", dods(), other, deps, pixelSizes()), rect(9.5f, 8, 20.5f, 32));
    }
}

TEST_F(VdxPerFrameRuntimeTest, InfiniteAndUndefinedRegionsTravelEncoded) {
    auto compiled = compile(kAllFour);
    ASSERT_TRUE(compiled);
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    const auto params = floats({{"amount", 3.0f}});
    // The dependent is handed over ready-made, 2 * 3 = 6, so evaluateDependents need not run
    // first.
    const auto deps = floats({{"twice", 6.0f}});
    VdxPerFrameRuntime runtime(compiled, constants, false);
    // An infinite region goes in as (-inf, -inf, inf, inf) and outset keeps it infinite.
    EXPECT_TRUE(runtime.needed(infinite(), "src", dods(), params, deps, pixelSizes()).isInfinite());
    // Clipping an infinite region to the mask gives the mask's domain.
    EXPECT_EQ(runtime.changed(infinite(), "mask", dods(), params, deps, pixelSizes()), rect(20, -10, 130, 40));
}

// transform(m, r): the bounding box of r's four corners mapped through m (a float3x3's third
// column translates). Each corner must be multiplied with both rows of m; the expected boxes
// are the corners mapped here by hand.
TEST_F(VdxPerFrameRuntimeTest, TransformedRegionsAreTheBoundingBoxesOfTheMappedCorners) {
    struct Row {
        const char* what;
        const char* matrix;  // kernel text, column by column
        // The first two entries of each column in turn; the third row is dropped. Columns (0.5, 0,
        // 0), (0, 0.5, 0), (3, 5, 1) become {0.5, 0, 0, 0.5, 3, 5}, and a float2x2 gets zeros for
        // tx and ty.
        float m[6];          // (a, b, c, d, tx, ty): x' = a x + c y + tx, y' = b x + d y + ty
    } rows[] = {
        {"twice the size", "float3x3(2.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 1.0)", {2, 0, 0, 2, 0, 0}},
        {"half the size, moved", "float3x3(0.5, 0.0, 0.0, 0.0, 0.5, 0.0, 3.0, 5.0, 1.0)", {0.5f, 0, 0, 0.5f, 3, 5}},
        {"a quarter turn", "float3x3(0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0)", {0, 1, -1, 0, 0, 0}},
        {"mirrored and sheared", "float3x3(-1.0, 0.5, 0.0, 0.25, 3.0, 0.0, -2.0, 1.0, 1.0)", {-1, 0.5f, 0.25f, 3, -2, 1}},
        {"a float2x2 shear", "float2x2(1.0, 0.0, 2.0, 1.0)", {1, 0, 2, 1, 0, 0}},
    };
    // Neither square nor centred on the origin, so turns and mirrors move it: the quarter turn
    // maps x to -y and y to x and gives (-6, 1, -2, 8).
    const Region input = rect(1, 2, 8, 6);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string m = row.matrix;
        auto compiled = compile("input image4 src;\ninput image4 mask;\noutput pixel4 dst;\n"
                                "region needed(region outputRegion, imageRef inputRef) { return transform(" + m +
                                ", outputRegion); }\n"
                                "region changed(region inputRegion, imageRef inputRef) { return transform(" + m +
                                ", inputRegion); }\n"
                                "void evaluatePixel() { dst = sampleNearest(src, outCoord()) + sampleNearest(mask, outCoord()); }");
        ASSERT_TRUE(compiled);
        // The bounds start inside out, so the first corner replaces all four.
        float x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
        for (float x : {1.0f, 8.0f})
            for (float y : {2.0f, 6.0f}) {
                // All four corners are needed. In the mirrored and sheared row, (8, 2) gives the
                // smallest u, -9.5, (1, 2) the smallest v, 7.5, (1, 6) the largest u, -1.5, and
                // (8, 6) the largest v, 23.
                const float u = row.m[0] * x + row.m[2] * y + row.m[4], v = row.m[1] * x + row.m[3] * y + row.m[5];
                x0 = std::min(x0, u), x1 = std::max(x1, u), y0 = std::min(y0, v), y1 = std::max(y1, v);
            }
        // Each row compiles its own kernel, so it also starts with its own constants. The
        // parameter set stays empty because this kernel declares none.
        std::shared_ptr<VdxRuntimeConstantsBase> constants;
        Tidewire::ParameterSet params, dependents;
        {
            VdxPerFrameRuntime runtime(compiled, constants, false);
            EXPECT_EQ(runtime.needed(input, "src", dods(), params, dependents, pixelSizes()), rect(x0, y0, x1, y1));
        }
        {
            VdxPerFrameRuntime runtime(compiled, constants, false);
            EXPECT_EQ(runtime.changed(input, "src", dods(), params, dependents, pixelSizes()), rect(x0, y0, x1, y1));
        }
    }
}

TEST_F(VdxPerFrameRuntimeTest, RegionEncodingBothWays) {
    const float nan = std::nanf("");
    EXPECT_EQ(regionToFloat4(infinite()), float4(-kInf, -kInf, kInf, kInf));
    // A region without extent loses its position: (3, 4) does not survive, and the encoding is a
    // fixed inside-out box.
    EXPECT_EQ(regionToFloat4(Region(PositionInWorldSpace(3, 4), ExtentInWorldSpace())), float4(0, 0, -1, -1));
    EXPECT_EQ(regionToFloat4(rect(1, 2, 5, 7)), float4(1, 2, 5, 7));
    // One infinite edge is enough to make the whole region infinite, and the finite edges are then
    // dropped. A box whose right edge lies left of its left edge, such as 5 to 1, decodes to the
    // empty region.
    struct Case {
        float4 in;
        Region expected;
    } cases[] = {
        {float4(0, 0, -1, -1), Region()},
        {float4(-kInf, 5, 10, 10), infinite()},
        {float4(1, 2, kInf, 3), infinite()},
        {float4(1, 2, 5, 7), rect(1, 2, 5, 7)},
        {float4(5, 2, 1, 7), Region()},
    };
    for (const auto& c : cases) EXPECT_EQ(float4ToRegion(c.in), c.expected) << c.in[0] << " " << c.in[1];
    // A NaN is not infinite.
    EXPECT_FALSE(float4ToRegion(float4(nan, 0, 1, 1)).isInfinite());
}

// With no function to run, the empty domains and null pixel sizes are accepted, and each call
// falls back to a fixed answer.
TEST_F(VdxPerFrameRuntimeTest, AbsentFunctionsGiveTheirDefaults) {
    auto compiled = compile("input image4 src;\noutput pixel4 dst;\n"
                            "void evaluatePixel() { dst = sampleNearest(src, outCoord()); }");
    ASSERT_TRUE(compiled);
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    const Tidewire::ParameterSet none;
    const Region r = rect(1, 2, 3, 4);
    {
        // The constructor's last argument decides the default of needed: true returns the
        // requested region unchanged, false asks for an infinite one.
        VdxPerFrameRuntime pointwise(compiled, constants, true);
        EXPECT_EQ(pointwise.needed(r, "src", {}, none, none, nullptr), r);
    }
    VdxPerFrameRuntime runtime(compiled, constants, false);
    EXPECT_TRUE(runtime.needed(r, "src", {}, none, none, nullptr).isInfinite());
    EXPECT_EQ(runtime.changed(r, "src", {}, none, none, nullptr), r);
    EXPECT_EQ(runtime.generated({}, none, none, nullptr), Region());
    // The set already holds an entry, which shows that a kernel without evaluateDependents neither
    // clears the set nor adds to it.
    auto dependents = floats({{"kept", 1.0f}});
    runtime.evaluateDependents(none, dependents, nullptr);
    ASSERT_EQ(dependents.size(), 1u);
    EXPECT_EQ(floatOf(dependents, "kept"), 1.0f);
}

// The expected strings are the text of the checked conditions, so rewording such a condition in
// the runtime, even by renaming a variable, requires the same change here.
TEST_F(VdxPerFrameRuntimeTest, RefusalsNameTheirCondition) {
    auto compiled = compile(kAllFour);
    ASSERT_TRUE(compiled);
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    VdxPerFrameRuntime runtime(compiled, constants, false);
    const auto deps = floats({{"twice", 6.0f}});
    // strength is not declared by the kernel. One unknown name gets the whole set refused,
    // although amount itself is valid.
    const auto foreign = floats({{"amount", 3.0f}, {"strength", 1.0f}});
    EXPECT_EQ(fetest::thrownText([&] { runtime.needed(rect(0, 0, 1, 1), "src", dods(), foreign, deps, pixelSizes()); }),
              "isParameterSetCompatibleWithKernel(paramSet, pPixelSizeImages, pRegMap)");
    Tidewire::ParameterSet out;
    EXPECT_EQ(fetest::thrownText([&] { runtime.evaluateDependents(foreign, out, pixelSizes()); }),
              "isParameterSetCompatibleWithKernel(paramSet, pPixelSizeImages, "
              "pCompiledFunctions_->pEvaluateDependents_->spSM4RegMap)");
    // The refusal comes before any dependent is written, so the output set is still empty.
    EXPECT_EQ(out.size(), 0u);

    // An unknown input is refused after the parameters reached the constants.
    const auto params = floats({{"amount", 4.5f}});
    EXPECT_EQ(fetest::thrownText([&] { runtime.needed(rect(0, 0, 1, 1), "nothere", dods(), params, deps, pixelSizes()); }),
              "indexI != pFunc->spImageNameToIndexMap_->end()");
    // The value is read back through needed's own register map, because that function's call wrote
    // it. Finding 4.5 proves the order: parameters are stored first, then the image name is looked
    // up.
    const RegisterMap& map = *compiled->pNeeded_->spSM4RegMap;
    auto amount = constants->ConstructConstantParameterFromReg(map.find("amount"), true);
    auto* value = dynamic_cast<Tidewire::Parameter<float>*>(amount.get());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->value(), 4.5f);
}

TEST_F(VdxPerFrameRuntimeTest, TheConstantsAreKeptReusedAndReplaced) {
    auto compiled = compile(kAllFour);
    ASSERT_TRUE(compiled);
    const int32_t n = compiled->getContextInfo().numConstantBuffers;
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    { VdxPerFrameRuntime runtime(compiled, constants, false); }
    ASSERT_TRUE(constants);
    // More slots than the compiled functions ask for are allowed, so only the lower bound is
    // checked. The cast to a signed type keeps the comparison with n free of sign conversion.
    EXPECT_GE(static_cast<int64_t>(constants->constantContext()->SlotCount()), n);
    // Comparing raw addresses works because constants holds the object throughout, so another
    // object cannot take over its address.
    const auto* first = constants.get();
    { VdxPerFrameRuntime runtime(compiled, constants, false); }
    EXPECT_EQ(constants.get(), first);

    // One slot short of the requirement, which is enough to force a replacement. tooFew keeps its
    // own reference, so the old object stays alive and the new one must have a different address.
    auto tooFew = std::make_shared<VdxRuntimeConstantsBase>(n - 1);
    std::shared_ptr<VdxRuntimeConstantsBase> held = tooFew;
    { VdxPerFrameRuntime runtime(compiled, held, false); }
    EXPECT_NE(held.get(), tooFew.get());
    EXPECT_GE(static_cast<int64_t>(held->constantContext()->SlotCount()), n);
}

TEST_F(VdxPerFrameRuntimeTest, AZeroDivisorIsAGeneratedCodeFailure) {
    auto compiled = compile("input image4 src;\noutput pixel4 dst;\nparameter int divisor;\ndependent int q;\n"
                            "void evaluateDependents() { q = 7 / divisor; }\n"
                            "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * float(q); }");
    ASSERT_TRUE(compiled);
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    VdxPerFrameRuntime runtime(compiled, constants, false);
    Tidewire::ParameterSet params;
    // The divisor is a parameter, so the division 7 / 0 is reached when the code runs and not
    // while the kernel is compiled.
    params.insert(Tidewire::Parameter<int>::create(0, QorString("divisor")));
    Tidewire::ParameterSet out;
    // Lists just the images this kernel has; pixelSizes() would also name mask.
    auto sizes = std::make_shared<InputOutputImagePixelExtentSet>();
    sizes->inputImages["src"] = PixelExtentInWorldSpace();
    sizes->outputImages["dst"] = PixelExtentInWorldSpace();
    // A try block instead of EXPECT_THROW, because the condition carried by the exception is
    // checked too. An exception of another type is not caught here and fails the test.
    try {
        runtime.evaluateDependents(params, out, sizes);
        ADD_FAILURE() << "no exception";
    } catch (const CPURuntimeException& e) {
        EXPECT_EQ(e.condition(), 0u);
    }
}

TEST_F(VdxPerFrameRuntimeTest, ADependentArrayComesBackThroughItsUav) {
    auto compiled = compile("input image4 src;\noutput pixel4 dst;\nparameter float amount;\n"
                            "dependent float first;\ndependent float values[2];\n"
                            "void evaluateDependents() { first = amount; values[0] = amount * 3.0; values[1] = amount - 1.0; }\n"
                            "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * values[1]; }");
    ASSERT_TRUE(compiled);
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    VdxPerFrameRuntime runtime(compiled, constants, false);
    Tidewire::ParameterSet dependents;
    auto sizes = std::make_shared<InputOutputImagePixelExtentSet>();
    sizes->inputImages["src"] = PixelExtentInWorldSpace();
    sizes->outputImages["dst"] = PixelExtentInWorldSpace();
    runtime.evaluateDependents(floats({{"amount", 2.0f}}), dependents, sizes);
    // The array counts as one entry next to the scalar. With amount = 2 the results are first = 2,
    // values[0] = 2 * 3 = 6 and values[1] = 2 - 1 = 1.
    ASSERT_EQ(dependents.size(), 2u);
    EXPECT_EQ(floatOf(dependents, "first"), 2.0f);
    auto values = dependents.getParameter(QorString("values"));
    ASSERT_TRUE(values);
    // The cast matches the exact vector type, allocator included; a vector with the default
    // allocator is a different type and would give null.
    auto* array = dynamic_cast<Tidewire::Parameter<std::vector<float, QorAllocator<float>>>*>(values.get());
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->value().size(), 2u);
    EXPECT_EQ(array->value()[0], 6.0f);
    EXPECT_EQ(array->value()[1], 1.0f);
}

TEST_F(VdxPerFrameRuntimeTest, AParameterNotGivenKeepsWhatTheConstantsLastHeld) {
    auto compiled = compile(kAllFour);
    ASSERT_TRUE(compiled);
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    const auto deps = floats({{"twice", 6.0f}});
    {
        VdxPerFrameRuntime runtime(compiled, constants, false);
        Tidewire::ParameterSet out;
        runtime.evaluateDependents(floats({{"amount", 3.0f}}), out, pixelSizes());
        EXPECT_EQ(floatOf(out, "twice"), 6.0f);
    }
    // A new runtime with the same constants. The earlier amount = 3 lives in the constants and not
    // in the runtime, so the empty parameter set is accepted and twice is again 6. A caller that
    // wants another value has to pass it.
    VdxPerFrameRuntime runtime(compiled, constants, false);
    Tidewire::ParameterSet out;
    runtime.evaluateDependents(Tidewire::ParameterSet(), out, pixelSizes());
    EXPECT_EQ(floatOf(out, "twice"), 6.0f);
}

// A region transformed by a matrix is the bounding box of its four transformed corners; a 3x3
// matrix maps (x, y, 1), so its third column (m[2].x, m[2].y) moves the region. The translation
// comes from a parameter so that nothing is folded before the CPU code runs.
TEST_F(VdxPerFrameRuntimeTest, TransformGivesTheBoundsOfTheTransformedCorners) {
    struct Row {
        const char* name;
        const char* matrix;  // columns, in the kernel language's order
        // Written with amount already replaced by 3, so these numbers must change together with
        // the value passed below. In the 2x2 row, amount is the y scale instead of a translation.
        float m[6];          // the same map: x' = m0 x + m2 y + m4, y' = m1 x + m3 y + m5 (amount = 3)
    } rows[] = {
        {"translation", "float3x3(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, amount, -4.0, 1.0)", {1, 0, 0, 1, 3, -4}},
        {"scale and translation", "float3x3(2.0, 0.0, 0.0, 0.0, 0.5, 0.0, amount, 5.0, 1.0)", {2, 0, 0, 0.5f, 3, 5}},
        {"quarter turn and translation", "float3x3(0.0, 1.0, 0.0, -1.0, 0.0, 0.0, amount, 1.0, 1.0)", {0, 1, -1, 0, 3, 1}},
        {"mirror and translation", "float3x3(-1.0, 0.0, 0.0, 0.0, -2.0, 0.0, amount, 2.0, 1.0)", {-1, 0, 0, -2, 3, 2}},
        {"shear", "float3x3(1.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0)", {1, 0, 1, 1, 0, 0}},
        {"2x2 mirror", "float2x2(-1.0, 0.0, 0.0, amount)", {-1, 0, 0, 3, 0, 0}},
    };
    const float x0 = 10, y0 = 10, x1 = 20, y1 = 30;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto compiled = compile(std::string("input image4 src;\noutput pixel4 dst;\nparameter float amount;\n"
                                            "region needed(region outputRegion, imageRef inputIndex) { return transform(") +
                                row.matrix + ", outputRegion); }\n"
                                             "void evaluatePixel() { dst = sampleNearest(src, outCoord()); }");
        ASSERT_TRUE(compiled);
        const float* m = row.m;
        // Left, top, right and bottom, again starting inside out. For the quarter turn, x' = 3 - y
        // runs from -27 to -7 and y' = x + 1 from 11 to 21, giving (-27, 11, -7, 21).
        float l = kInf, t = kInf, r = -kInf, b = -kInf;
        for (float x : {x0, x1})
            for (float y : {y0, y1}) {
                const float u = m[0] * x + m[2] * y + m[4], v = m[1] * x + m[3] * y + m[5];
                l = std::min(l, u), r = std::max(r, u), t = std::min(t, v), b = std::max(b, v);
            }
        std::shared_ptr<VdxRuntimeConstantsBase> constants;
        // amount is declared in the kernel text of every row, so one parameter set fits them all,
        // including the shear, whose matrix does not use it.
        const auto params = floats({{"amount", 3.0f}});
        Tidewire::ParameterSet dependents;
        VdxPerFrameRuntime runtime(compiled, constants, false);
        auto sizes = std::make_shared<InputOutputImagePixelExtentSet>();
        sizes->inputImages["src"] = PixelExtentInWorldSpace(1.0f, 1.0f);
        sizes->outputImages["dst"] = PixelExtentInWorldSpace(1.0f, 1.0f);
        EXPECT_EQ(runtime.needed(rect(x0, y0, x1, y1), "src", {{"src", rect(0, 0, 100, 50)}}, params, dependents, sizes),
                  rect(l, t, r, b));
    }
}

}  // namespace
}  // namespace Qor::Kernforge
