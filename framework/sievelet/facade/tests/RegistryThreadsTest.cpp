// A host that registers its own kernels while its other threads use the node registry: one
// thread registers (the kernel librarian's add, from compiled kernels and from text) while
// others look client ids up, walk the registry, create ready-made filters by client id and
// build and run graph facades over a registered kernel. Nothing crashes, and every thread gets
// the nodes and the pixels one thread alone gets.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "framework/sievelet/facade/QuentaGFacade.h"
#include "framework/sievelet/facade/tests/FacadeTestSupport.h"
#include "framework/sievelet/glintwork/GlintworkLibrarian.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"

using namespace sievelet_test;
using Qor::QorString;
using Qor::QuentaGFacade;
using Qor::Tidewire::NodeLibrarian;
using Qor::Tidewire::NodeMetaData;

namespace {

using NodePtr = std::unique_ptr<Qor::Tidewire::Node, Qor::QorDeleter>;

// A host kernel: its source times "gain".
std::string scaleKernel(const std::string& name, const std::string& clientID) {
    return "<languageVersion : 1.0;>\nkernel " + name + "\n<namespace : \"host\"; vendor : \"host\"; version : 1; clientID : \"" +
           clientID + "\";>\n{\ninput image4 src;\noutput pixel4 dst;\nparameter float gain;\n"
           "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * gain; }\n}\n";
}

// A graph of one library node: the host kernel "Scale", found through the registry.
std::string scaleGraph() {
    return graphDocument("<parameter type=\"float\" name=\"gain\"/>\n"
                         "<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n"
                         "<node id=\"n\" name=\"Scale\" namespace=\"host\" vendor=\"host\" version=\"1\"/>\n"
                         "<connect fromImage=\"src\" toNode=\"n\" toInput=\"src\"/>\n"
                         "<connect fromNode=\"n\" fromOutput=\"dst\" toImage=\"dst\"/>\n",
                         "ScaleGraph");
}

constexpr int kW = 4, kH = 3;

// The facade over the graph, built and run once on the CPU; its result, or the reason for none.
std::vector<float> runScaleGraph(const Qor::OGL::Context* context, const std::vector<float>& host, std::string& failure) {
    QuentaGFacade facade(scaleGraph(), context, QuentaGFacade::CPU_MODE, QuentaGFacade::CW_CPU_INPUT_ADAPTER_MODE,
                         QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE);
    if (facade.getState() != 0) {
        failure = "the facade did not build";
        for (const auto& d : facade.errorsAndWarnings()) failure += "; " + d.text;
        return {};
    }
    facade.setPrecisionHint(Qor::ImageFilter::OUTPUT_PRECISION_32F);
    facade.setParameter("gain", 1.5f);
    facade.input("src").load32BitFloatImageData(host.data(), Qor::PositionExtentInPixelSpace({0, 0}, {kW, kH}), {1, 1},
                                                Qor::PIXEL_FORMAT_RGBA, 0);
    facade.propagateDODs();
    facade.propagateROIs(rect(0, 0, kW, kH));
    facade.processFrame();
    const Qor::ImageCPU* image = facade.output("dst").getImageCPU();
    std::vector<float> got;
    if (image == nullptr) {
        failure = "no result";
        return got;
    }
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c) got.push_back(channel(*image, x, y, c));
    return got;
}

// What tells nodes apart: class, name, connectors and parameters.
std::string signature(const Qor::Tidewire::Node* node) {
    if (node == nullptr) return "<none>";
    std::string s = std::string(typeid(*node).name()) + " " + node->name().c_str() + " in " +
                    std::to_string(node->numberOfInputs()) + " out " + std::to_string(node->numberOfOutputs());
    for (uint64_t i = 0; i < node->numberOfParameters(); ++i) s += std::string(" ") + node->parameter(i)->name().c_str();
    return s;
}

std::string created(const std::string& clientID) {
    NodePtr node(NodeLibrarian::Instance().createNodeByClientID(QorString(clientID.c_str()), Qor::Tidewire::eNodeTargetCPU));
    return signature(node.get());
}

// Runs a thread's work; an exception ends it as a failure of that thread.
template <typename Work>
void guarded(std::string& failure, Work work) {
    try {
        work();
    } catch (const std::exception& e) {
        failure = std::string("threw ") + e.what();
    }
}

class RegistryThreadsTest : public SieveletStartedTest {};

}  // namespace

