#include "framework/tidewire/ParameterInput.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/tests/GraphFixture.h"
#include "outside/qor_core/Exceptions.h"

using namespace Qor;
using namespace Qor::Tidewire;

namespace {

class ParameterInputTest : public tidewire_test::GraphTest {};

// A node with one float parameter that records the value it sees while processing.
class ScaleNode : public Node {
public:
    ScaleNode() : Node(QorString("scale")), factor(1.0f, 0.0f, 10.0f, QorString("factor")) {
        registerParameter(&factor);
    }
    ~ScaleNode() override { disconnect(); }
    IntervalParameter<float> factor;
    float seen = -1.0f;

protected:
    void internalProcess() override { seen = factor.value(); }
};

// A source of one float value.
class FloatSource : public Node {
public:
    explicit FloatSource(float value) : Node(QorString("value")), out(QorString("out"), this), value_(value) {
        addOutput(&out);
    }
    ~FloatSource() override { disconnect(); }
    ConstOutput<float> out;
    void setValue(float value) { value_ = value; }

protected:
    void internalProcess() override { out.setData(QOR_NEW float(value_)); }

private:
    float value_;
};

}  // namespace

TEST_F(ParameterInputTest, ProxyIsNamedAfterTheParameterAndFeedsIt) {
    ScopedPtr<InputConnector> proxy;
    ScaleNode node;
    FloatSource source(2.5f);
    proxy.reset(node.convertToConnector(&node.factor));
    ASSERT_NE(proxy.get(), nullptr);
    EXPECT_EQ(proxy->name(), "factor");
    EXPECT_EQ(typeid(*proxy), typeid(ParameterInput<float>));
    EXPECT_EQ(static_cast<ParameterInput<float>*>(proxy.get())->parameter(), &node.factor);
    Connect(source.out, *proxy);

    Controller controller;
    controller.addNode(&source);
    controller.addNode(&node);
    controller.setSinkNode(&node);
    node.hasDirtyParameters();
    controller.process();

    EXPECT_EQ(node.seen, 2.5f);
    EXPECT_EQ(node.factor.value(), 2.5f);
    EXPECT_TRUE(node.factor.isDirty());
    EXPECT_TRUE(node.factor.isDirtyGlintwork());
    // Interval bounds are untouched by a fed value.
    EXPECT_EQ(node.factor.upperBound(), 10.0f);
    // After post-processing the proxy holds nothing; the parameter keeps the value.
    EXPECT_FALSE(proxy->hasData());

    // The same value again changes no flag.
    node.factor.setClean();
    node.factor.setCleanSimpleCaching();
    node.factor.setCleanGlintwork();
    controller.flushGraph();
    controller.process();
    EXPECT_FALSE(node.factor.isDirty());
    EXPECT_FALSE(node.factor.isDirtySimpleCaching());
    EXPECT_FALSE(node.factor.isDirtyGlintwork());
}

TEST_F(ParameterInputTest, TwoProxiesTheLastInInputOrderWins) {
    ScopedPtr<InputConnector> first;
    ScopedPtr<InputConnector> second;
    ScaleNode node;
    FloatSource a(1.0f);
    FloatSource b(7.0f);
    first.reset(node.convertToConnector(&node.factor));
    second.reset(node.convertToConnector(&node.factor));
    Connect(a.out, *first);
    Connect(b.out, *second);
    Controller controller;
    controller.setSinkNode(&node);
    controller.process();
    EXPECT_EQ(node.seen, 7.0f);
}

TEST_F(ParameterInputTest, NothingHandedOverLeavesTheParameter) {
    Parameter<int> count(3, QorString("count"));
    tidewire_test::SumNode host("host");
    ScopedPtr<InputConnector> proxy(count.createProxyConnector(host));
    ConstOutput<int> empty(QorString("empty"), nullptr);
    Connect(empty, *proxy);
    count.setClean();
    try {
        proxy->preProcess();
        ADD_FAILURE() << "an empty hand-over must be refused";
    } catch (const InternalException& e) {
        EXPECT_EQ(e.text(), "Enforce ptr != NULL");
    }
    EXPECT_EQ(count.value(), 3);
    EXPECT_FALSE(count.isDirty());
    proxy->disconnect();
}

TEST_F(ParameterInputTest, EveryExportedValueTypeHasAMatchingProxy) {
    tidewire_test::SumNode host("host");
    std::vector<std::string> mismatched;
#define QOR_TIDEWIRE_CHECK_PROXY(T)                                                              \
    {                                                                                          \
        std::shared_ptr<Parameter<T>> parameter = Parameter<T>::create(std::type_identity_t<T>{}, QorString(#T));      \
        ScopedPtr<InputConnector> proxy(parameter->createProxyConnector(host));                \
        if (proxy.get() == nullptr || std::string(type_name(proxy->datatype())) !=             \
                                          parameter->data_type_name() ||                       \
            proxy->name() != #T)                                                               \
            mismatched.push_back(#T);                                                          \
    }
    QOR_TIDEWIRE_PARAMETER_VALUE_TYPES(QOR_TIDEWIRE_CHECK_PROXY)
#undef QOR_TIDEWIRE_CHECK_PROXY
    EXPECT_TRUE(mismatched.empty()) << mismatched.size() << " value types, first " << mismatched.front();
}
