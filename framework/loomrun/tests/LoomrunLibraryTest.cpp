// The library set-up: predecessors, the broker binding, the OpenGL checks (with overrides of
// the context's version and extensions), the sixteen node types and the guard.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "framework/loomrun/LoomrunLibrary.h"
#include "framework/loomrun/filters/FastBilateralFilterCPUNode.h"
#include "framework/loomrun/filters/FastBilateralFilterGPU.h"
#include "framework/loomrun/lumenforge/LqBlitPipe.h"
#include "framework/loomrun/tests/ColourTestSupport.h"
#include "framework/nukglue/NukGlue.h"
#include "outside/qor_ogl/ExtensionQuery.h"

using namespace loomrun_test;
using Qor::Loomrun::Library;
using Qor::OGL::ExtensionQuery;
using Qor::Tidewire::NodeLibrarian;

namespace {

// The predecessors and the broker are up when a test body begins, but the library under test is
// not: each test starts it itself, with the arguments it wants to examine.
class LoomrunLibraryTest : public LoomrunGlTest {
protected:
    void SetUp() override {
        LoomrunGlTest::SetUp();
        Nuk::install();
    }
    void TearDown() override {
        // A test may leave the library running or stopped. The question comes first because
        // terminating a stopped library throws.
        if (Library::isInitialized()) Library::terminate();
        // Checked before the broker is uninstalled: the termination has to have released the
        // binding on its own.
        EXPECT_FALSE(Nuk_T_NMT::isNukBound());
        Nuk::uninstall();
        LoomrunGlTest::TearDown();
    }
    // Walks the process-wide registry, so it counts the entries of whoever registered them and not
    // just this library's.
    size_t registered() const { return size_t(std::distance(NodeLibrarian::Instance().begin(), NodeLibrarian::Instance().end())); }
};

// A context exists and is current, but the image runtime is told of none. The context is still
// needed: the base class makes it current in its TearDown, and the test overrides the version
// reported for its handle.
class LoomrunLibraryCpuOnlyTest : public LoomrunLibraryTest {
protected:
    void startImageRuntime() override {
        context_ = std::make_unique<Qor::OGL::Context>();
        context_->makeCurrent();
        Qor::Pixelhost::Library::initialize(static_cast<const Qor::OGL::Context*>(nullptr), {});
    }
};

// Starts the library and gives the text of the refusal, or an empty string when the start
// succeeds, in which case the library stays initialised. Only ResourceException is caught, so a
// refusal of another type fails the test instead of passing by its text.
std::string resourceText(bool check) {
    try {
        Library::initialize(check);
    } catch (const Qor::ResourceException& e) {
        return e.text();
    }
    return std::string();
}

}  // namespace

TEST_F(LoomrunLibraryTest, EachMissingPredecessorGivesItsText) {
    // Each step takes down one predecessor, expects the start to fail with the check that names
    // it, and brings it back before the next step, so just one is missing at a time.
    Qor::Pixelhost::Library::terminate();
    EXPECT_EQ(thrownText([] { Library::initialize(false); }), "Pixelhost::Library::isInitialized()");
    EXPECT_FALSE(Nuk_T_NMT::isNukBound());
    // The fixture's context is still alive and current, so the runtime can be started again on it.
    Qor::Pixelhost::Library::initialize(context_.get(), {});
    Qor::OGL::Library::terminate();
    EXPECT_EQ(thrownText([] { Library::initialize(false); }), "OGL::Library::isInitialized()");
    Qor::OGL::Library::initialize();
    Qor::Tidewire::Library::terminate();
    EXPECT_EQ(thrownText([] { Library::initialize(false); }), "Tidewire::Library::isInitialized()");
    Qor::Tidewire::Library::initialize();
    Qor::Core::Library::terminate();
    EXPECT_EQ(thrownText([] { Library::initialize(false); }), "Core::Library::isInitialized()");
    Qor::Core::Library::initialize();
    // No broker to bind.
    Nuk::uninstall();
    // The text is the failed check on the binding's result, where zero means that nothing was
    // bound.
    EXPECT_EQ(thrownText([] { Library::initialize(false); }), "nResult != 0");
    Nuk::install();
    // Five failed starts lie behind this point; none may leave the library marked as initialised
    // or a node type in the registry.
    EXPECT_FALSE(Library::isInitialized());
    EXPECT_EQ(registered(), 0u);

    EXPECT_EQ(thrownText([] { Library::terminate(); }), "Loomrun is not initialized!");
    Library::initialize(true);
    // The second start is refused without disturbing the first: the binding checked next is still
    // there.
    EXPECT_EQ(thrownText([] { Library::initialize(false); }), "Loomrun already initialized");
    EXPECT_TRUE(Nuk_T_NMT::isNukBound());
    EXPECT_FALSE(Library::cpuOnlyMode());
    EXPECT_EQ(Library::loomrunNamespace(), "Loomrun");
    EXPECT_EQ(Library::cinderwaveNamespace(), "Cinderwave");
    EXPECT_EQ(Library::talvoVendor(), "Talvo");
}