TEST_F(RegistryThreadsTest, RegisteringWhileOtherThreadsLookUpCreateAndBuildFacades) {
    // Ready-made filters with a CPU node: a source, two filters of the image graph library and
    // two kernel nodes of the start-up kernels.
    const std::vector<std::string> kReadyMade = {"TLVO ImageCPU Input", "TLVO Fast Bilateral", "TLVO Qor RGB2LAB",
                                                 "TLVO Premultiply", "TLVO Qor SingleBlur"};
    std::vector<std::string> alone;
    for (const std::string& id : kReadyMade) alone.push_back(created(id));
    for (const std::string& s : alone) ASSERT_NE(s, "<none>");

    Qor::Sievelet::GlintworkLibrarian::add(scaleKernel("Scale", "Host Scale"), nullptr, nullptr);
    const std::string hostAlone = created("Host Scale");
    std::vector<float> host;
    for (int i = 0; i < kW * kH * 4; ++i) host.push_back(float((i * 7 + 3) % 17) / 16.0f);
    std::string failure;
    const std::vector<float> pixelsAlone = runScaleGraph(context_.get(), host, failure);
    ASSERT_EQ(failure, "");
    ASSERT_EQ(pixelsAlone.size(), host.size());
    for (std::size_t i = 0; i < host.size(); ++i) {
        // The pipeline sees (r, g, b, a) of the host's (a, r, g, b): a channel-wise gain keeps the order.
        ASSERT_FLOAT_EQ(pixelsAlone[i], host[i] * 1.5f) << i;
    }

    // Every description registered here is of one compiled kernel; every tenth is compiled
    // from its own text.
    const std::shared_ptr<Qor::Kernforge::Kernel> shared = kernel(scaleKernel("Shared", "unused"));
    ASSERT_TRUE(shared);
    const auto hostID = [](int i) { return "Host Kernel " + std::to_string(i); };
    const auto hostName = [](int i) { return "HostKernel" + std::to_string(i); };
    const auto kernelName = [&](int i) { return i % 10 == 9 ? hostName(i) : std::string("Shared"); };

    // All threads start each round together and work through it side by side.
    constexpr int kRounds = 4, kPerRound = 20;
    constexpr int kLookers = 2, kCreators = 2, kBuilders = 2, kThreads = 1 + kLookers + kCreators + kBuilders;
    std::barrier<> roundStart(kThreads);
    std::atomic<int> registered{0}, roundsRegistered{0};
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;

    threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            roundStart.arrive_and_wait();
            guarded(failures[0], [&] {
                for (int i = round * kPerRound; i < (round + 1) * kPerRound && failures[0].empty(); ++i) {
                    if (i % 10 == 9) {
                        Qor::Sievelet::GlintworkLibrarian::add(scaleKernel(hostName(i), hostID(i)), nullptr, nullptr);
                    } else {
                        Qor::Sievelet::GlintworkLibrarian::add(
                            shared, QOR_NEW NodeMetaData(QorString(hostName(i).c_str()), QorString("host"),
                                                         QorString("host"), 1, QorString(), QorString(hostID(i).c_str())));
                    }
                    registered.store(i + 1);
                }
            });
            roundsRegistered.store(round + 1);
        }
    });
    // Lookers look until the round's registrations are made.
    for (int t = 0; t < kLookers; ++t) {
        threads.emplace_back([&, t] {
            std::string& f = failures[1 + t];
            for (int round = 0; round < kRounds; ++round) {
                roundStart.arrive_and_wait();
                guarded(f, [&] {
                    for (bool first = true, last = false; !last && f.empty(); first = false) {
                        last = roundsRegistered.load() > round;
                        const int known = registered.load();
                        if (created("no such id") != "<none>") f = "an unknown client id made a node";
                        // The host's registrations appear in the walk in their order, each one
                        // as soon as it is made.
                        int next = 0;
                        for (const NodeMetaData* d : NodeLibrarian::Instance()) {
                            if (d->nameSpace() != QorString("host") || d->name() == QorString("Scale")) continue;
                            if (d->clientID() != QorString(hostID(next).c_str()))
                                f = "the walk found " + std::string(d->clientID().c_str()) + " for " + hostID(next);
                            ++next;
                        }
                        if (next < known) f = "the walk missed registrations";
                        // Once a round a registered kernel is made by its client id (the CPU
                        // node compiles its code).
                        if (first && known > 0) {
                            const int i = (round * 7 + t * 3) % known;
                            const std::string made = created(hostID(i));
                            if (made.find(" " + kernelName(i) + " in 1 out 1") == std::string::npos)
                                f = hostID(i) + " made " + made;
                        }
                    }
                });
            }
        });
    }
    for (int t = 0; t < kCreators; ++t) {
        threads.emplace_back([&, t] {
            std::string& f = failures[1 + kLookers + t];
            for (int round = 0; round < kRounds; ++round) {
                roundStart.arrive_and_wait();
                guarded(f, [&] {
                    for (std::size_t k = 0; k < kReadyMade.size() && f.empty(); ++k) {
                        const std::size_t which = (k + std::size_t(t + round)) % kReadyMade.size();
                        const std::string made = created(kReadyMade[which]);
                        if (made != alone[which]) f = "made " + made + " for " + kReadyMade[which];
                    }
                    if (f.empty() && created("Host Scale") != hostAlone) f = "the host kernel's node differs";
                });
            }
        });
    }
    for (int t = 0; t < kBuilders; ++t) {
        threads.emplace_back([&, t] {
            std::string& f = failures[1 + kLookers + kCreators + t];
            for (int round = 0; round < kRounds; ++round) {
                roundStart.arrive_and_wait();
                guarded(f, [&] {
                    if (f.empty() && runScaleGraph(context_.get(), host, f) != pixelsAlone && f.empty()) f = "other pixels";
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[std::size_t(t)], "") << "thread " << t;
    EXPECT_EQ(registered.load(), kRounds * kPerRound);
}

// A thread of the host without an OpenGL context asks the registry for ready-made nodes: a CPU
// node that needs no context is made, one that uploads to textures fails with a text naming the
// missing context, and the process goes on (the same nodes are made where a context is current).
TEST_F(RegistryThreadsTest, ACpuNodeOnAThreadWithoutAContext) {
    std::string plain, uploader;
    std::thread([&] {
        plain = created("TLVO Premultiply");
        uploader = thrownText([] { created("CPU2GPU"); });
    }).join();
    EXPECT_EQ(plain, created("TLVO Premultiply"));
    EXPECT_EQ(uploader, "TextureUpload needs a current OpenGL context");
    EXPECT_NE(created("CPU2GPU"), "<none>");
}
