// Graphs far deeper than a thread's stack could walk one level per call, and graphs in which a
// node is its own producer.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/tidewire/Controller.h"
#include "framework/tidewire/tests/GraphFixture.h"
#include "outside/qor_core/Exceptions.h"

using namespace Qor;
using namespace Qor::Tidewire;
using tidewire_test::SumNode;
using tidewire_test::thrownText;

namespace {

class GraphDepthTest : public tidewire_test::GraphTest {};

// A chain of `length` nodes, each adding 1 to its producer's value: the sink's result is the
// length.
struct Chain {
    explicit Chain(int length) {
        nodes.reserve(size_t(length));
        nodes.push_back(std::make_unique<SumNode>("link"));
        for (int i = 1; i < length; ++i) {
            nodes.push_back(std::make_unique<SumNode>("link", 1));
            Connect(nodes[size_t(i) - 1]->out, *nodes.back()->ins[0]);
        }
        controller.setSinkNode(nodes.back().get());
    }
    int result() const { return *static_cast<const int*>(nodes.back()->out.data()); }

    std::vector<std::unique_ptr<SumNode>> nodes;
    Controller controller;
};

// Runs the chain synchronously or asynchronously (processAsync, then wait).
void run(Chain& chain, bool async) {
    if (async) {
        chain.controller.processAsync();
        ASSERT_TRUE(chain.controller.wait(std::numeric_limits<double>::infinity(), 0.001));
    } else {
        chain.controller.process();
    }
}

// Runs `body` on a thread of its own with a stack of `bytes`, made with pthread attributes.
void onThreadWithStack(std::size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto entry = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0) << std::strerror(created);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

}  // namespace

TEST_F(GraphDepthTest, AChainOf100000NodesRunsOnTheMainThread) {
    Chain chain(100000);
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "processAsync and wait" : "process");
        run(chain, async);
        EXPECT_EQ(chain.result(), 100000);
        EXPECT_TRUE(chain.controller.flushGraph());
    }
}

TEST_F(GraphDepthTest, AChainOf10000NodesRunsOnAThreadWithA512KiBStack) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "processAsync and wait" : "process");
        int result = 0;
        onThreadWithStack(512 * 1024, [&] {
            Chain chain(10000);
            run(chain, async);
            result = chain.result();
        });
        EXPECT_EQ(result, 10000);
    }
}

TEST_F(GraphDepthTest, AGraphWithACycleIsRefused) {
    // A ring of nodes, each fed by the one before it; the sink is one of them.
    for (const int ring : {1, 2, 5000}) {
        for (const bool async : {false, true}) {
            SCOPED_TRACE(std::to_string(ring) + (async ? " processAsync and wait" : " process"));
            std::vector<std::unique_ptr<SumNode>> nodes;
            for (int i = 0; i < ring; ++i) nodes.push_back(std::make_unique<SumNode>("ring", 1));
            for (int i = 0; i < ring; ++i) Connect(nodes[size_t(i)]->out, *nodes[size_t((i + 1) % ring)]->ins[0]);
            Controller controller;
            controller.setSinkNode(nodes.back().get());
            const std::string text = thrownText([&] {
                if (async) {
                    controller.processAsync();
                    controller.wait(std::numeric_limits<double>::infinity(), 0.001);
                } else {
                    controller.process();
                }
            });
            EXPECT_EQ(text.rfind("the graph has a cycle through the node ring [", 0), 0u) << text;
            EXPECT_EQ(controller.controllerStatus(), Controller::Idle);
            for (const auto& node : nodes) {
                EXPECT_EQ(node->runs, 0);
                EXPECT_FALSE(node->isProcessing());
            }
        }
    }
}