TEST_F(LoomrunLibraryTest, MissingGpuCapabilitiesRegisterNothing) {
    auto& query = ExtensionQuery::Instance();
    const EGLContext handle = context_->handle();
    // 14 lies just below the minimum of 1.5 that the refusal names; the real context stays as it
    // is and only the reported version changes.
    query.overrideVersionForContext(handle, 14);
    EXPECT_EQ(resourceText(true), "Minimum OpenGL Version (1.5) not supported.");
    EXPECT_EQ(registered(), 0u);
    EXPECT_FALSE(Nuk_T_NMT::isNukBound());
    EXPECT_FALSE(Library::isInitialized());
    // Without the check the version does not matter.
    Library::initialize(false);
    Library::terminate();
    // An empty optional removes the override. The query object is shared by the whole process, so
    // an override left behind could reach a later test whose context has the same handle.
    query.overrideVersionForContext(handle, std::nullopt);

    query.overrideForContext(handle, ExtensionQuery::EXT_framebuffer_object, false);
    EXPECT_EQ(resourceText(true), "Framebuffer Object Extension not supported.");
    query.overrideForContext(handle, ExtensionQuery::EXT_framebuffer_object, std::nullopt);
    // The framebuffer override is already gone here, so the text can only come from the texture
    // check.
    query.overrideForContext(handle, ExtensionQuery::ARB_texture_non_power_of_two, false);
    EXPECT_EQ(resourceText(true), "Non power of two textures not supported.");
    query.overrideForContext(handle, ExtensionQuery::ARB_texture_non_power_of_two, std::nullopt);
    EXPECT_EQ(registered(), 0u);
    EXPECT_FALSE(Nuk_T_NMT::isNukBound());
}

TEST_F(LoomrunLibraryCpuOnlyTest, CpuOnlyStartUpMakesNoOpenGLCheck) {
    ExtensionQuery::Instance().overrideVersionForContext(context_->handle(), 14);
    // Asks for the check with a version that is refused when the runtime has a context. A check
    // made here would throw and fail the test.
    Library::initialize(true);
    EXPECT_TRUE(Library::cpuOnlyMode());
    ExtensionQuery::Instance().overrideVersionForContext(context_->handle(), std::nullopt);
}

TEST_F(LoomrunLibraryTest, RegistersTheSixteenNodeTypes) {
    Library::initialize(false);
    // Name and client id, in the order of registration: the loop below compares by position, so a
    // new node type has to be added at the matching place.
    const char* const expected[][2] = {
        {"CPU2GPU", "CPU2GPU"},
        {"ImageGPUInput", "ImageGPUInput"},
        {"ImageGPUOutput", "ImageGPUOutput"},
        {"XocProfileCodesGPU", "XocProfileCodesGPU"},
        {"XocFilterGPU", "XocTransformGPU2"},
        {"FastBilateralFilter", "TLVO Fast Bilateral"},
        {"LqToneMappingGPU", "TLVO Qor Tone Mapping GPU"},
        {"RGBToLABCPU", "TLVO Qor RGB2LAB"},
        {"LABToRGBCPU", "TLVO Qor LAB2RGB"},
        {"ImageCPUInput", "ImageCPUInput"},
        {"LqCheckerBoardGPU", "TLVO Qor CheckerBoard GPU"},
        {"SimpleBilateralCPU", "TLVO Simple Bilateral CPU"},
        {"LqTextureRECTInput", "LqTextureRECTInput"},
        {"LqTextureRECTOutput", "LqTextureRECTOutput"},
        {"LqTexture2DOutput", "LqTexture2DOutput"},
        {"LqGamutComposite", "Lumenforge Gamut Test Result Composite"},
    };
    // The second round shows that a termination followed by a new start gives the same registry,
    // with no entry doubled or lost.
    for (int round = 0; round < 2; ++round) {
        // Fatal on purpose: with more than 16 entries the loop below would read past the end of
        // `expected`.
        ASSERT_EQ(registered(), 16u);
        size_t i = 0;
        for (auto it = NodeLibrarian::Instance().begin(); it != NodeLibrarian::Instance().end(); ++it, ++i) {
            EXPECT_EQ((*it)->name(), expected[i][0]);
            EXPECT_EQ((*it)->clientID(), expected[i][1]);
            EXPECT_EQ((*it)->nameSpace(), "Loomrun");
            EXPECT_EQ((*it)->vendor(), "Talvo");
            EXPECT_EQ((*it)->version(), 1u);
            EXPECT_TRUE((*it)->description().empty());
        }
        // The scoped pointer deletes the node, so a check on a temporary leaves nothing behind.
        auto create = [](const char* clientID, Qor::Tidewire::NodeTargetType target) {
            return Qor::ScopedPtr<Qor::Tidewire::Node>(
                NodeLibrarian::Instance().createNodeByClientID(Qor::QorString(clientID), target));
        };
        {
            // One client id serves two classes, and the target picks between them.
            auto gpu = create("TLVO Fast Bilateral", Qor::Tidewire::eNodeTargetGPU);
            auto cpu = create("TLVO Fast Bilateral", Qor::Tidewire::eNodeTargetCPU);
            EXPECT_NE(dynamic_cast<Qor::FastBilateralFilterGPU*>(gpu.get()), nullptr);
            EXPECT_NE(dynamic_cast<Qor::FastBilateralFilterCPUNode*>(cpu.get()), nullptr);
            // Asking for a target that the node type does not support gives null and no exception.
            EXPECT_EQ(create("ImageGPUInput", Qor::Tidewire::eNodeTargetCPU).get(), nullptr);
            EXPECT_EQ(create("TLVO Qor RGB2LAB", Qor::Tidewire::eNodeTargetGPU).get(), nullptr);
            // The upload node counts as a CPU target, although its name ends in GPU.
            EXPECT_NE(create("CPU2GPU", Qor::Tidewire::eNodeTargetCPU).get(), nullptr);
        }
        EXPECT_NE(Qor::LqBlitPipe::gamutCompositeMetadata(), nullptr);
        Library::terminate();
        EXPECT_EQ(registered(), 0u);
        EXPECT_EQ(Qor::LqBlitPipe::gamutCompositeMetadata(), nullptr);
        // Only the first round starts the library again; after the second it stays down, and
        // TearDown has nothing to terminate.
        if (round == 0) Library::initialize(false);
    }
}

