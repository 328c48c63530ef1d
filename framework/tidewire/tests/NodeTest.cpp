#include "framework/tidewire/Node.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/tidewire/Parameter.h"
#include "framework/tidewire/tests/GraphFixture.h"
#include "outside/qor_core/Exceptions.h"

using namespace Qor;
using namespace Qor::Tidewire;
using tidewire_test::SumNode;

namespace {

class NodeTest : public tidewire_test::GraphTest {};

// A node with named connectors of its own and two parameters.
class BlurNode : public Node {
public:
    BlurNode()
        : Node(QorString("blur")),
          src(QorString("src"), this),
          dst(QorString("dst"), this),
          radius(2.0f, QorString("radius")),
          passes(1, QorString("passes")) {
        addInput(&src);
        addOutput(&dst);
        registerParameter(&radius);
        registerParameter(&passes);
    }
    ~BlurNode() override { disconnect(); }
    using Node::hasDirtyParametersSimpleCaching;

    ConstInput<int> src;
    ConstOutput<int> dst;
    Parameter<float> radius;
    Parameter<int> passes;
};

std::string text(const Node& node) {
    std::ostringstream os;
    os << node;
    return os.str();
}

}  // namespace

TEST_F(NodeTest, DebugIdsCountPerNameAndAreNeverReused) {
    auto first = std::make_unique<SumNode>("blur");
    SumNode second("blur");
    EXPECT_EQ(first->debugId(), "blur [0]");
    EXPECT_EQ(second.debugId(), "blur [1]");
    first.reset();
    SumNode third("blur");
    EXPECT_EQ(third.debugId(), "blur [2]");

    second.setName(QorString("sharpen"));
    EXPECT_EQ(second.name(), "sharpen");
    EXPECT_EQ(second.debugId(), "sharpen [0]");
    EXPECT_EQ(Node::index(&second), 0);
    EXPECT_THROW(Node::index(reinterpret_cast<const Node*>(&third.out)), InternalException);
}

TEST_F(NodeTest, FreshNodeState) {
    SumNode node("n");
    EXPECT_EQ(node.controller(), nullptr);
    EXPECT_EQ(node.color(), Node::eWhite);
    EXPECT_FALSE(node.isProcessing());
    EXPECT_FALSE(node.isDirty());
    EXPECT_EQ(node.numberOfParameters(), 0u);
    EXPECT_FALSE(node.canEmit());
    EXPECT_TRUE(node.hasBufferChanged());
    const Node::BlockedRange range = node.rangeToProcess();
    EXPECT_EQ(range.width, 0u);
    EXPECT_EQ(range.height, 0u);
    EXPECT_EQ(range.reserved, 0u);
    try {
        node.processSlice(0, 1);
        ADD_FAILURE() << "processSlice of the base must refuse";
    } catch (const InternalException& e) {
        EXPECT_EQ(e.text(), "0");
    }
}

TEST_F(NodeTest, ConnectorLookup) {
    BlurNode node;
    EXPECT_EQ(node.output(QorString("dst")), &node.dst);
    EXPECT_EQ(node.output(QorString("src")), nullptr);
    EXPECT_EQ(node.input(QorString("src")), &node.src);
    EXPECT_EQ(node.input(QorString("Src")), nullptr);
    EXPECT_EQ(node.output(uint64_t{0}), &node.dst);
    try {
        node.output(uint64_t{1});
        ADD_FAILURE();
    } catch (const InternalException& e) {
        EXPECT_EQ(e.text(), "Range error: iOutput < aOutputs_.size()");
    }
    try {
        node.input(uint64_t{1});
        ADD_FAILURE();
    } catch (const InternalException& e) {
        EXPECT_EQ(e.text(), "Range error: iInput < aInputs_.size()");
    }
    EXPECT_EQ(node.parameter(QorString("passes")), &node.passes);
    EXPECT_EQ(node.parameter(uint64_t{0}), &node.radius);
    EXPECT_EQ(node.parameter(QorString("none")), nullptr);
}

