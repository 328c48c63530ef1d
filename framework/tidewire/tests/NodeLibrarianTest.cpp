#include "framework/tidewire/NodeLibrarian.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/tidewire/NodeMetaData.h"
#include "framework/tidewire/tests/GraphFixture.h"
#include "outside/qor_core/Exceptions.h"

using namespace Qor;
using namespace Qor::Tidewire;
using tidewire_test::SumNode;

namespace {

class NodeLibrarianTest : public tidewire_test::GraphTest {};

// A factory that makes nodes named after its label and counts its instances.
class LabelFactory : public NodeFactory {
public:
    explicit LabelFactory(const char* label) : label_(label) { ++live; }
    ~LabelFactory() override { --live; }
    Node* create(NodeTargetType target) override {
        lastTarget = target;
        return QOR_NEW SumNode(label_);
    }
    static int live;
    static int lastTarget;

private:
    const char* label_;
};
int LabelFactory::live = 0;
int LabelFactory::lastTarget = -1;

NodeMetaData* describe(const char* name, uint32_t version, const char* clientID = "") {
    return QOR_NEW NodeMetaData(QorString(name), QorString("N"), QorString("V"), version, QorString("text"),
                                QorString(clientID));
}
NodeMetaData* describeWithoutVersion(const char* name) {
    return QOR_NEW NodeMetaData(QorString(name), QorString("N"), QorString("V"));
}

// The name of the node the call creates ("" for none); the node is freed.
std::string created(Node* node) {
    if (node == nullptr) return "";
    std::string name(node->name().c_str());
    deleteTagged(node);
    return name;
}

Node* makeBlur(NodeTargetType target) { return QOR_NEW SumNode(target == eNodeTargetGPU ? "gpu blur" : "cpu blur"); }

template <typename E, typename F>
void expectThrowText(F&& f, const char* text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const E& e) {
        EXPECT_EQ(e.text(), text);
    }
}

}  // namespace

TEST_F(NodeLibrarianTest, VersionsAndLookups) {
    NodeLibrarian& librarian = NodeLibrarian::Instance();
    librarian.add(QOR_NEW LabelFactory("blur v1"), describe("blur", 1));
    librarian.add(QOR_NEW LabelFactory("blur v3"), describe("blur", 3));
    librarian.add(QOR_NEW LabelFactory("blurry"), describe("blurry", 9));

    const NodeMetaData anyVersion(QorString("blur"), QorString("N"), QorString("V"));
    EXPECT_EQ(created(librarian.createNodeByMetadata(&anyVersion, eNodeTargetGPU)), "blur v3");
    EXPECT_EQ(LabelFactory::lastTarget, eNodeTargetGPU);
    const NodeMetaData v1(QorString("blur"), QorString("N"), QorString("V"), 1, QorString(), QorString());
    EXPECT_EQ(created(librarian.createNodeByMetadata(&v1, eNodeTargetCPU)), "blur v1");
    const NodeMetaData v2(QorString("blur"), QorString("N"), QorString("V"), 2, QorString(), QorString());
    EXPECT_EQ(created(librarian.createNodeByMetadata(&v2, eNodeTargetCPU)), "");
    const NodeMetaData otherVendor(QorString("blur"), QorString("N"), QorString("W"));
    EXPECT_EQ(created(librarian.createNodeByMetadata(&otherVendor, eNodeTargetCPU)), "");
    const NodeMetaData unknown(QorString("aaa"), QorString("N"), QorString("V"));
    EXPECT_EQ(created(librarian.createNodeByMetadata(&unknown, eNodeTargetCPU)), "");
    EXPECT_EQ(created(librarian.createNodeByMetadata(nullptr, eNodeTargetCPU)), "");

    // Iteration follows the order of registration.
    std::vector<uint32_t> versions;
    for (const NodeMetaData* d : librarian) versions.push_back(d->version());
    EXPECT_EQ(versions, (std::vector<uint32_t>{1, 3, 9}));

    librarian.clearAll();
    EXPECT_EQ(LabelFactory::live, 0);
    EXPECT_EQ(librarian.begin(), librarian.end());
}

