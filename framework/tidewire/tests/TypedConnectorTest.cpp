/*
 * Checks how an object travels from an output connector to the input linked with it. setData()
 * fills the output, preProcess() on the input fetches the object, and postProcess() lets it go
 * again; the connectors have no node, so the tests take these steps by hand in that order. Whether
 * the object is moved, shared or copied depends on the output's cache setting, on other owners and
 * on whether the input is const or mutable. Bound connectors point at data the host owns, and they
 * refuse to replace it or hand it over. Tracked counts its live instances to show who frees what.
 */
#include "framework/tidewire/TypedConnectors.h"

#include <gtest/gtest.h>

#include "framework/tidewire/ParameterValueTypes.h"
#include "framework/tidewire/tests/LeakCheck.h"
#include "outside/qor_core/Exceptions.h"

using namespace Qor;
using namespace Qor::Tidewire;

namespace {

// A value that counts its live instances, so a test sees when the graph frees it.
struct Tracked {
    // Instances on the stack count as well. They are gone when the test body returns, before
    // TearDown() looks at the counter.
    static int live;
    int value;
    explicit Tracked(int v) : value(v) { ++live; }
    // Copies must be counted too, because the destructor lowers the counter for each instance,
    // however it was made.
    Tracked(const Tracked& other) : value(other.value) { ++live; }
    ~Tracked() { --live; }
    bool operator==(const Tracked& other) const { return value == other.value; }
};
int Tracked::live = 0;

class TypedConnectorTest : public tidewire_test::LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        // Starting from zero keeps a leak in one test from failing the tests after it.
        Tracked::live = 0;
    }
    void TearDown() override {
        // Above zero something was never freed; below zero something was freed more than once.
        EXPECT_EQ(Tracked::live, 0) << "a Tracked object was leaked or freed twice";
        LeakCheckedTest::TearDown();
    }
};

// E is named by the caller and F is deduced. An exception of another type is not caught here and
// reaches the test framework as a failure of its own.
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

TEST_F(TypedConnectorTest, OnlyIdenticalValueTypesLink) {
    ConstOutput<UnsignedLong> outLong(QorString("out"), nullptr);
    ConstInput<unsigned int> inUInt(QorString("in"), nullptr);
    // Connect() throws on a mismatch, while the member connect() below returns false. Either way
    // both ends stay unlinked.
    expectThrowText<InternalException>([&] { Connect(outLong, inUInt); }, "ConnectorsAreCompatible(out, in)");
    EXPECT_FALSE(inUInt.canConnect(&outLong));
    EXPECT_FALSE(inUInt.connect(&outLong));
    EXPECT_EQ(inUInt.connectedOutput(), nullptr);
    EXPECT_EQ(outLong.connectedInput(), nullptr);

    ConstInput<UnsignedLong> inLong(QorString("in"), nullptr);
    EXPECT_TRUE(inLong.canConnect(&outLong));
    Connect(outLong, inLong);
    EXPECT_EQ(inLong.connectedOutput(), &outLong);

    // A proxy input of float accepts only float.
    ConstOutput<int> outInt(QorString("out"), nullptr);
    ConstInput<float> inFloat(QorString("in"), nullptr);
    EXPECT_FALSE(inFloat.connect(&outInt));
}

TEST_F(TypedConnectorTest, ConstHandOverWithoutCacheMovesTheObject) {
    ConstOutput<Tracked> out(QorString("out"), nullptr);
    ConstInput<Tracked> in(QorString("in"), nullptr);
    Connect(out, in);
    Tracked* object = QOR_NEW Tracked(7);
    out.setData(object);
    // Linking and setting move nothing yet: the object stays in the output, and the input only
    // reports that it can be fetched.
    EXPECT_EQ(out.data(), object);
    EXPECT_TRUE(in.dataAvailable());

    // Without a cache the output gives up its share, so the input is the only owner and the use
    // count is 1.
    in.preProcess();
    EXPECT_FALSE(out.hasData());
    EXPECT_TRUE(out.dataHolder().empty());
    EXPECT_EQ(in.dataPointer(), object);
    EXPECT_EQ(in.data(), object);
    EXPECT_EQ(in.useCount(), 1);

    // The input was the last owner, so letting go here frees the object.
    in.postProcess();
    EXPECT_FALSE(in.hasData());
    EXPECT_EQ(Tracked::live, 0);
}

TEST_F(TypedConnectorTest, ConstHandOverWithCacheShares) {
    ConstOutput<Tracked> out(QorString("out"), nullptr);
    ConstInput<Tracked> in(QorString("in"), nullptr);
    Connect(out, in);
    // The setting must be in place before the fetch, since the fetch decides whether the output
    // keeps its share.
    out.keepCache(true);
    Tracked* object = QOR_NEW Tracked(7);
    out.setData(object);

    in.preProcess();
    EXPECT_EQ(in.dataPointer(), object);
    EXPECT_EQ(out.data(), object);
    // One share belongs to the output's cache and one to the input. postProcess() drops the
    // input's share, and flush() then drops the last one.
    EXPECT_EQ(in.useCount(), 2);

    in.postProcess();
    EXPECT_EQ(out.data(), object);
    EXPECT_EQ(out.dataHolder().useCount(), 1);
    EXPECT_EQ(Tracked::live, 1);
    out.flush();
    EXPECT_FALSE(out.hasData());
    EXPECT_EQ(Tracked::live, 0);
}

