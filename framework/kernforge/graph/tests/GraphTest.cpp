/*
 * Checks when a graph lets its contents be read, and the exact text it prints as a whole. Contents
 * are put straight into the graph's members through Access, then read back through the public
 * accessors or the stream operator. Both depend on the diagnostics: a single error closes the
 * content accessors and replaces the printed text with a fixed phrase.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "framework/kernforge/graph/Graph.h"
#include "framework/kernforge/graph/tests/GraphTestAccess.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

using Access = GraphTestAccess;

template <typename T>
std::string printed(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

template <typename F>
std::string refusal(F&& f) {
    try {
        f();
    } catch (const Qor::InternalException& e) {
        return e.text();
    }
    return "(accepted)";
}

// Having no nodes does not make a graph invalid. The kernel count is printed even when it is zero.
TEST(Graph, DefaultGraphIsValidAndPrintsTheEmptyInterface) {
    const std::shared_ptr<Graph> g = makeGraph();
    EXPECT_TRUE(g->isValid());
    EXPECT_TRUE(g->nodeVector().empty());
    EXPECT_EQ(printed(*g),
              "Graph name : \nOrdered parameter list:\n\nInput images:\nOrdered input image list:\n\nOutput images:\n"
              "0 embedded kernels\n\n");
}

TEST(Graph, WarningsKeepItValidOneErrorHidesEverythingButTheDiagnostics) {
    Graph g;
    // Access hands out a reference to the graph's own list, so each entry added here takes effect
    // at the next isValid() call.
    Access::diagnostics(g).emplace_back(0, 3, "just a note", kInfoWarning);
    Access::diagnostics(g).emplace_back(0, 4, "another note", kInfoWarning);
    EXPECT_TRUE(g.isValid());
    EXPECT_NO_THROW((void)g.graphInterface());
    EXPECT_NO_THROW((void)g.connectionVector());

    Access::diagnostics(g).emplace_back(0, 9, "bad", kInfoError);
    EXPECT_FALSE(g.isValid());
    EXPECT_EQ(refusal([&] { (void)g.graphInterface(); }), "isValid()");
    EXPECT_EQ(refusal([&] { (void)g.embeddedKernelVector(); }), "isValid()");
    EXPECT_EQ(refusal([&] { (void)g.nodeVector(); }), "isValid()");
    EXPECT_EQ(refusal([&] { (void)g.connectionVector(); }), "isValid()");
    // The diagnostics stay readable on an invalid graph and keep their order: two warnings, then
    // the error at index 2.
    ASSERT_EQ(g.errorsAndWarnings().size(), 3u);
    EXPECT_EQ(g.errorsAndWarnings()[2].text, "bad");
    // Printing an invalid graph must not throw, although the content accessors do.
    EXPECT_EQ(printed(g), "invalid graph");
}

TEST(Graph, NodeWithAnEmptyFunctionPrintsItsHeaderLineOnly) {
    const NodeInfo node("blur", Tidewire::NodeMetaData("Blur", "ns", "v"), 3);
    // With no function text, nothing follows the header line, not even an indented blank one. The
    // metadata part comes from its own printer, so its format is not fixed here.
    EXPECT_EQ(printed(node), "node blur " + printed(node.metaData()) + "\n");
}

TEST(Graph, FullGraphText) {
    Graph g;
    Access::interface(g) =
        GraphInterface("G", {}, {ImageInfo("src", 4)}, {ImageInfo("dst", 3)},
                       {ParserMetadataEntry(Tidewire::Parameter<QorString>::create("ns", "namespace"))}, {"src"}, {});
    const GraphInterface& gi = g.graphInterface();
    // The source has no final newline, yet its last line must still end with one when printed, and
    // each of its lines is indented by two spaces.
    Access::kernels(g).emplace_back("kernel A\n{\n}", 5);
    NodeInfo node("n1", Tidewire::NodeMetaData("A", "ns", "v"), 12);
    node.setEvaluateParametersFunction("void evaluateParameters()\n{\n}", 13);
    Access::nodes(g).push_back(node);
    Access::connections(g).emplace_back(LocationInfo("src"), LocationInfo("n1", "src"), 20);
    Access::connections(g).emplace_back(LocationInfo("n1", "dst"), LocationInfo("dst"), 21);

    const std::string meta = printed(node.metaData());
    // Of the line numbers given above, just the kernel's 5 appears in the text; those of the node
    // (12), its function (13) and the connections (20 and 21) do not.
    EXPECT_EQ(printed(g), "Graph name : G\n"
                          "    " + printed(*gi.graphMetadata()[0].parameter()) + "\n"
                          "Ordered parameter list:\n\n"
                          "Input images:\n  image4 src\n"
                          "Ordered input image list:\n  0 src\n\n"
                          "Output images:\n  image3 dst\n"
                          "1 embedded kernels\n"
                          "Kernel 0\n  Line 5\n  kernel A\n  {\n  }\n"
                          "\n"
                          "node n1 " + meta + "\n  void evaluateParameters()\n  {\n  }\n"
                          "src -> n1::src\n"
                          "n1::dst -> dst\n");
}

}  // namespace
}  // namespace Qor::Kernforge