TEST_F(NodeLibrarianTest, DuplicatesAreRefusedAndFreed) {
    NodeLibrarian& librarian = NodeLibrarian::Instance();
    librarian.add(QOR_NEW LabelFactory("first"), describe("blur", 2));
    expectThrowText<ParameterException>([&] { librarian.add(QOR_NEW LabelFactory("second"), describe("blur", 2)); },
                                        "!bDuplicate");
    EXPECT_EQ(LabelFactory::live, 1);
    const NodeMetaData v2(QorString("blur"), QorString("N"), QorString("V"), 2, QorString(), QorString());
    EXPECT_EQ(created(librarian.createNodeByMetadata(&v2, eNodeTargetCPU)), "first");

    // Version 0 and no version are equivalent.
    librarian.add(QOR_NEW LabelFactory("zero"), describe("sharpen", 0));
    expectThrowText<ParameterException>(
        [&] { librarian.add(QOR_NEW LabelFactory("none"), describeWithoutVersion("sharpen")); }, "!bDuplicate");

    expectThrowText<InternalException>([&] { librarian.add(static_cast<NodeFactory*>(nullptr), describe("x", 1)); },
                                       "Enforce pNodeFactory != NULL");
    expectThrowText<InternalException>([&] { librarian.add(QOR_NEW LabelFactory("x"), nullptr); },
                                       "Enforce pMetaData != NULL");
    expectThrowText<InternalException>(
        [&] { librarian.add(static_cast<CreateNodeFunctionNodeFactory::CreateNodeFunction>(nullptr), describe("x", 1)); },
        "Enforce pCreateFunction != NULL");
    EXPECT_EQ(std::distance(librarian.begin(), librarian.end()), 2);
    EXPECT_EQ(LabelFactory::live, 2);
}

TEST_F(NodeLibrarianTest, ClientIdsAndFunctions) {
    NodeLibrarian& librarian = NodeLibrarian::Instance();
    librarian.add(makeBlur, describe("blur", 1, "TLVO Gaussian Blur"));
    librarian.add(QOR_NEW LabelFactory("later"), describe("other", 1, "TLVO Gaussian Blur"));
    EXPECT_EQ(created(librarian.createNodeByClientID(QorString("TLVO Gaussian Blur"), eNodeTargetGPU)), "gpu blur");
    EXPECT_EQ(created(librarian.createNodeByClientID(QorString("TLVO Gaussian Blur"), eNodeTargetCPU)), "cpu blur");
    EXPECT_EQ(created(librarian.createNodeByClientID(QorString("tlvo gaussian blur"), eNodeTargetCPU)), "");
}

TEST_F(NodeLibrarianTest, DescriptionText) {
    std::ostringstream withVersion;
    withVersion << NodeMetaData(QorString("blur"), QorString("tlvo"), QorString("V"), 3, QorString("Blurs"),
                                QorString("TLVO Blur"));
    EXPECT_EQ(withVersion.str(), "name(blur) namespace(tlvo) vendor(V) version(3) description(Blurs) clientID(TLVO Blur)");
    std::ostringstream withoutVersion;
    withoutVersion << NodeMetaData(QorString("blur"), QorString("tlvo"), QorString("V"));
    EXPECT_EQ(withoutVersion.str(), "name(blur) namespace(tlvo) vendor(V) description() clientID()");
}

TEST_F(NodeLibrarianTest, SorterOrder) {
    const NodeMetaDataSorter less;
    const MetaDataBase a(QorString("b"), QorString("n"), QorString("V"), 1);
    const MetaDataBase vendorFirst(QorString("z"), QorString("z"), QorString("U"), 9);
    const MetaDataBase prefix(QorString("b"), QorString("n"), QorString("V"));  // version 0
    const MetaDataBase longer(QorString("ba"), QorString("n"), QorString("V"), 0);
    EXPECT_TRUE(less(vendorFirst, a));
    EXPECT_TRUE(less(prefix, a));
    EXPECT_TRUE(less(&a, &longer));
    EXPECT_FALSE(less(a, a));
    const MetaDataBase zero(QorString("b"), QorString("n"), QorString("V"), 0);
    EXPECT_FALSE(less(zero, prefix));
    EXPECT_FALSE(less(prefix, zero));
}
