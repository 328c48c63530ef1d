// The graph checks over graphs read from graph text and facade nodes made here: doubly fed
// inputs, fan-out, the stopped cycle search and its unmarked inputs, unread outputs, unknown
// connectors and nodes, nodes the facade did not create, the empty graph.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/graph/GraphCompiler.h"
#include "framework/sievelet/facade/GraphAnalyzer.h"
#include "framework/sievelet/facade/tests/FacadeTestSupport.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"

using namespace sievelet_test;
using Qor::GraphAnalyzer;
using Qor::QuentaGFacade;

namespace {

class GraphAnalyzerTest : public SieveletGlTest {
protected:
    // A valid graph from its elements.
    std::shared_ptr<Qor::Kernforge::Graph> graph(const std::string& body) {
        Qor::Kernforge::GraphCompiler compiler(graphDocument(body));
        auto g = compiler.pGraph();
        std::ostringstream diagnostics;
        for (const auto& d : g->errorsAndWarnings()) diagnostics << d << "\n";
        EXPECT_TRUE(g->isValid()) << diagnostics.str();
        return g;
    }
    // A facade node `id` whose node has the given inputs and one output "dst".
    void node(const std::string& id, std::initializer_list<std::string> inputs) {
        std::string body;
        for (const auto& in : inputs) body += "input image4 " + in + ";\n";
        body += "output pixel4 dst;\nvoid evaluatePixel() { dst = float4(0.0)";
        for (const auto& in : inputs) body += " + sampleNearest(" + in + ", outCoord())";
        body += "; }";
        auto k = kernel(kernelText("K" + id, body));
        nodes_[id] = QuentaGFacade::FacadeNode{
            std::shared_ptr<Qor::Tidewire::Node>(QOR_NEW Qor::GlintworkFilterGPU(k), Qor::QorDeleter()), id, nullptr, {}};
    }
    std::vector<std::string> check(const std::string& body) {
        GraphAnalyzer analyzer(graph(body), nodes_);
        std::vector<std::string> texts;
        for (const auto& d : analyzer.errorsAndWarnings()) {
            EXPECT_EQ(d.line, 0);
            EXPECT_EQ(d.id, 0);
            EXPECT_EQ(d.kind, Qor::Kernforge::kInfoError);
            texts.push_back(d.text);
        }
        EXPECT_EQ(analyzer.isValid(), texts.empty());
        return texts;
    }

    QuentaGFacade::FacadeNodeMap nodes_;
};

const std::string kNodes = "<node id=\"A\" name=\"A\" namespace=\"ns\" vendor=\"v\"/>\n"
                           "<node id=\"B\" name=\"B\" namespace=\"ns\" vendor=\"v\"/>\n"
                           "<node id=\"C\" name=\"C\" namespace=\"ns\" vendor=\"v\"/>\n";

std::string connect(const std::string& from, const std::string& to) {
    auto end = [](const std::string& s, const char* image, const char* node, const char* connector) {
        const auto dot = s.find('.');
        if (dot == std::string::npos) return std::string(image) + "=\"" + s + "\"";
        return std::string(node) + "=\"" + s.substr(0, dot) + "\" " + connector + "=\"" + s.substr(dot + 1) + "\"";
    };
    return "<connect " + end(from, "fromImage", "fromNode", "fromOutput") + " " + end(to, "toImage", "toNode", "toInput") +
           "/>\n";
}

TEST_F(GraphAnalyzerTest, ImagesFeedingInputs) {
    node("A", {"src", "src2"});
    // One image into two different inputs: fine.
    EXPECT_EQ(check("<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n" + kNodes +
                    connect("src", "A.src") + connect("src", "A.src2") + connect("A.dst", "dst")),
              std::vector<std::string>{});
    // Two images into one input: reported once, for the second connection.
    EXPECT_EQ(check("<inputImage type=\"image4\" name=\"src\"/>\n<inputImage type=\"image4\" name=\"other\"/>\n"
                    "<outputImage type=\"image4\" name=\"dst\"/>\n" + kNodes +
                    connect("src", "A.src") + connect("other", "A.src") + connect("A.dst", "dst")),
              (std::vector<std::string>{"A::src: multiple connections to the same input are not allowed",
                                        "A::src2 is not connected"}));
}

TEST_F(GraphAnalyzerTest, OneOutputFeedingTwoInputs) {
    node("A", {"src"});
    node("B", {"src", "src2"});
    EXPECT_EQ(check("<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n" + kNodes +
                    connect("src", "A.src") + connect("A.dst", "B.src") + connect("A.dst", "B.src2") +
                    connect("B.dst", "dst")),
              std::vector<std::string>{});
}

// A, B and C with A.dst -> B.src, B.dst -> A.src and B.dst -> C.src: the search stops inside B,
// so C's input, which only the search would mark, is reported as not connected.
TEST_F(GraphAnalyzerTest, CycleStopsTheSearch) {
    node("A", {"src"});
    node("B", {"src"});
    node("C", {"src"});
    EXPECT_EQ(check("<outputImage type=\"image4\" name=\"dst\"/>\n" + kNodes + connect("A.dst", "B.src") +
                    connect("B.dst", "A.src") + connect("B.dst", "C.src") + connect("C.dst", "dst")),
              (std::vector<std::string>{"no cycles allowed in graph", "C::src is not connected"}));
}

TEST_F(GraphAnalyzerTest, UnconnectedAndUnknownConnectors) {
    node("A", {"src"});
    node("B", {"src"});
    // B's output is read by nothing.
    EXPECT_EQ(check("<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n" + kNodes +
                    connect("src", "A.src") + connect("src", "B.src") + connect("A.dst", "dst")),
              std::vector<std::string>{"B::dst is not connected"});
    // An input and an output the nodes do not have.
    EXPECT_EQ(check("<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n" + kNodes +
                    connect("src", "A.nope") + connect("A.dst", "B.src") + connect("B.gone", "dst")),
              (std::vector<std::string>{"A::nope can't find input connector in node",
                                        "B::gone can't find output connector in node", "A::src is not connected",
                                        "B::dst is not connected"}));
    // A node-to-node connection to an input the target lacks is found during the search.
    EXPECT_EQ(check("<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n" + kNodes +
                    connect("src", "A.src") + connect("A.dst", "B.missing") + connect("B.dst", "dst")),
              (std::vector<std::string>{"B::missing can't find input connector in node", "B::src is not connected"}));
}

TEST_F(GraphAnalyzerTest, NodesTheFacadeDidNotCreate) {
    node("A", {"src"});  // B is in the graph but was not created
    const std::string images = "<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n";
    EXPECT_EQ(check(images + kNodes + connect("src", "A.src") + connect("src", "B.src") + connect("A.dst", "dst")),
              std::vector<std::string>{"B: can't find node in graph"});
    // Node to node: from a node that was not created, or to one.
    EXPECT_EQ(thrownText([&] { check(images + kNodes + connect("src", "A.src") + connect("B.dst", "A.src") + connect("A.dst", "dst")); }),
              "iter != graph.end()");
    EXPECT_EQ(thrownText([&] { check(images + kNodes + connect("src", "A.src") + connect("A.dst", "B.src") + connect("A.dst", "dst")); }),
              "pos != graph.end()");
}

TEST_F(GraphAnalyzerTest, EmptyGraph) {
    GraphAnalyzer analyzer(Qor::Kernforge::makeGraph(), {});
    EXPECT_TRUE(analyzer.isValid());
    EXPECT_TRUE(analyzer.errorsAndWarnings().empty());
}

}  // namespace
