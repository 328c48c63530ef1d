// Kernel interfaces built from kernels compiled through the real front end, and their printed
// forms.
#include "framework/kernforge/backend_utils/KernelInterface.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/kernforge/PluralSuffix.h"
#include "framework/kernforge/backend_utils/KernelInterfaceBuilder.h"
#include "framework/kernforge/backend_utils/MaterialKernelInterfaceBuilder.h"
#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"
#include "framework/kernforge/backend_utils/VertexKernelInterfaceBuilder.h"
#include "framework/kernforge/backend_utils/tests/AnalysisTrees.h"
#include "framework/kernforge/backend_utils/tests/FrontEndFixture.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {
namespace {

using Lines = std::vector<std::string>;

// Anything with a stream operator can be compared as text this way, which lets the whole-interface
// expectations below check layout and content in one comparison.
template <typename T>
std::string printed(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

// Keys come back in the map's own iteration order. The expected lists are written alphabetically,
// so they check the name ordering as well as the membership.
template <typename Map>
Lines keys(const Map& map) {
    Lines out;
    for (const auto& entry : map) out.push_back(entry.first);
    return out;
}

// The metadata lines as the metadata-list writer makes them.
std::string metadataLines(const ParserMetadataEntries& entries) {
    std::ostringstream os;
    printParameterVector(os, entries);
    return os.str();
}

// Tests that compile source use this fixture; the two plain TEST cases build their input by hand
// and do without it.
class KernelInterfaceText : public FrontEndFixture {};

// Each declaration covers a separate case. The three images are read by nearest sampling, by
// linear sampling, and by pixelSize alone. The output spare is never written and precedes dst. The
// parameter gain is read only in evaluateDependents, offset only in evaluatePixel, and unused
// nowhere. Both dependents are assigned, but only d is read per pixel.
const char* const kBlend =
    "input image4 src;\ninput image3 lab <colorSpace : \"LAB\";>;\ninput image1 mask;\n"
    "output pixel4 spare;\noutput pixel4 dst;\n"
    "parameter float gain <minValue : 0.0;>;\nparameter float2 offset;\nparameter float unused;\n"
    "dependent float d;\ndependent float e;\n"
    "void evaluateDependents() { d = gain; e = 1.0; }\n"
    "void evaluatePixel() {\n"
    "  float3 l = sampleLinear(lab, outCoord() + offset);\n"
    "  dst = sampleNearest(src, outCoord()) * d + float4(l.x, l.y, l.z, 1.0);\n"
    "  float2 s = pixelSize(mask);\n}";

TEST_F(KernelInterfaceText, BuiltFromTheAnalysis) {
    const auto k = analyzeImageKernel(imageKernel(kBlend));
    ASSERT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
    ASSERT_TRUE(k.passed);
    const KernelInterface& ki = k.kernelInterface;
    EXPECT_EQ(ki.name(), "K");
    EXPECT_EQ(keys(ki.inputMap()), (Lines{"lab", "mask", "src"}));
    // Declaration order is kept here, while the input map above is sorted by name: src is declared
    // first yet comes last among the map's keys.
    EXPECT_EQ(ki.orderedImageParameters(), (Lines{"src", "lab", "mask"}));
    const auto& src = ki.inputMap().at("src");
    const auto& lab = ki.inputMap().at("lab");
    const auto& mask = ki.inputMap().at("mask");
    EXPECT_EQ(src.sampleType(), sampleNearest);
    EXPECT_EQ(lab.sampleType(), sampleLinear);
    // The kernel passes mask only to pixelSize, which takes no sample, so the image keeps
    // sampleNone and is flagged as used in pixel extent instead.
    EXPECT_EQ(mask.sampleType(), sampleNone);
    EXPECT_EQ(src.colorSpace(), ColorSpace::RGBA);
    EXPECT_EQ(lab.colorSpace(), ColorSpace::LAB);
    EXPECT_EQ(mask.colorSpace(), ColorSpace::GRAY);
    EXPECT_EQ(lab.nChannels(), 3);
    EXPECT_TRUE(mask.usedInPixelExtent());
    EXPECT_FALSE(src.usedInPixelExtent());
    // Only the output the per-pixel code refers to; its index counts every declared output.
    ASSERT_EQ(keys(ki.outputMap()), Lines{"dst"});
    // The unreferenced spare still takes index 0, so dst keeps index 1 although it is the map's
    // only entry.
    EXPECT_EQ(ki.outputMap().at("dst").index(), 1u);
    EXPECT_TRUE(ki.callsOutCoord());
    EXPECT_EQ(keys(ki.parameterMap()), (Lines{"gain", "offset", "unused"}));
    EXPECT_EQ(ki.parameterMap().at("offset").type(), GlintworkType(GlintworkType::Float2));
    EXPECT_EQ(ki.parameterMap().at("gain").metadata().size(), 1u);
    // The per-pixel code sees gain only through the dependent d, so gain is absent here even
    // though it affects the result.
    EXPECT_EQ(keys(ki.perPixelFunctionsParameterMap()), Lines{"offset"});
    EXPECT_EQ(keys(ki.dependentMap()), (Lines{"d", "e"}));
    // e is assigned in evaluateDependents but never read by evaluatePixel, so it appears in the
    // full dependent map and not in this one.
    EXPECT_EQ(keys(ki.perPixelFunctionsDependentMap()), Lines{"d"});
    ASSERT_EQ(ki.parameters().size(), 3u);
    EXPECT_EQ(ki.parameters()[1].name(), "offset");
    EXPECT_EQ(ki.orderedDependents(), (Lines{"d", "e"}));

    // The map sections list names alphabetically, while the "Ordered" sections number them from 0
    // in declaration order. A heading drops its plural "s" when the count is one, as in "1 output
    // image:". The metadata of gain is spliced in through metadataLines, so this expectation does
    // not fix the format of those entries.
    EXPECT_EQ(printed(ki),
              "K\n"
              "3 input images:\n"
              "  name: lab\n  channels: 3\n  type: sampleLinear\n  colorSpace: LAB\n  used in pixelSize: false\n"
              "  used in PAR: false\n\n"
              "  name: mask\n  channels: 1\n  type: sampleNone\n  colorSpace: GRAY\n  used in pixelSize: true\n"
              "  used in PAR: false\n\n"
              "  name: src\n  channels: 4\n  type: sampleNearest\n  colorSpace: RGBA\n  used in pixelSize: false\n"
              "  used in PAR: false\n\n"
              "Ordered input image list:\n  0 src\n  1 lab\n  2 mask\n\n"
              "1 output image:\n"
              "  name: dst\n  channels: 4\n  index: 1\n  colorSpace: RGBA\n  used in pixelSize: false\n"
              "  used in PAR: false\n\n"
              "3 parameters:\n  gain\n  <\n" +
                  metadataLines(ki.parameterMap().at("gain").metadata()) +
                  "  >\n  offset\n  unused\n"
                  "Ordered parameter list:\n  0 gain\n  1 offset\n  2 unused\n\n"
                  "2 dependent parameters:\n  d\n  e\n"
                  "Ordered dependent list:\n  0 d\n  1 e\n\n"
                  "1 per-pixel function parameter:\n  offset\n"
                  "1 per-pixel function dependent parameter:\n  d\n");
}

// The same kernel is built again with the last argument false. The full maps are still filled, but
// the per-pixel maps and the ordered parameter list stay empty.
TEST_F(KernelInterfaceText, PerPixelMapsOnlyWhenTheAnalysisPassed) {
    auto k = analyzeImageKernel(imageKernel(kBlend));
    ASSERT_TRUE(k.kernelData);
    KernelInterface ki;
    KernelInterfaceBuilder::buildKernelInterface(ki, k.frontEnd, k.perPixelFunctions, k.kernelData, false);
    EXPECT_EQ(ki.parameterMap().size(), 3u);
    EXPECT_EQ(ki.dependentMap().size(), 2u);
    EXPECT_TRUE(ki.perPixelFunctionsParameterMap().empty());
    EXPECT_TRUE(ki.perPixelFunctionsDependentMap().empty());
    EXPECT_TRUE(ki.parameters().empty());
    // Kernel concatenation adds another tree's per-pixel maps.
    KernelInterfaceBuilder::buildPerPixelFunctionsMaps(ki, k.perPixelFunctions);
    // The call succeeds because offset is already in the parameter map filled above; the per-pixel
    // maps can only be added after that map exists.
    EXPECT_EQ(keys(ki.perPixelFunctionsParameterMap()), Lines{"offset"});
    // A parameter the interface does not know is a broken invariant.
    auto stranger = seq({function(EOpKernelFunction, "evaluatePixel(", {},
                                  seq({var("ghost", 99, qualified(floatType(), EvqGlobalParameter))}))});
    // The tree refers to ghost, which is not in the parameter map, so the lookup fails. The
    // exception text is the failed condition itself, so renaming the variables in that check
    // changes this expectation.
    try {
        KernelInterfaceBuilder::buildPerPixelFunctionsMaps(ki, stranger);
        // Reached only if nothing was thrown; without it a missing exception would pass unnoticed.
        ADD_FAILURE();
    } catch (const Qor::InternalException& e) {
        EXPECT_EQ(e.text(), "pos != ki.parameterMap_.end()");
    }
    // A lone symbol node stands where a sequence of functions is expected, and the builder rejects
    // it by exception rather than treating it as an empty program.
    try {
        KernelInterfaceBuilder::buildPerPixelFunctionsMaps(ki, var("x", 1, floatType()));
        ADD_FAILURE();
    } catch (const Qor::InternalException& e) {
        EXPECT_EQ(e.text(), "pNode");
    }
}

// Function names carry their parameter signature after the opening parenthesis, so the suffix has
// to go in front of it: "blend(vf4;f1;" becomes "blend_K2(vf4;f1;". Appending at the end would
// alter the signature part.
TEST(KernelInterfaceBuilderNames, SuffixGoesBeforeTheSignature) {
    auto f = function(EOpFunction, "blend(vf4;f1;", {}, seq({}));
    KernelInterfaceBuilder::appendFunctionNameSuffix(f, "_K2");
    EXPECT_EQ(f->getName(), "blend_K2(vf4;f1;");
    // Only a count of exactly one is singular; zero takes the "s", which gives "0 input images:"
    // in the printed form.
    EXPECT_EQ(pluralSuffix(0), "s");
    EXPECT_EQ(pluralSuffix(1), "");
    EXPECT_EQ(pluralSuffix(2), "s");
}

// The text starts with a bare newline because the name is empty. Every section keeps its heading
// at a count of zero, so readers of the output find the same sections for any interface.
TEST(KernelInterfacePrint, EmptyInterfaceHeadings) {
    EXPECT_EQ(printed(KernelInterface()),
              "\n0 input images:\nOrdered input image list:\n\n0 output images:\n0 parameters:\n"
              "Ordered parameter list:\n\n0 dependent parameters:\nOrdered dependent list:\n\n"
              "0 per-pixel function parameters:\n0 per-pixel function dependent parameters:\n");
}

// The outputs zeta and alpha are declared against alphabetical order, as are gloss and bright, so
// the test can tell declaration order from name order in each list.
TEST_F(KernelInterfaceText, MaterialKernel) {
    auto records = compileFrontEnd(
        "<languageVersion : 1.0;>\nmaterial kernel M\n{\n  output float4 zeta;\n  output float4 alpha;\n"
        "  output float4 unused;\n  input image4 tex;\n  input vertex float3 position;\n  interpolated float2 uv;\n"
        "  parameter float gloss;\n  parameter float bright;\n"
        "  void evaluateVertex() { uv = position.xy; }\n"
        "  void evaluateFragment() { zeta = sample(tex, uv) * gloss; alpha = float4(bright); }\n}\n",
        EShLangMaterialKernel);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].diagnostics().empty()) << ::testing::PrintToString(printedDiagnostics(records[0].diagnostics()));
    // One material kernel yields two programs, and the splitter separates them so that the builder
    // can take the fragment and vertex trees as separate arguments.
    ParseTreeSplitter split(records[0].parseTree());
    MaterialKernelInterface mi;
    MaterialKernelInterfaceBuilder::buildMaterialKernelInterface(mi, records[0], split.pFragmentProgramParseTree(),
                                                                 split.pMaterialVertexProgramParseTree(), nullptr);
    // Output pixels the fragment program refers to, in ascending symbol id (declaration order).
    ASSERT_EQ(mi.outputPixels().size(), 2u);
    EXPECT_EQ(mi.outputPixels()[0].name(), "zeta");
    EXPECT_EQ(mi.outputPixels()[1].name(), "alpha");
    EXPECT_EQ(mi.inputImages()[0].nChannels(), 4u);
    // Without an argument the call returns globals of every kind shown here in one list sorted by
    // name: two parameters, a vertex input and an interpolated value.
    Lines all;
    for (const auto& g : mi.externalGlobals()) all.push_back(g.name());
    EXPECT_EQ(all, (Lines{"bright", "gloss", "position", "uv"}));
    EXPECT_EQ(mi.externalGlobals(EvqGlobalInterpolated).size(), 1u);
    // Output vertices do not belong to a material kernel, so asking for them throws instead of
    // returning an empty list.
    EXPECT_THROW(mi.externalGlobals(EvqGlobalOutputVertex), Qor::InternalException);
    // "1 input vertices" is expected as it stands, since that heading ignores the count. The
    // source gives uv no metadata, yet an id entry is printed for it.
    EXPECT_EQ(printed(mi),
              "M\n"
              "1 input image:\nName: tex\nNumber of channels: 4\n\n"
              "2 output images:\nName: zeta\nNumber of channels: 4\nName: alpha\nNumber of channels: 4\n\n"
              "2 parameters:\nName: bright\nType: float\nName: gloss\nType: float\n\n"
              "1 input vertices:\nName: position\nType: float3\n\n"
              "1 interpolated:\nName: uv\nType: float2\n  <\n    id  _0_uv\n  >\n\n");
}

