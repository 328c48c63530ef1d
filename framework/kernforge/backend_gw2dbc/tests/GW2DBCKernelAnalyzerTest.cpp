// The byte-code kernel limits over kernels compiled from text: the table of messages with
// their lines, in walk order, and that the analysis leaves the kernel's trees as they were.
#include "framework/kernforge/backend_gw2dbc/GW2DBCKernelAnalyzer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/backend_glsl/tests/GlslKernelSupport.h"
#include "framework/kernforge/backend_utils/tests/FrontEndFixture.h"
#include "framework/kernforge/parser/ParseTreeDump.h"

namespace Qor::Kernforge::test {
namespace {

using Texts = std::vector<std::string>;

// Gives the tree as text, so that its state before and after the analysis can be compared. What
// outputTree reports goes to a scratch list and not into the kernel's messages. An absent tree
// gives an empty text.
std::string dump(const ParseTreeNodePtr& root) {
    std::ostringstream os;
    Diagnostics scratch;
    if (root) outputTree(root, os, scratch);
    return os.str();
}

class GW2DBCLimits : public FrontEndFixture {
protected:
    // The analyzer's messages ("line: text"), after the kernel's own diagnostics; the kernel's
    // trees must come out unchanged.
    Texts messages(const std::string& body) {
        auto k = imageKernelFromText(gpuKernelText(body));
        // Without a kernel there is nothing to analyse; this entry makes the row fail with a
        // readable mismatch instead of a null dereference.
        if (!k) return {"(no kernel)"};
        EXPECT_TRUE(k->isValid()) << ::testing::PrintToString(printedDiagnostics(k->errorsAndWarnings()));
        return analyzed(k);
    }
    // Kept apart from the compiling step so that a kernel assembled by hand can be checked in the
    // same way.
    static Texts analyzed(const std::shared_ptr<Kernel>& k) {
        // The analyzer appends to the kernel's own list, so the count taken before the call marks
        // where its messages begin.
        const std::size_t before = k->errorsAndWarnings().size();
        const std::string perPixel = dump(k->pPerPixelFunctionsParseTree());
        const std::string perFrame = dump(k->pPerFrameFunctionsParseTree());
        GW2DBCKernelAnalyzer().analyze(k);
        EXPECT_EQ(dump(k->pPerPixelFunctionsParseTree()), perPixel);
        EXPECT_EQ(dump(k->pPerFrameFunctionsParseTree()), perFrame);
        Texts out;
        const auto& all = k->errorsAndWarnings();
        for (std::size_t i = before; i < all.size(); ++i) {
            EXPECT_EQ(all[i].kind, kInfoError);
            out.push_back(std::to_string(all[i].line) + ": " + all[i].text);
        }
        return out;
    }
};

// The expected line numbers depend on this text. It has four lines and the first line of a body is
// reported as 9, so four more lines stand before it. Adding a line here shifts the numbers in the
// tables below by one.
const char* const kHead = "input image4 src;\noutput pixel4 dst;\nparameter float a;\nparameter float2 v;\n";

// These forms lie close to refused ones: v.x and v[0] pick one component by a constant and may be
// selection results, while v.yx may not. The sum a + c is fine in an if branch, though as a
// selection result it would be reported.
TEST_F(GW2DBCLimits, AcceptedKernels) {
    // Selections of variables, constants and constant components; an if statement with a sum.
    EXPECT_EQ(messages(std::string(kHead) +
                       "void evaluatePixel() {\n"
                       "  float b = a > 0.0 ? a : v.x;\n"
                       "  float c = a > 0.0 ? 1.0 : a;\n"
                       "  float d = a > 0.0 ? v[0] : b;\n"
                       "  if (a > 0.5) { b = a + c; } else { b = d; }\n"
                       "  dst = sampleNearest(src, outCoord()) * b;\n"
                       "}"),
              Texts{});
}

TEST_F(GW2DBCLimits, MessagesInWalkOrder) {
    struct Row {
        std::string name;
        std::string body;
        Texts expected;
    };
    std::vector<Row> rows = {
        {"a loop hides what it holds",
         "float f(float x) { return x; }\n"
         "void evaluatePixel() {\n"
         "  float s = 0.0;\n"
         "  for (int i = 0; i < 2; i++) {\n"
         "    s += f(a);\n"
         "  }\n"
         "  dst = float4(s);\n"
         "}",
         {"9: return not allowed in byte code", "12: Loops not supported in Glintwork byte code"}},
        {"a call, then the index of its argument",
         "float f(float x) { return x; }\n"
         "void evaluatePixel() {\n"
         "  int i = int(a);\n"
         "  float s = f(v[i]);\n"
         "  dst = float4(s);\n"
         "}",
         {"9: return not allowed in byte code", "12: Function calls not supported in Glintwork byte code",
          "12: Index must be a constant"}},
        {"a call as a selection result",
         "float f(float x) { return x; }\n"
         "void evaluatePixel() {\n"
         "  float s = a > 0.0 ? f(a) : a;\n"
         "  dst = float4(s);\n"
         "}",
         {"9: return not allowed in byte code", "11: Selection results must be constants or single variables",
          "11: Function calls not supported in Glintwork byte code"}},
        {"an array indexed with a variable",
         "parameter float weights[4];\n"
         "void evaluatePixel() {\n"
         "  int i = int(a);\n"
         "  dst = float4(weights[i]);\n"
         "}",
         {"12: Index must be a constant", "12: Arrays not supported in Glintwork byte code"}},
        {"selection results",
         "void evaluatePixel() {\n"
         "  float b = a > 0.0 ? a + 1.0 : a;\n"
         "  float2 w = a > 0.0 ? v.yx : v;\n"
         "  float c = a > 0.0 ? (a > 1.0 ? a : b) : (a < 0.0 ? b : a);\n"
         "  float d = a > 0.0 ? sin(a) : cos(a);\n"
         "  dst = float4(b + c + d + w.x);\n"
         "}",
         // One message per selection, also when both results are complex; the inner selections
         // of line 12 have simple results.
         {"10: Selection results must be constants or single variables",
          "11: Selection results must be constants or single variables",
          "12: Selection results must be constants or single variables",
          "13: Selection results must be constants or single variables"}},
        {"a return",
         "void evaluatePixel() {\n"
         "  dst = float4(a);\n"
         "  return;\n"
         "}",
         {"11: return not allowed in byte code"}},
    };
    // These functions get one message each, at their own line. Their return statements add none,
    // because the per-frame tree is not walked for the other limits.
    rows.push_back({"per-frame functions",
                    "region needed(region outputRegion, imageRef inputRef) { return outputRegion; }\n"
                    "region changed(region inputRegion, imageRef inputRef) { return inputRegion; }\n"
                    "region generated() { return nowhere(); }\n"
                    "void evaluatePixel() { dst = float4(a); }",
                    {"9: evaluatePixel is the only function supported in Glintwork byte code",
                     "10: evaluatePixel is the only function supported in Glintwork byte code",
                     "11: evaluatePixel is the only function supported in Glintwork byte code"}});
    for (const Row& row : rows) EXPECT_EQ(messages(std::string(kHead) + row.body), row.expected) << row.name;
}

TEST_F(GW2DBCLimits, KernelWithoutPerPixelFunctions) {
    // The per-frame functions are still reported; nothing is walked.
    auto k = imageKernelFromText(gpuKernelText(std::string(kHead) +
                                               "region needed(region outputRegion, imageRef inputRef) {\n"
                                               "  return outputRegion;\n}\n"
                                               "void evaluatePixel() { dst = float4(a); }"));
    ASSERT_TRUE(k && k->isValid());
    // Reuses the parts of the compiled kernel but passes null for the per-pixel tree and an empty
    // message list, so the messages found later come from the analyzer alone.
    const auto bare = makeShared<Kernel>(k->kernelInterface(), k->pRoot(), nullptr, k->pPerFrameFunctionsParseTree(),
                                         std::vector<ErrorWarningInfo>(), k->pKernelData());
    EXPECT_EQ(analyzed(bare), (Texts{"0: evaluatePixel function not present",
                                     "9: evaluatePixel is the only function supported in Glintwork byte code"}));
    EXPECT_EQ(bare->errorsAndWarnings()[0].id, 0);
    // One analyzer serves kernel after kernel; an invalid kernel is analysed too.
    GW2DBCKernelAnalyzer analyzer;
    // A second run does not clear or merge earlier messages: bare has two from the run above and
    // gets the same two again, which makes four.
    analyzer.analyze(bare);
    analyzer.analyze(k);
    EXPECT_EQ(bare->errorsAndWarnings().size(), 4u);
    EXPECT_EQ(printedDiagnostics(k->errorsAndWarnings()).back(),
              "E|9: evaluatePixel is the only function supported in Glintwork byte code");
    // The kernel was valid when compiled; the analyzer's errors in its list make it invalid.
    EXPECT_FALSE(k->isValid());
}

}  // namespace
}  // namespace Qor::Kernforge::test