TEST_F(NodeTest, Readiness) {
    SumNode lone("lone");
    EXPECT_TRUE(lone.isReady());  // no connectors at all

    SumNode source("source");
    SumNode sink("sink", 1);
    EXPECT_FALSE(sink.isReady());  // input without producer
    Connect(source.out, *sink.ins[0]);
    EXPECT_FALSE(sink.isReady());  // producer without data
    source.out.setData(QOR_NEW int(1));
    EXPECT_TRUE(sink.isReady());

    // A result of its own makes a node not ready; the same output bound from outside does not.
    sink.out.setData(QOR_NEW int(2));
    EXPECT_FALSE(sink.isReady());
    int host = 0;
    sink.out.setBoundData(&host);
    EXPECT_TRUE(sink.isReady());
}

TEST_F(NodeTest, DirtyParametersAndDirtyState) {
    BlurNode node;
    // Both parameters start dirty: the query clears both.
    EXPECT_TRUE(node.hasDirtyParameters());
    EXPECT_FALSE(node.radius.isDirty());
    EXPECT_FALSE(node.passes.isDirty());
    EXPECT_FALSE(node.hasDirtyParameters());

    // updateDirtyState reads and clears the simple-caching flags only.
    EXPECT_TRUE(node.hasDirtyParametersSimpleCaching());
    node.updateDirtyState();
    EXPECT_TRUE(node.isDirty());
    EXPECT_FALSE(node.hasDirtyParametersSimpleCaching());
    EXPECT_TRUE(node.radius.isDirtyGlintwork());
    node.updateDirtyState();
    EXPECT_FALSE(node.isDirty());

    // A dirty producer makes its consumer dirty.
    BlurNode producer;
    Connect(producer.dst, node.src);
    producer.updateDirtyState();
    EXPECT_TRUE(producer.isDirty());
    node.updateDirtyState();
    EXPECT_TRUE(node.isDirty());
}

TEST_F(NodeTest, KeepsCacheFollowsDirtyStates) {
    BlurNode producer;
    BlurNode consumer;
    producer.updateDirtyState();  // dirty: its parameters start dirty
    consumer.updateDirtyState();
    // keep-cache off and no consumer
    EXPECT_FALSE(producer.dst.keepsCache());
    Connect(producer.dst, consumer.src);
    // A dirty producer computes anew: no cache, even for a dirty consumer.
    EXPECT_TRUE(consumer.isDirty());
    EXPECT_FALSE(producer.dst.keepsCache());
    producer.updateDirtyState();  // clean now
    EXPECT_TRUE(producer.dst.keepsCache());
    EXPECT_TRUE(producer.keepsCache());
    consumer.updateDirtyState();  // clean consumer
    EXPECT_FALSE(producer.dst.keepsCache());
    producer.dst.keepCache(true);
    EXPECT_TRUE(producer.dst.keepsCache());
}

TEST_F(NodeTest, FlushAndDisconnect) {
    SumNode source("source");
    SumNode sink("sink", 1);
    Connect(source.out, *sink.ins[0]);
    source.out.setData(QOR_NEW int(3));
    sink.setProcessing(true);
    sink.flush();
    EXPECT_FALSE(sink.isProcessing());
    source.flush();
    EXPECT_FALSE(source.out.hasData());

    sink.disconnect();
    EXPECT_EQ(source.out.connectedInput(), nullptr);
    EXPECT_EQ(sink.ins[0]->connectedOutput(), nullptr);
}

TEST_F(NodeTest, DebugWriteListsTheLinks) {
    SumNode source("source");
    BlurNode blur;
    Connect(source.out, blur.src);
    EXPECT_EQ(text(blur),
              "Node blur [0]\n"
              "  1 inputs\n"
              "  source [0] : out -> blur [0] : src\n"
              "  1 outputs\n"
              "  blur [0] : dst -> \n");
    EXPECT_EQ(text(source),
              "Node source [0]\n"
              "  0 inputs\n"
              "  1 outputs\n"
              "  source [0] : out -> blur [0] : src\n");
}

TEST_F(NodeTest, ConvertToConnectorAppendsAProxyInput) {
    ScopedPtr<InputConnector> owned;  // the caller owns the proxy; it outlives the node here
    BlurNode node;
    InputConnector* proxy = node.convertToConnector(&node.passes);
    owned.reset(proxy);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(node.numberOfInputs(), 2u);
    EXPECT_EQ(node.input(uint64_t{1}), proxy);
    EXPECT_EQ(proxy->name(), "passes");
    EXPECT_EQ(proxy->node(), &node);
    EXPECT_THROW(node.convertToConnector(nullptr), InternalException);
    EXPECT_EQ(node.numberOfInputs(), 2u);
}