TEST_F(TypedConnectorTest, MutableHandOver) {
    // expectMove says whether the input gets the very same object, and outputKeeps whether the
    // output still holds it after the fetch.
    struct Case {
        const char* what;
        bool keepCache;
        bool secondOwner;
        bool expectMove;
        bool outputKeeps;
    };
    const Case cases[] = {
        {"cache: a copy, the output keeps its own", true, false, false, true},
        {"no cache, only owner: the object moves", false, false, true, false},
        {"no cache, shared: a copy, the output lets go", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConstOutput<Tracked> out(QorString("out"), nullptr);
        // A mutable input may change what it holds, so it must be the only owner. It takes the
        // object itself only if nobody else could see the change, and a copy otherwise.
        Input<Tracked> in(QorString("in"), nullptr);
        Connect(out, in);
        out.keepCache(c.keepCache);
        Tracked* object = QOR_NEW Tracked(11);
        out.setData(object);
        std::shared_ptr<Tracked> other;
        // In the third case this second owner keeps the original alive: after the fetch there are
        // two instances, the original here and the copy in the input.
        if (c.secondOwner) other = out.dataHolder().sharedPointer();

        in.preProcess();
        EXPECT_EQ(in.dataPointer() == object, c.expectMove);
        EXPECT_EQ(in.dataReference().value, 11);
        // The count is 1 in all three cases, whether the object was moved or copied.
        EXPECT_EQ(in.useCount(), 1);
        EXPECT_EQ(out.hasData(), c.outputKeeps);
        EXPECT_EQ(out.dataHolder().empty(), !c.outputKeeps);
        if (c.outputKeeps) {
            EXPECT_EQ(out.data(), object);
        }

        in.postProcess();
        // The second owner has to let go before the counter is checked, or the third case would
        // still show one live instance.
        other.reset();
        out.flush();
        EXPECT_EQ(Tracked::live, 0);
    }
}

TEST_F(TypedConnectorTest, BoundConnectors) {
    // A bound input refuses new data, also the drop of post-processing and flushing.
    ConstInput<int> in(QorString("in"), nullptr);
    int hostValue = 5;
    // The input now points at a variable on the stack, which the graph must never free.
    in.setBoundData(&hostValue);
    // A refused object stays with the caller.
    int* refused = QOR_NEW int(1);
    expectThrowText<InternalException>([&] { in.setData(refused); }, "!this->bound()");
    // The refused object was not taken over, so the test has to free it, or the leak check would
    // report it.
    deleteTagged(refused);
    // Even an empty pointer is refused: the check looks at the binding, not at the new data.
    expectThrowText<InternalException>([&] { in.setData(std::shared_ptr<int>()); }, "!this->bound()");
    expectThrowText<InternalException>([&] { in.postProcess(); }, "!this->bound()");
    expectThrowText<InternalException>([&] { in.flush(); }, "!this->bound()");
    EXPECT_EQ(in.data(), &hostValue);

    // A bound output keeps its data through a flush and never hands it over.
    ConstOutput<int> out(QorString("out"), nullptr);
    ConstInput<int> consumer(QorString("c"), nullptr);
    Connect(out, consumer);
    out.setBoundData(&hostValue);
    EXPECT_TRUE(out.bound());
    // Unlike the bound input above, a bound output accepts a flush and simply keeps its data.
    out.flush();
    EXPECT_EQ(out.data(), &hostValue);
    EXPECT_EQ(&out.dataHolder().reference(), &hostValue);
    // The consumer itself is not bound, so this refusal comes from the output, which may not give
    // away the host's data.
    expectThrowText<InternalException>([&] { consumer.preProcess(); }, "!this->bound()");
    EXPECT_FALSE(consumer.hasData());
    EXPECT_EQ(hostValue, 5);
}

TEST_F(TypedConnectorTest, HandOverToABoundInputLosesNothing) {
    ConstOutput<Tracked> out(QorString("out"), nullptr);
    ConstInput<Tracked> in(QorString("in"), nullptr);
    Connect(out, in);
    Tracked host(1);
    in.setBoundData(&host);
    Tracked* object = QOR_NEW Tracked(2);
    out.setData(object);
    // The refusal must come before the output has let go, or the object would be lost between the
    // two. The output still holds it afterwards, and the input still shows the host's value.
    expectThrowText<InternalException>([&] { in.preProcess(); }, "!this->bound()");
    EXPECT_EQ(out.data(), object);
    EXPECT_EQ(in.data(), &host);
    out.flush();
}

TEST_F(TypedConnectorTest, ReleaseHandsTheObjectOutOfTheGraph) {
    ConstOutput<Tracked> out(QorString("out"), nullptr);
    EXPECT_TRUE(out.dataHolder().release());  // empty holder

    Tracked* object = QOR_NEW Tracked(3);
    out.setData(object);
    // True means that the holder was the only owner. The object is no longer freed by the graph,
    // and the caller has to do it.
    EXPECT_TRUE(out.dataHolder().release());
    EXPECT_TRUE(out.dataHolder().empty());
    EXPECT_EQ(Tracked::live, 1);  // not freed: the caller owns it now
    deleteTagged(object);

    // With a second owner the release reports it, and that owner does not free it either.
    object = QOR_NEW Tracked(4);
    out.setData(object);
    std::shared_ptr<Tracked> other = out.dataHolder().sharedPointer();
    // False tells the caller that someone else still points at the object. Dropping that owner
    // leaves the counter at 1, so the single deleteTagged() below frees it exactly once.
    EXPECT_FALSE(out.dataHolder().release());
    other.reset();
    EXPECT_EQ(Tracked::live, 1);
    deleteTagged(object);

    // Outside data was never the graph's to give away.
    Tracked host(5);
    out.setBoundData(&host);
    // Bound data has no deleter to give up, so the release throws and the holder stays filled.
    expectThrowText<InternalException>([&] { out.dataHolder().release(); }, "Enforce deleter != NULL");
    EXPECT_FALSE(out.dataHolder().empty());
}

TEST_F(TypedConnectorTest, EmptyAccessAndPlainOutputs) {
    ConstInput<int> in(QorString("in"), nullptr);
    // The two accessors have separate checks and so raise different texts on an empty input.
    expectThrowText<InternalException>([&] { in.dataPointer(); }, "Enforce ptr != NULL");
    expectThrowText<InternalException>([&] { in.dataReference(); }, "Enforce spData_.get() != NULL");
    // Fetching without a producer is refused, not a crash.
    EXPECT_THROW(in.preProcess(), InternalException);

    ConstDataPointer<int> holder;
    expectThrowText<InternalException>([&] { holder.get(); }, "Enforce spData_.get() != NULL");

    // The base output has no way to hand data over: both passing calls throw, and it takes a
    // derived output such as ConstOutput to provide them.
    OutputTemplate<int> plain(QorString("plain"), nullptr);
    expectThrowText<InternalException>([&] { plain.passData(in); }, "0");
    expectThrowText<InternalException>([&] { plain.passConstData(in); }, "0");
}

TEST_F(TypedConnectorTest, OutputCopiedFromAnotherOutput) {
    ConstOutput<int> first(QorString("result"), nullptr);
    ConstInput<int> consumer(QorString("c"), nullptr);
    Connect(first, consumer);
    first.keepCache(true);
    first.setData(QOR_NEW int(9));

    // The cast selects the constructor that takes any output connector instead of the copy
    // constructor. Name and cache setting are carried over; data, link and node are not.
    ConstOutput<int> second(static_cast<const OutputConnector&>(first));
    EXPECT_EQ(second.name(), "result");
    EXPECT_EQ(second.node(), nullptr);
    EXPECT_FALSE(second.bound());
    EXPECT_EQ(second.connectedInput(), nullptr);
    EXPECT_FALSE(second.hasData());
    EXPECT_TRUE(second.dataHolder().empty());
    EXPECT_TRUE(second.keepsCache());
    // The consumer stays linked to the first output, as an input has only one producer.
    EXPECT_EQ(consumer.connectedOutput(), &first);
}

// Moving an object from an input to an output (across a graph boundary) copies nothing and
// leaves both data pointers telling the truth; sharing keeps one object under two holders.
TEST_F(TypedConnectorTest, TakeOverMovesAnInputsObjectIntoAnOutput) {
    ConstOutput<Tracked> producer(QorString("out"), nullptr);
    ConstInput<Tracked> in(QorString("in"), nullptr);
    ConstOutput<Tracked> onward(QorString("onward"), nullptr);
    ConstOutput<Tracked> twin(QorString("twin"), nullptr);
    Connect(producer, in);
    auto* object = QOR_NEW Tracked(7);
    producer.setData(object);
    in.preProcess();
    ASSERT_EQ(in.data(), object);

    // The object moves without a copy: one instance is alive, the input's use count is 0 and the
    // output is the only owner.
    onward.takeOver(in);
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_FALSE(in.hasData());
    EXPECT_EQ(in.useCount(), 0);
    EXPECT_EQ(onward.data(), object);
    EXPECT_EQ(onward.dataHolder().get(), object);
    EXPECT_EQ(onward.dataHolder().useCount(), 1);

    // Passing the shared pointer, not the raw one, makes both outputs share one ownership count.
    // Two separate counts would each free the object.
    twin.setData(onward.dataHolder().sharedPointer());
    EXPECT_EQ(twin.data(), object);
    EXPECT_EQ(onward.dataHolder().useCount(), 2);
    // The object left the graph through a release of the last holder only.
    onward.flush();
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_TRUE(twin.dataHolder().release());
    EXPECT_EQ(Tracked::live, 1);
    deleteTagged(object);

    // An empty input hands over nothing.
    onward.takeOver(in);
    EXPECT_FALSE(onward.hasData());
    EXPECT_TRUE(onward.dataHolder().empty());
}
