// Graph documents read from disk through the graph compiler, on a library started as a host
// starts it (so the XML engine is reached through the broker). Expected diagnostics are
// written as "line: text" and worked out from the documents by hand.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/api/Library.h"
#include "framework/kernforge/graph/GraphCompiler.h"
#include "framework/kernforge/graph/GraphParser.h"
#include "framework/kernforge/graph/tests/GraphTestAccess.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "framework/tidewire/Parameter.h"
#include "outside/nuk/Nuk.h"
#include "platform/testsupport/TempDir.h"

namespace Qor::Kernforge {
namespace {

using Access = GraphTestAccess;

const char* const kRequiredMetadata[] = {
    "0: required metadata \"namespace\" not found",
    "0: required metadata \"vendor\" not found",
    "0: required metadata \"version\" not found",
};

// The compiler is a temporary here; the returned shared pointer alone keeps the graph alive.
std::shared_ptr<Graph> compileDocument(const std::string& file) {
    const std::string text = suite::test::readFile(std::string(KF_GRAPH_DOCUMENTS) + "/" + file);
    return GraphCompiler(text).pGraph();
}

// Every diagnostic as "line: text"; all must be errors of input text 0.
std::vector<std::string> diagnostics(const Graph& g) {
    // The checks inside the loop do not stop the test, so a diagnostic of the wrong kind or id is
    // reported and still shows up in the list.
    std::vector<std::string> out;
    for (const ErrorWarningInfo& d : g.errorsAndWarnings()) {
        EXPECT_EQ(d.kind, kInfoError) << d.text;
        EXPECT_EQ(d.id, 0) << d.text;
        out.push_back(std::to_string(d.line) + ": " + d.text);
    }
    return out;
}

// Appends the closing messages in the order the reader gives them, after those of the document
// itself. Pass oneOutput when the document declares exactly one output image, since the last
// message is then not due.
std::vector<std::string> plusRequired(std::vector<std::string> head, bool oneOutput = false) {
    for (const char* r : kRequiredMetadata) head.emplace_back(r);
    if (!oneOutput) head.emplace_back("0: Graph must have exactly one output image");
    return head;
}

// Answers the first entry of that name. A missing entry throws, so the test fails there instead of
// comparing a made-up default value.
template <typename T>
T valueOf(const ParserMetadataEntries& entries, const std::string& name) {
    for (const ParserMetadataEntry& e : entries)
        if (e.isEqualByName(name)) return e.parameter()->typedValue<T>();
    throw std::runtime_error("no entry " + name);
}

class GraphParserTest : public fetest::InitializedLibraryTest {};

TEST_F(GraphParserTest, AValidDocument) {
    const std::shared_ptr<Graph> g = compileDocument("two_step.xml");
    // Stops the test here if the document was refused, with the diagnostics in the failure text;
    // the indexed accesses below rely on a complete graph.
    ASSERT_TRUE(g->isValid()) << ::testing::PrintToString(diagnostics(*g));
    const GraphInterface& gi = g->graphInterface();
    EXPECT_EQ(gi.name(), "TwoStep");
    EXPECT_EQ(valueOf<QorString>(gi.graphMetadata(), "vendor"), "Talvo");
    EXPECT_EQ(valueOf<int>(gi.graphMetadata(), "version"), 2);
    ASSERT_EQ(gi.parameters().size(), 2u);
    EXPECT_EQ(gi.parameters()[0].type(), GlintworkType(GlintworkType::Float));
    EXPECT_EQ(valueOf<float>(gi.parameters()[0].metadata(), "maxValue"), 4.5f);
    EXPECT_EQ(gi.parameters()[1].type(), GlintworkType(GlintworkType::Float3));
    // Value parameters and input images are ordered in two separate lists, so neither list
    // mentions the other's names.
    EXPECT_EQ(gi.orderedParameters(), (std::vector<std::string>{"gain", "tint"}));
    EXPECT_EQ(gi.orderedImageParameters(), (std::vector<std::string>{"src", "mask"}));
    ASSERT_EQ(gi.inputImages().size(), 2u);
    EXPECT_EQ(gi.inputImages()[1].nChannels, 1);
    ASSERT_EQ(gi.outputImages().size(), 1u);
    EXPECT_EQ(gi.outputImages()[0].name, "dst");
    EXPECT_EQ(gi.outputImages()[0].nChannels, 3);

    ASSERT_EQ(g->embeddedKernelVector().size(), 1u);
    const KernelInfo& kernel = g->embeddedKernelVector()[0];
    EXPECT_EQ(kernel.line(), 16);
    EXPECT_EQ(kernel.kernelString(),
              "<languageVersion : 1.0;>\nkernel Gain\n<namespace : \"talvo.test\"; vendor : \"Talvo\"; version : 1;>\n{\n}\n");

    ASSERT_EQ(g->nodeVector().size(), 2u);
    const NodeInfo& first = g->nodeVector()[0];
    EXPECT_EQ(first.id(), "first");
    EXPECT_EQ(first.line(), 22);
    EXPECT_EQ(first.evaluateParametersFunction(), "\nvoid evaluateParameters()\n{\n}\n");
    EXPECT_EQ(first.evaluateParametersStartLineNumber(), 23);
    EXPECT_EQ(first.metaData().version(), 3u);
    EXPECT_EQ(first.metaData().clientID(), "c");
    EXPECT_EQ(g->nodeVector()[1].id(), "second");
    // A node may leave out its version: the graph is valid all the same, and the metadata records
    // that none was given.
    EXPECT_FALSE(g->nodeVector()[1].metaData().hasVersion());

    // Each connection is turned into text with its line, so one comparison covers the order, the
    // line numbers and both forms of an end: a bare image name, or node and selection joined by
    // two colons.
    std::vector<std::string> connections;
    for (const ConnectionInfo& c : g->connectionVector()) {
        std::ostringstream os;
        os << c.lineNumber() << " " << c;
        connections.push_back(os.str());
    }
    EXPECT_EQ(connections, (std::vector<std::string>{"30 src -> first::src", "31 mask -> second::mask",
                                                     "32 first::dst -> second::src", "33 second::dst -> dst"}));
    std::ostringstream printed;
    printed << *g;
    // The dump nests by indentation: the kernel's own output, its line number as well as its text,
    // is moved two columns to the right under the kernel's heading.
    EXPECT_NE(printed.str().find("1 embedded kernels\nKernel 0\n  Line 16\n  <languageVersion : 1.0;>\n"),
              std::string::npos);
    EXPECT_NE(printed.str().find("Input images:\n  image4 src\n  image1 mask\n"), std::string::npos);
}

// A wrong namespace does not end the checking: the messages about missing metadata and the missing
// output image still follow the one for the element.
TEST_F(GraphParserTest, GraphOutsideTheNamespace) {
    const auto g = compileDocument("outside_namespace.xml");
    EXPECT_FALSE(g->isValid());
    EXPECT_EQ(diagnostics(*g), plusRequired({"1: 'graph' : The graph must be in the Glintwork namespace"}));
}

TEST_F(GraphParserTest, NodeIds) {
    const auto g = compileDocument("node_ids.xml");
    EXPECT_EQ(diagnostics(*g), plusRequired({
                                   "2: '' : node must have an id",
                                   "3: '9lives' : node id can only start with letters, or underscores",
                                   "4: 'not-fine' : only letters, numbers, and underscores are allowed in node id",
                                   "4: 'not-fine' : invalid IDENTIFIER",
                                   "5: '' : node must have a name",
                                   "5: '' : node must have a namespace",
                                   "5: '' : node must have a vendor",
                                   "6: 'NoId' : Node not found",
                               }));
    // Only the node with a good id was made; the connection to the missing one is kept.
    ASSERT_EQ(Access::nodes(*g).size(), 1u);
    EXPECT_EQ(Access::nodes(*g)[0].id(), "bare");
    EXPECT_EQ(Access::connections(*g).size(), 1u);
}

TEST_F(GraphParserTest, TypedMetadataValues) {
    const auto g = compileDocument("metadata_values.xml");
    // The refused values mark the limits of the value syntax: no trailing comma, no exponent, no
    // upper-case boolean word, no sign without digits. 4294967296 is 2 to the power 32, too large
    // for a 32-bit integer, and is refused instead of wrapping round to 0.
    EXPECT_EQ(diagnostics(*g), plusRequired({
                                   "3: '1, 2' : incorrect number of values",
                                   "4: '1,2,3,' : incorrect values",
                                   "5: '1e3' : incorrect values",
                                   "7: 'TRUE, false' : incorrect values",
                                   "9: '4294967296' : incorrect values",
                                   "13: 'image4' : type is invalid",
                                   "14: '-' : incorrect values",
                               }));
    const ParserMetadataEntries& m = Access::interface(*g).graphMetadata();
    // A refused value leaves no entry behind, so only the six good ones are counted.
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(valueOf<float3>(m, "widened"), float3(1.5f, 1.5f, 1.5f));
    EXPECT_EQ(valueOf<bool2>(m, "words"), bool2(true, false));
    // Read back as a string: the commas do not make it a list of three numbers.
    EXPECT_EQ(valueOf<QorString>(m, "untyped"), "1, 2, 3");
    // Both ends of the 32-bit range are themselves accepted, the lowest value included, whose
    // magnitude is one more than the highest.
    EXPECT_EQ(valueOf<int2>(m, "widest"), int2(INT32_MIN, INT32_MAX));
    const float4 f = valueOf<float4>(m, "fractions");
    EXPECT_FLOAT_EQ(f.x, -0.5f);
    EXPECT_FLOAT_EQ(f.y, 1.25f);
    EXPECT_EQ(f.z, 0.0f);
    EXPECT_EQ(f.w, 7.0f);
    const float2x2 matrix = valueOf<float2x2>(m, "matrix");
    // The two cells off the diagonal are the ones that would change places if rows and columns
    // were mixed up; the diagonal would look the same either way.
    EXPECT_EQ(matrix(0, 1), 2.0f);
    EXPECT_EQ(matrix(1, 0), 3.0f);
}

TEST_F(GraphParserTest, MetadataPlacementAndTypeChecks) {
    const auto g = compileDocument("metadata_placement.xml");
    EXPECT_EQ(diagnostics(*g), plusRequired({
                                   "4: 'maxValue' : type of metadata does not match type of parameter",
                                   "7: '' : metadata must be inside a parameter or graph",
                                   "9: '' : metadata must have a name",
                                   // A metadata value never has an image type.
                                   "10: 'defaultValue' : type of metadata does not match type of parameter",
                               }));
    const auto& parameters = Access::interface(*g).parameters();
    ASSERT_EQ(parameters.size(), 2u);
    // The mismatching entry is kept all the same.
    EXPECT_EQ(parameters[0].metadata().size(), 2u);
    EXPECT_EQ(valueOf<int>(parameters[0].metadata(), "defaultValue"), 3);
    // Metadata in a wrong place is dropped after its message; it does not fall through to the
    // graph's own list.
    EXPECT_TRUE(Access::interface(*g).graphMetadata().empty());
}

TEST_F(GraphParserTest, ConnectionChecks) {
    const auto g = compileDocument("connections.xml");
    EXPECT_EQ(diagnostics(*g), plusRequired({
                                                "9: 'from a to b' : no duplicate connections allowed in graph",
                                                "11: 'b' : multiple output nodes are not allowed in graph",
                                                "12: 'b' : no self-loop allowed in graph",
                                                "13: 'src->dst' : connection is not supported in version 1.0",
                                                "0: image 'unused' is not connected",
                                            },
                                            true));
    // Every connection with two readable ends is kept, the duplicate too.
    EXPECT_EQ(Access::connections(*g).size(), 7u);
}

TEST_F(GraphParserTest, EvaluateParametersTexts) {
    const auto g = compileDocument("evaluate_parameters.xml");
    EXPECT_EQ(diagnostics(*g), plusRequired({
                                   "2: 'evaluateParameters' : evaluateParameters function is blank",
                                   "4: 'evaluateParameters' : evaluateParameters function is blank",
                                   "6: '' : evaluateParameters must be inside a node",
                               }));
    const auto& nodes = Access::nodes(*g);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].evaluateParametersFunction(), "");
    EXPECT_EQ(nodes[0].evaluateParametersStartLineNumber(), 1);  // no text: the line recorded before
    // A blank text is reported but still stored unchanged in its node.
    EXPECT_EQ(nodes[1].evaluateParametersFunction(), "  \n  ");
    EXPECT_EQ(nodes[1].evaluateParametersStartLineNumber(), 3);
    EXPECT_EQ(nodes[2].evaluateParametersFunction(), "\t\t");
    EXPECT_EQ(nodes[2].evaluateParametersStartLineNumber(), 5);
}