// heights and its channel count are expected in the interface although evaluateVertex never
// samples it.
TEST_F(KernelInterfaceText, VertexKernel) {
    auto records = compileFrontEnd(
        "<languageVersion : 1.0;>\nvertex kernel V\n{\n  input vertex float4 position;\n  output vertex float2 uv;\n"
        "  output float4 clip;\n  input image1 heights;\n  parameter float4x4 modelView;\n"
        "  void evaluateVertex() { uv = position.xy; clip = modelView * position; }\n}\n",
        EShLangVertexKernel);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].diagnostics().empty()) << ::testing::PrintToString(printedDiagnostics(records[0].diagnostics()));
    ParseTreeSplitter split(records[0].parseTree());
    VertexKernelInterface vi;
    VertexKernelInterfaceBuilder::buildVertexKernelInterface(vi, records[0], split.pVertexProgramParseTree(), nullptr);
    // Only uv counts: clip is declared as a plain output without the vertex qualifier, and it is
    // also missing from the printed text below.
    EXPECT_EQ(vi.externalGlobals(EvqGlobalOutputVertex).size(), 1u);
    // This mirrors the material case: interpolated values are not a valid request for a vertex
    // kernel.
    EXPECT_THROW(vi.externalGlobals(EvqGlobalInterpolated), Qor::InternalException);
    // The vertex headings never take the plural suffix.
    EXPECT_EQ(printed(vi),
              "V\n"
              "1 input image:\nName: heights\nNumber of channels: 1\n\n"
              "1 parameter:\nName: modelView\nType: float4x4\n\n"
              "1 input vertices:\nName: position\nType: float4\n\n"
              "1 output vertices:\nName: uv\nType: float2\n\n");
}

}  // namespace
}  // namespace Qor::Kernforge::test
