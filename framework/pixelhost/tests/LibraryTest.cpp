// Start-up and shut-down of the image runtime, and the per-context lookups.
#include <gtest/gtest.h>

#include <memory>

#include "framework/pixelhost/Library.h"
#include "framework/pixelhost/ShaderManagerOGL.h"
#include "framework/pixelhost/TexturePool.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/ExtensionQuery.h"
#include "outside/qor_ogl/Library.h"

using Qor::Pixelhost::Library;

namespace {

// Drives the runtime's global state through start-up, refusal, lookup and shut-down. SetUp
// prepares just the core and OpenGL libraries, so each test initialises the image runtime itself
// with its own contexts. Pool and shader manager lookups depend on which context is current at the
// call, so the order of makeCurrent calls matters throughout.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Qor::Core::Library::initialize();
        Qor::OGL::Library::initialize();
    }
    void TearDown() override {
        // Also runs after tests that already terminated the runtime, so a repeated terminate must
        // be harmless.
        Library::terminate();
        EXPECT_FALSE(Library::isInitialized());
    }
    static Library::ContextList list(std::initializer_list<const OGL::Context*> contexts) {
        return Library::ContextList(contexts);
    }
    static std::string raisedText(const std::function<void()>& f) {
        try {
            f();
        } catch (const Qor::LocatedException& e) {
            return e.text();
        }
        return "<nothing raised>";
    }
    Qor::VideoMemory::Configuration configuration_;
};

TEST_F(LibraryTest, CpuOnlyMode) {
    EXPECT_EQ(Library::texturePool(), nullptr);  // before initialize
    // A null context selects CPU mode: the runtime counts as initialised but has no pool or shader
    // manager, and the null is still recorded in the context list.
    Library::initialize(static_cast<const OGL::Context*>(nullptr), configuration_);
    EXPECT_TRUE(Library::isInitialized());
    EXPECT_EQ(Library::texturePool(), nullptr);
    EXPECT_EQ(Library::shaderManager(), nullptr);
    EXPECT_EQ(Library::initializationContextList(), list({nullptr}));
}

TEST_F(LibraryTest, RefusedListsLeaveTheRuntimeUninitialisedAndRetryable) {
    EXPECT_EQ(raisedText([&] { Library::initialize(list({}), configuration_); }), "vpContext.size()");
    OGL::Context a;
    a.makeCurrent();
    // A null context is accepted only as the sole entry, so a list mixing it with a real one is
    // refused.
    EXPECT_EQ(raisedText([&] { Library::initialize(list({&a, nullptr}), configuration_); }),
              "vpContext.size() == 1");
    EXPECT_FALSE(Library::isInitialized());
    // The refused call must also leave the caller's context current.
    EXPECT_TRUE(a.isCurrent());
    Library::initialize(list({&a}), configuration_);
    // A second initialize without terminate in between is refused.
    EXPECT_EQ(raisedText([&] { Library::initialize(list({&a}), configuration_); }), "!pvDeviceObject_");
    ASSERT_NE(Library::texturePool(), nullptr);
    EXPECT_NE(Library::shaderManager(), nullptr);
    Library::terminate();
    Qor::OGL::Library::terminate();
    EXPECT_EQ(raisedText([&] { Library::initialize(list({&a}), configuration_); }), "OGL::Library::isInitialized()");
    // Restores the OpenGL library that the check above needed shut down.
    Qor::OGL::Library::initialize();
}

TEST_F(LibraryTest, LookupsFollowShareGroups) {
    OGL::Context a, b;
    const OGL::Context* none = nullptr;
    OGL::ContextOffscreen sharingWithB(b);
    auto& extensions = OGL::ExtensionQuery::Instance();
    // Hides the extension from context a while initialize runs, so a gets no texture pool; the
    // override is lifted right after.
    extensions.overrideForContext(a.handle(), OGL::ExtensionQuery::ARB_texture_non_power_of_two, false);
    b.makeCurrent();
    Library::initialize(list({&a, &b}), configuration_);
    extensions.overrideForContext(a.handle(), OGL::ExtensionQuery::ARB_texture_non_power_of_two, std::nullopt);
    EXPECT_TRUE(b.isCurrent());
    EXPECT_EQ(Library::initializationContextList(), list({&a, &b}));
    sharingWithB.makeCurrent();
    // A has no pool: the walk ends there for every context.
    EXPECT_EQ(Library::texturePool(), nullptr);
    // The current context was not in the list but shares with b, so the lookup finds b's manager.
    Qor::ShaderManagerOGL* managerB = Library::shaderManager();
    ASSERT_NE(managerB, nullptr);
    a.makeCurrent();
    EXPECT_NE(Library::shaderManager(), managerB);
    OGL::Context stranger;
    stranger.makeCurrent();
    // The text goes on with a context value that changes between runs, so its start and end are
    // checked apart.
    EXPECT_EQ(raisedText([] { Library::shaderManager(); }).rfind("Current context of value ", 0), 0u);
    EXPECT_NE(raisedText([] { Library::shaderManager(); }).find(" does not share with any context used to initialize pixelhost"),
              std::string::npos);
    (void)none;
    Library::terminate();
    // terminate must give back the context that was current before it.
    EXPECT_TRUE(stranger.isCurrent());
}

TEST_F(LibraryTest, AutoInitializerTerminatesUnlessReleased) {
    OGL::Context a;
    a.makeCurrent();
    {
        Qor::Pixelhost::AutoInitializer guard(&a, configuration_);
        EXPECT_TRUE(Library::isInitialized());
    }
    EXPECT_FALSE(Library::isInitialized());
    {
        Qor::Pixelhost::AutoInitializer guard(&a, configuration_);
        // After release the guard's destructor leaves the runtime running, and the test has to
        // terminate it itself.
        guard.release();
    }
    EXPECT_TRUE(Library::isInitialized());
    Library::terminate();
}

}  // namespace