TEST_F(GraphParserTest, ImagesOfOneNameAndTwoOutputs) {
    const auto g = compileDocument("two_outputs.xml");
    const auto found = diagnostics(*g);
    // The second use of a name is the one reported, at its own line. Two output images lead to the
    // same closing message as none at all, so plusRequired() keeps its default here.
    EXPECT_EQ(found, plusRequired({
                         "4: 'left' : graph already has an image of this name",
                         "5: 'image5' : type is invalid",
                         "0: image 'left' is not connected",
                         "0: image 'right' is not connected",
                     }));
    // The message is given once for the graph, not once for each output image too many.
    EXPECT_EQ(std::count(found.begin(), found.end(), "0: Graph must have exactly one output image"), 1);
}

TEST_F(GraphParserTest, SyntaxErrorKeepsWhatCameBefore) {
    const auto g = compileDocument("syntax_error.xml");
    // The list is written out because plusRequired() would add a vendor message; none is due, so
    // that entry was read before the break. The closing checks run even though the engine stopped
    // in the middle of the document.
    EXPECT_EQ(diagnostics(*g), (std::vector<std::string>{
                                   "6: 'dst/>' : not well-formed (invalid token)",
                                   "0: required metadata \"namespace\" not found",
                                   "0: required metadata \"version\" not found",
                                   "0: Graph must have exactly one output image",
                               }));
    EXPECT_EQ(Access::interface(*g).name(), "Broken");
    ASSERT_EQ(Access::kernels(*g).size(), 1u);
    EXPECT_EQ(Access::kernels(*g)[0].kernelString(), "kept text");
    EXPECT_EQ(Access::kernels(*g)[0].line(), 3);
    ASSERT_EQ(Access::nodes(*g).size(), 1u);
    EXPECT_EQ(Access::nodes(*g)[0].id(), "kept");
}

