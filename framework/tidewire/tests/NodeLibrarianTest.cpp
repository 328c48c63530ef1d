#include "framework/tidewire/NodeLibrarian.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

namespace {

// A factory whose nodes are named after it; safe to call from several threads.
class NamedFactory : public NodeFactory {
public:
    explicit NamedFactory(std::string name) : name_(std::move(name)) {}
    Node* create(NodeTargetType) override { return QOR_NEW SumNode(name_.c_str()); }

private:
    std::string name_;
};

std::string numbered(const char* stem, int i) { return stem + std::to_string(i); }

// Waits, up to a deadline no loaded machine reaches, until `done` holds.
template <typename Done>
bool waitFor(std::mutex& mutex, std::condition_variable& changed, Done done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), done);
}

}  // namespace

// A host registers node types on one thread while others create nodes by client id (known and
// unknown), by description, and walk the registry: no crash, every node is the one its type
// makes, a type is found as soon as its registration returned, and a walk sees the types in
// the order they were registered.
TEST_F(NodeLibrarianTest, RegistrationOnOneThreadWhileOthersCreateAndWalk) {
    NodeLibrarian& librarian = NodeLibrarian::Instance();
    constexpr int kTypes = 400;
    std::atomic<int> registered{0};
    std::atomic<int> readersStarted{0};
    constexpr int kReaders = 3;
    std::vector<std::string> failures(kReaders);
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            ++readersStarted;
            std::string& failure = failures[t];
            for (int round = 0; failure.empty(); ++round) {
                const int known = registered.load();
                const bool last = known == kTypes;
                if (known > 0) {
                    const int i = (round * 7 + t) % known;
                    const std::string byId = created(
                        librarian.createNodeByClientID(QorString(numbered("id", i).c_str()), eNodeTargetCPU));
                    if (byId != numbered("node", i)) failure = "client id " + std::to_string(i) + " made '" + byId + "'";
                    const NodeMetaData anyVersion(QorString(numbered("type", i).c_str()), QorString("N"), QorString("V"));
                    const std::string byType = created(librarian.createNodeByMetadata(&anyVersion, eNodeTargetGPU));
                    if (byType != numbered("node", i)) failure = "type " + std::to_string(i) + " made '" + byType + "'";
                }
                if (!created(librarian.createNodeByClientID(QorString("no such id"), eNodeTargetCPU)).empty())
                    failure = "an unknown client id made a node";
                int walked = 0;
                for (const NodeMetaData* d : librarian) {
                    if (d->clientID() != QorString(numbered("id", walked).c_str())) {
                        failure = "the walk found " + std::string(d->clientID().c_str()) + " at " + std::to_string(walked);
                        break;
                    }
                    ++walked;
                }
                if (walked < known) failure = "the walk missed registered types";
                if (last) break;
            }
        });
    }
    while (readersStarted.load() < kReaders) std::this_thread::yield();
    for (int i = 0; i < kTypes; ++i) {
        librarian.add(QOR_NEW NamedFactory(numbered("node", i)),
                      describe(numbered("type", i).c_str(), 1, numbered("id", i).c_str()));
        registered.store(i + 1);
    }
    for (auto& r : readers) r.join();
    for (int t = 0; t < kReaders; ++t) EXPECT_EQ(failures[t], "") << "reader " << t;
    EXPECT_EQ(std::distance(librarian.begin(), librarian.end()), kTypes);
}

// The registry calls no factory while it holds its lock: a create that waits for another
// thread's registration finishes, and a create that reaches into the registry itself works.
TEST_F(NodeLibrarianTest, FactoriesRunOutsideTheRegistryLock) {
    NodeLibrarian& librarian = NodeLibrarian::Instance();
    std::mutex mutex;
    std::condition_variable changed;
    bool addDone = false;

    class WaitingFactory : public NodeFactory {
    public:
        explicit WaitingFactory(std::function<bool()> wait) : wait_(std::move(wait)) {}
        Node* create(NodeTargetType) override { return wait_() ? QOR_NEW SumNode("waited") : nullptr; }

    private:
        std::function<bool()> wait_;
    };
    class NestingFactory : public NodeFactory {
    public:
        Node* create(NodeTargetType target) override {
            return NodeLibrarian::Instance().createNodeByClientID(QorString("TLVO Gaussian Blur"), target);
        }
    };
    librarian.add(QOR_NEW WaitingFactory([&] {
                      std::thread registrar([&] {
                          librarian.add(makeBlur, describe("blur", 1, "TLVO Gaussian Blur"));
                          const std::lock_guard<std::mutex> lock(mutex);
                          addDone = true;
                          changed.notify_all();
                      });
                      const bool done = waitFor(mutex, changed, [&] { return addDone; });
                      registrar.join();
                      return done;
                  }),
                  describe("waiting", 1, "waiting"));
    librarian.add(QOR_NEW NestingFactory(), describe("nesting", 1, "nesting"));
    EXPECT_EQ(created(librarian.createNodeByClientID(QorString("waiting"), eNodeTargetCPU)), "waited");
    EXPECT_EQ(created(librarian.createNodeByClientID(QorString("nesting"), eNodeTargetGPU)), "gpu blur");
}

// Emptying the registry while a create runs on another thread neither waits for it nor pulls
// its factory away: the factory goes once the create has returned.
TEST_F(NodeLibrarianTest, AFactoryInUseOutlivesClearAllUntilItsCreateReturns) {
    NodeLibrarian& librarian = NodeLibrarian::Instance();
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, cleared = false;
    std::atomic<int> live{0};

    class SlowFactory : public NodeFactory {
    public:
        SlowFactory(std::atomic<int>& live, std::function<bool()> wait) : live_(live), wait_(std::move(wait)) { ++live_; }
        ~SlowFactory() override { --live_; }
        Node* create(NodeTargetType) override { return wait_() ? QOR_NEW SumNode(name_.c_str()) : nullptr; }

    private:
        std::atomic<int>& live_;
        std::function<bool()> wait_;
        std::string name_ = "slow";
    };
    librarian.add(QOR_NEW SlowFactory(live, [&] {
                      {
                          const std::lock_guard<std::mutex> lock(mutex);
                          started = true;
                      }
                      changed.notify_all();
                      return waitFor(mutex, changed, [&] { return cleared; });
                  }),
                  describe("slow", 1, "slow"));
    std::string made;
    int liveAfterCreate = -1;
    std::thread creator([&] {
        made = created(librarian.createNodeByClientID(QorString("slow"), eNodeTargetCPU));
        liveAfterCreate = live.load();
    });
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return started; }));
    librarian.clearAll();
    EXPECT_EQ(live.load(), 1);  // still in use
    EXPECT_EQ(librarian.begin(), librarian.end());
    {
        const std::lock_guard<std::mutex> lock(mutex);
        cleared = true;
    }
    changed.notify_all();
    creator.join();
    EXPECT_EQ(made, "slow");
    EXPECT_EQ(liveAfterCreate, 0);
    EXPECT_EQ(created(librarian.createNodeByClientID(QorString("slow"), eNodeTargetCPU)), "");
}
