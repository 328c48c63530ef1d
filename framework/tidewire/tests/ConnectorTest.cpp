/*
 * Checks the link between an output and an input connector: who points at whom after connecting,
 * reconnecting, copying, disconnecting or destroying either side. Two small templates stand in for
 * real connectors and differ only in the type they report, which is what the compatibility check
 * is tried with. The tests keep coming back to one rule: a link is one to one and both ends agree
 * on it, so each change is checked from both sides. Data is never handed over; an input only tells
 * whether its output has some.
 */
#include "framework/tidewire/Connector.h"

#include <gtest/gtest.h>

#include "framework/tidewire/NamePredicates.h"
#include "framework/tidewire/ParameterValueTypes.h"
#include "framework/tidewire/tests/LeakCheck.h"
#include "outside/qor_core/Exceptions.h"

using namespace Qor;
using namespace Qor::Tidewire;

namespace {

class ConnectorTest : public tidewire_test::LeakCheckedTest {};

// Minimal concrete connectors carrying a value type T; the typed connectors of the library
// add the hand-over of values, which these tests do not need.
template <typename T>
class TestInput : public InputConnector {
public:
    // The null second argument leaves the connector without a node, so links can be tested without
    // a graph.
    explicit TestInput(const char* name) : InputConnector(QorString(name), nullptr) {}
    TestInput(const TestInput& other) : InputConnector(other) {}
    const std::type_info& datatype() const override { return typeid(T); }
    // These empty overrides only make the class concrete; no test here depends on them doing
    // anything.
    void preProcess() override {}
    void postProcess() override {}
    void flush() override {}
};

template <typename T>
class TestOutput : public OutputConnector {
public:
    explicit TestOutput(const char* name) : OutputConnector(QorString(name), nullptr) {}
    TestOutput(const TestOutput& other) : OutputConnector(other) {}
    const std::type_info& datatype() const override { return typeid(T); }
    void flush() override {}
};

}  // namespace

TEST_F(ConnectorTest, FreshConnectorsAreUnlinkedWithoutData) {
    TestInput<int> in("in");
    TestOutput<int> out("out");
    EXPECT_EQ(in.name(), "in");
    EXPECT_EQ(in.node(), nullptr);
    EXPECT_FALSE(in.hasData());
    EXPECT_FALSE(in.bound());
    EXPECT_EQ(in.connectedOutput(), nullptr);
    EXPECT_EQ(out.connectedInput(), nullptr);
    EXPECT_FALSE(in.dataAvailable());
}

TEST_F(ConnectorTest, DataAndBinding) {
    TestOutput<int> out("out");
    int value = 3;
    // The connector is given the address of a local variable, which it refers to and does not own.
    out.setDataPtr(&value);
    EXPECT_TRUE(out.hasData());
    EXPECT_EQ(out.data(), &value);
    EXPECT_FALSE(out.bound());
    // Binding is a flag apart from the data: binding null leaves the connector bound but empty,
    // and the later setDataPtr does not clear the flag.
    out.setBoundData(nullptr);
    EXPECT_FALSE(out.hasData());
    EXPECT_TRUE(out.bound());
    out.setDataPtr(&value);
    EXPECT_TRUE(out.bound());

    TestInput<int> in("in");
    Connect(out, in);
    EXPECT_TRUE(in.dataAvailable());
    // The input holds no data of its own here, so clearing the output's pointer is seen through
    // the link at once.
    out.setDataPtr(nullptr);
    EXPECT_FALSE(in.dataAvailable());

    // A copy keeps name and bound flag, starts without data and unlinked.
    out.setDataPtr(&value);
    TestOutput<int> copy(out);
    EXPECT_EQ(copy.name(), "out");
    EXPECT_TRUE(copy.bound());
    EXPECT_FALSE(copy.hasData());
    // Were the link copied as well, two outputs would claim `in`, which can name only one of them.
    EXPECT_EQ(copy.connectedInput(), nullptr);
    EXPECT_EQ(out.connectedInput(), &in);
}