// A document naming an outside file as an external entity: the file is never read.
TEST_F(GraphParserTest, ExternalEntitiesAreNotLoaded) {
    suite::test::TempDir dir;
    // The file really exists and has content, so a reader that loaded it would produce [SECRET]
    // below and fail the comparison.
    suite::test::writeFile(dir / "secret.txt", "SECRET");
    const std::string text = "<!DOCTYPE graph [<!ENTITY ext SYSTEM 'file://" + (dir / "secret.txt").string() +
                             "'>]>\n<graph name='G' xmlns='" + std::string(kGraphNamespaceURI) +
                             "'><kernel>[&ext;]</kernel></graph>";
    const auto g = GraphCompiler(text).pGraph();
    ASSERT_EQ(Access::kernels(*g).size(), 1u);
    // The brackets show that the text on both sides of the entity survived and that the entity
    // itself added nothing.
    EXPECT_EQ(Access::kernels(*g)[0].kernelString(), "[]");
}

TEST_F(GraphParserTest, EmptyText) {
    const GraphCompiler compiler("");
    const std::shared_ptr<Graph> g = compiler.pGraph();
    EXPECT_FALSE(g->isValid());
    EXPECT_EQ(diagnostics(*g), plusRequired({"1: '' : no element found"}));
}

TEST_F(GraphParserTest, OneGraphThatOutlivesItsCompiler) {
    std::shared_ptr<Graph> kept;
    {
        const std::string text = suite::test::readFile(std::string(KF_GRAPH_DOCUMENTS) + "/two_step.xml");
        const GraphCompiler compiler(text);
        // Asking twice gives the same graph object, not a copy built for each call.
        EXPECT_EQ(compiler.pGraph().get(), compiler.pGraph().get());
        // Both the compiler and the source text are gone after this block, so the checks below
        // would fail if the graph still depended on either.
        kept = compiler.pGraph();
    }
    ASSERT_TRUE(kept->isValid());
    EXPECT_EQ(kept->graphInterface().name(), "TwoStep");
    EXPECT_EQ(kept->nodeVector().size(), 2u);
}

