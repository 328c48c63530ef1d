/*
 * Checks the small value records that describe a kernel graph, and the exact text they print.
 * Comparisons go through two helpers: one streams a value into a string, the other runs a call and
 * turns a thrown Qor::InternalException into its text, so a refused call can be compared like any
 * other string. Each test builds its own records by hand and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "framework/kernforge/graph/GraphInterface.h"
#include "framework/kernforge/graph/KernelInfo.h"
#include "framework/kernforge/graph/LocationInfo.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

template <typename T>
std::string printed(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

// The expected texts are the failed conditions as spelled, so rewording a check changes the result
// here. An exception of another type is not caught and fails the test.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const Qor::InternalException& e) {
        return e.text();
    }
    return "(accepted)";
}

TEST(GraphRecords, ConnectionsPrintTheirEnds) {
    const ConnectionInfo c(LocationInfo("blur", "result"), LocationInfo("dst"), 7);
    EXPECT_EQ(printed(c), "blur::result -> dst");
    EXPECT_EQ(c.lineNumber(), 7);
    EXPECT_TRUE(c.from().isValid());
    EXPECT_FALSE(c.from().isImage());
    EXPECT_EQ(c.from().node(), "blur");
    EXPECT_EQ(c.from().selection(), "result");
    EXPECT_EQ(c.to().image(), "dst");
}

TEST(GraphRecords, LocationChecks) {
    const LocationInfo none;
    const LocationInfo image("src");
    const LocationInfo end("n", "out");
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(refusal([&] { (void)none.isImage(); }), "isValid()");
    // Validity is tested before the kind: an empty location reports "isValid()" here, where an
    // image location reports "! isImage()".
    EXPECT_EQ(refusal([&] { (void)none.node(); }), "isValid()");
    EXPECT_EQ(refusal([&] { (void)image.node(); }), "! isImage()");
    EXPECT_EQ(refusal([&] { (void)image.selection(); }), "! isImage()");
    EXPECT_EQ(refusal([&] { (void)end.image(); }), "isImage()");
    EXPECT_EQ(refusal([] { LocationInfo(std::string()); }), "! image.empty()");
    EXPECT_EQ(refusal([] { LocationInfo("", "s"); }), "! node.empty()");
    EXPECT_EQ(refusal([] { LocationInfo("n", ""); }), "! selection.empty()");
}

TEST(GraphRecords, KernelAndNodeRecords) {
    const KernelInfo k("kernel K\n{ }\n", 12);
    EXPECT_EQ(printed(k), "Line 12\nkernel K\n{ }\n");
    NodeInfo node("blur", Tidewire::NodeMetaData("Blur", "ns", "vendor"), 4);
    EXPECT_EQ(node.evaluateParametersFunction(), "");
    // Until a function is set its start line reads 1, not 0.
    EXPECT_EQ(node.evaluateParametersStartLineNumber(), 1);
    EXPECT_EQ(node.metaData().name(), "Blur");
    node.setEvaluateParametersFunction("void evaluateParameters() {}", 9);
    const NodeInfo copy = node;
    EXPECT_EQ(copy.evaluateParametersStartLineNumber(), 9);
    EXPECT_EQ(copy.line(), 4);
}

TEST(GraphRecords, GraphInterfaceText) {
    EXPECT_EQ(printed(GraphInterface()),
              "Graph name : \nOrdered parameter list:\n\nInput images:\nOrdered input image list:\n\nOutput images:\n");
    // The ordered lists are passed as names, separate from the records, and print with positions
    // from 0. The number given to an image ends up in its printed type: ("mask", 1) gives "image1
    // mask".
    const GraphInterface graph("Blur", {NameTypeMetadata("radius", GlintworkType(GlintworkType::Float), {})},
                               {ImageInfo("src", 4), ImageInfo("mask", 1)}, {ImageInfo("dst", 4)}, {}, {"src", "mask"},
                               {"radius"});
    EXPECT_EQ(printed(graph),
              "Graph name : Blur\n"
              "parameter float radius\n"
              "Ordered parameter list:\n  0 radius\n\n"
              "Input images:\n  image4 src\n  image1 mask\n"
              "Ordered input image list:\n  0 src\n  1 mask\n\n"
              "Output images:\n  image4 dst\n");
}

}  // namespace
}  // namespace Qor::Kernforge