TEST_F(ConnectorTest, ConnectReplacesEarlierLinksOnBothSides) {
    TestOutput<float> out1("out1"), out2("out2");
    TestInput<float> in1("in1"), in2("in2");

    Connect(out1, in1);
    EXPECT_EQ(out1.connectedInput(), &in1);
    EXPECT_EQ(in1.connectedOutput(), &out1);

    // The output moves to another input.
    Connect(in2, out1);
    EXPECT_EQ(out1.connectedInput(), &in2);
    EXPECT_EQ(in2.connectedOutput(), &out1);
    // The input left behind must forget the output too, or it would go on reading from a partner
    // that no longer knows it.
    EXPECT_EQ(in1.connectedOutput(), nullptr);

    // The input moves to another output.
    Connect(out2, in2);
    EXPECT_EQ(in2.connectedOutput(), &out2);
    EXPECT_EQ(out1.connectedInput(), nullptr);

    // The same pair twice.
    Connect(out2, in2);
    // Replacing a link first undoes the old one; when old and new are the same pair, that must not
    // leave either end cleared.
    EXPECT_EQ(in2.connectedOutput(), &out2);
    EXPECT_EQ(out2.connectedInput(), &in2);

    out2.disconnect();
    EXPECT_EQ(in2.connectedOutput(), nullptr);
    EXPECT_EQ(out2.connectedInput(), nullptr);
}

TEST_F(ConnectorTest, MismatchedTypesAreRefusedAndNothingChanges) {
    TestOutput<UnsignedLong> ulongOut("ul");
    TestOutput<unsigned int> uintOut("ui");
    TestInput<unsigned int> in("in");
    Connect(uintOut, in);

    // The catch is written out because the exception's content is checked, not just its type. The
    // text is the failed condition as spelled in the source, so renaming the function or its
    // arguments there breaks this test.
    try {
        Connect(ulongOut, in);
        FAIL() << "no exception";
    } catch (const InternalException& e) {
        EXPECT_EQ(e.text(), "ConnectorsAreCompatible(out, in)");
        EXPECT_NE(std::string(e.what()).find("Connector.cpp"), std::string::npos);
    }
    EXPECT_THROW(Connect(in, ulongOut), InternalException);
    // The refusal has to come before any unlinking: the earlier link is still whole on both sides
    // after two failed attempts, one in each argument order.
    EXPECT_EQ(in.connectedOutput(), &uintOut);
    EXPECT_EQ(uintOut.connectedInput(), &in);
    EXPECT_EQ(ulongOut.connectedInput(), nullptr);

    EXPECT_FALSE(in.canConnect(&ulongOut));
    // Null is no partner to canConnect, although connect(nullptr) succeeds as a way to unlink.
    EXPECT_FALSE(in.canConnect(nullptr));
    EXPECT_TRUE(in.canConnect(&uintOut));
    // The member function reports a mismatch by returning false, where the free Connect throws.
    EXPECT_FALSE(in.connect(&ulongOut));
    EXPECT_EQ(in.connectedOutput(), &uintOut);
    EXPECT_FALSE(ConnectorsAreCompatible(in, ulongOut));
    EXPECT_TRUE(ConnectorsAreCompatible(in, uintOut));
}

TEST_F(ConnectorTest, ConnectMethodLinksOrUnlinks) {
    TestOutput<int> out("out"), other("other");
    TestInput<int> in("in");
    EXPECT_TRUE(in.connect(nullptr));  // unlinked: nothing changes
    EXPECT_EQ(in.connectedOutput(), nullptr);
    EXPECT_TRUE(in.connect(&out));
    EXPECT_EQ(out.connectedInput(), &in);
    // Connecting an input that is already linked needs no disconnect first; `out` is released on
    // the way.
    EXPECT_TRUE(in.connect(&other));
    EXPECT_EQ(out.connectedInput(), nullptr);
    EXPECT_EQ(other.connectedInput(), &in);
    EXPECT_TRUE(in.connect(nullptr));
    EXPECT_EQ(in.connectedOutput(), nullptr);
    EXPECT_EQ(other.connectedInput(), nullptr);
}

TEST_F(ConnectorTest, DestroyedConnectorLeavesNoDanglingPartner) {
    TestInput<int> in("in");
    {
        TestOutput<int> out("out");
        Connect(out, in);
    }
    // The output died at the end of the block, so its destruction must have cleared the input's
    // pointer. Otherwise dataAvailable would follow it into a dead object.
    EXPECT_EQ(in.connectedOutput(), nullptr);
    EXPECT_FALSE(in.dataAvailable());

    TestOutput<int> out("out");
    {
        TestInput<int> consumer("consumer");
        Connect(out, consumer);
    }
    EXPECT_EQ(out.connectedInput(), nullptr);
}

TEST_F(ConnectorTest, ConnectorNameMatchesWholeBytesOnly) {
    TestInput<int> a("Image"), b("image"), c("Image ");
    const ConnectorNameEquals image(QorString("Image"));
    EXPECT_TRUE(image(&a));
    // The trailing space shows that a name which merely begins with the wanted one does not match;
    // `b` shows that case counts.
    EXPECT_FALSE(image(&b));
    EXPECT_FALSE(image(&c));
    ConnectorNameEquals copy(image);
    EXPECT_TRUE(copy(&a));
}