// The bare element used here yields five diagnostics once the engine works: one for the namespace,
// three for required metadata and one for the output image.
TEST_F(GraphParserTest, EngineThatCannotStart) {
    // Without the broker's get-address procedure the engine refuses to start.
    Nuk::uninstall();
    // The exception text is only stored at this point, so that the broker is installed again
    // before anything is compared and a failed check cannot leave it out.
    const std::string text = fetest::thrownText([] { GraphCompiler compiler("<graph/>"); });
    Nuk::install();
    EXPECT_EQ(text, "molInitializer.pParser()");
    // With it back, documents are read again, and the engine is stopped after each.
    EXPECT_EQ(GraphCompiler("<graph/>").pGraph()->errorsAndWarnings().size(), 5u);
    EXPECT_EQ(Mol8Expat::activeClients(), 0);
}

// Here the start succeeds but currentTable() answers null, so the parser-creating call is skipped
// and gives a null parser. The thrown text is the same as when the engine cannot start.
TEST_F(GraphParserTest, EngineStartedButItsTableOutOfReach) {
    // The library released the broker glue: the engine starts but its procedures cannot be
    // looked up, so no parser can be made; the engine is stopped again.
    Library::terminate();
    EXPECT_EQ(fetest::thrownText([] { GraphCompiler compiler("<graph/>"); }), "molInitializer.pParser()");
    // Stopping depends on the engine having been started, not on a parser having been made, so the
    // count returns to 0 in this case too.
    EXPECT_EQ(Mol8Expat::activeClients(), 0);
}

}  // namespace
}  // namespace Qor::Kernforge