// Node types that upload to textures need a current OpenGL context when they are made. Made
// through the registry on a host thread that has none, they fail with a text naming it (the
// OpenGL dispatcher would end the process); made where the context is current they work, and
// destroying one on a thread without a context ends nothing either.
TEST_F(LoomrunLibraryTest, NodesThatNeedAContextFailOnAThreadWithoutOne) {
    Library::initialize(false);
    // Each client id comes with the target its type is made for; with the other one the registry
    // could return null before any texture code is reached.
    const std::pair<const char*, Qor::Tidewire::NodeTargetType> kUploaders[] = {
        {"CPU2GPU", Qor::Tidewire::eNodeTargetCPU},
        {"ImageGPUInput", Qor::Tidewire::eNodeTargetGPU},
    };
    for (const auto& [clientID, target] : kUploaders) {
        SCOPED_TRACE(clientID);
        std::string refused;
        // The bindings are copied into named captures because C++17 does not let a lambda capture
        // structured bindings directly. The exception is caught inside the thread, since one that
        // leaves a thread function ends the process.
        std::thread([&, clientID = clientID, target = target] {
            refused = thrownText([&] {
                Qor::ScopedPtr<Qor::Tidewire::Node> node(
                    NodeLibrarian::Instance().createNodeByClientID(Qor::QorString(clientID), target));
            });
        }).join();
        // Read only after the join, so the thread has finished writing it.
        EXPECT_EQ(refused, "TextureUpload needs a current OpenGL context");

        // The same request on the test's own thread, where the fixture made the context current.
        Qor::Tidewire::Node* made = NodeLibrarian::Instance().createNodeByClientID(Qor::QorString(clientID), target);
        ASSERT_NE(made, nullptr);
        std::thread([&] { Qor::deleteTagged(made); }).join();
    }
}

TEST_F(LoomrunLibraryTest, AutoInitializerTerminatesWhatItGuards) {
    {
        // The default guard starts the library when made and terminates it at the end of its
        // scope.
        Qor::Loomrun::AutoInitializer guard;
        EXPECT_TRUE(Library::isInitialized());
    }
    EXPECT_FALSE(Library::isInitialized());
    Library::initialize(false);
    {
        // Made while initialised: no second initialisation, but a termination at the end.
        Qor::Loomrun::AutoInitializer guard(true);
    }
    EXPECT_FALSE(Library::isInitialized());
    {
        Qor::Loomrun::AutoInitializer guard;
        // A released guard no longer terminates, so the library outlives the block and the test
        // has to end it itself.
        guard.release();
    }
    EXPECT_TRUE(Library::isInitialized());
    Library::terminate();
    {
        // A failing termination is swallowed.
        Qor::Loomrun::AutoInitializer guard;
        // Takes the termination away from the guard, whose own attempt at the end of the block
        // then meets a library that is not initialised.
        Library::terminate();
    }
    EXPECT_FALSE(Library::isInitialized());
}
