// The shader-program cache on a real llvmpipe context: Mesa compiles and links our GLSL.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include "framework/pixelhost/ShaderManagerOGL.h"
#include "framework/pixelhost/tests/GlFixture.h"
#include "outside/qor_core/Exceptions.h"

using Qor::FragmentShaderSourceOGL;
using Qor::ShaderManagerOGL;
using Qor::ShaderProgramProxyOGL;
using Qor::VertexShaderSourceOGL;

namespace {

const char* kVertex = "void main() { gl_Position = ftransform(); }";

// A distinct program per index, so each links on its own.
FragmentShaderSourceOGL fragment(int i) {
    return FragmentShaderSourceOGL(
        ("void main() { gl_FragColor = vec4(" + std::to_string(i) + ".0 / 256.0); }").c_str());
}

class ShaderManagerTest : public pixelhost_test::GlFixture {
protected:
    ShaderManagerOGL& manager() { return *ShaderManagerOGL::Instance(); }
    std::string raisedText(const std::function<void()>& f) {
        try {
            f();
        } catch (const Qor::LocatedException& e) {
            return e.text();
        }
        return "<nothing raised>";
    }
};

TEST_F(ShaderManagerTest, LinksOnceOnFirstLock) {
    ShaderProgramProxyOGL proxy;
    proxy.add(VertexShaderSourceOGL(kVertex));
    proxy.add(fragment(1));
    EXPECT_FALSE(proxy.isLinked());
    OGL::Program* program = proxy.LockOglProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->isLinked());
    EXPECT_EQ(proxy.LockOglProgram(), program);
    EXPECT_EQ(proxy.lockCount(), 2);
    EXPECT_EQ(manager().numberOfPrograms(), 1u);
    EXPECT_GT(proxy.timeStamp(), 0.0);
    proxy.UnlockOglProgram();
    EXPECT_EQ(proxy.lockCount(), 0);
    {
        Qor::ShaderProgramProxyOGLAutoLock lock(proxy);
        EXPECT_EQ(lock.getProgram(), program);
        EXPECT_EQ(proxy.lockCount(), 1);
    }
    EXPECT_EQ(proxy.lockCount(), 0);
    EXPECT_EQ(manager().numberOfPrograms(), 1u);
    // A program in use can be drawn with.
    glUseProgram(program->objectID());
    glUseProgram(0);
}

TEST_F(ShaderManagerTest, AddingSourcesRelinksAndLockedProgramsStay) {
    ShaderProgramProxyOGL proxy;
    proxy.add(fragment(2));
    OGL::Program* first = proxy.LockOglProgram();
    EXPECT_EQ(raisedText([&] { proxy.add(VertexShaderSourceOGL(kVertex)); }), "pProxy->n_LockCount == 0");
    EXPECT_EQ(proxy.LockOglProgram(), first);
    proxy.UnlockOglProgram();
    proxy.add(fragment(3));  // unlocked: the program goes
    EXPECT_FALSE(proxy.isLinked());
    EXPECT_EQ(manager().numberOfPrograms(), 0u);
    // Two fragment sources with a main each do not link: the proxy stays unlinked.
    EXPECT_THROW(proxy.LockOglProgram(), Qor::InternalException);
    EXPECT_FALSE(proxy.isLinked());
    EXPECT_EQ(manager().numberOfPrograms(), 0u);
    EXPECT_EQ(manager().numberOfProxies(), 1u);
}

TEST_F(ShaderManagerTest, CopiesLinkTheirOwnProgram) {
    ShaderProgramProxyOGL original;
    original.add(fragment(4));
    OGL::Program* program = original.LockOglProgram();
    original.UnlockOglProgram();
    {
        ShaderProgramProxyOGL copy(original);
        EXPECT_FALSE(copy.isLinked());
        OGL::Program* own = copy.LockOglProgram();
        EXPECT_NE(own, program);
        EXPECT_EQ(manager().numberOfPrograms(), 2u);
    }
    EXPECT_EQ(manager().numberOfPrograms(), 1u);
    EXPECT_TRUE(glIsProgram(program->objectID()));
    {
        ShaderProgramProxyOGL neverLinked;
    }
    EXPECT_EQ(manager().numberOfPrograms(), 1u);
}

TEST_F(ShaderManagerTest, EvictsOldUnlockedProgramsDownToTheThreshold) {
    std::list<ShaderProgramProxyOGL> proxies;
    for (int i = 0; i < 128; ++i) {
        proxies.emplace_back();
        proxies.back().add(fragment(i));
        proxies.back().LockOglProgram();
        proxies.back().UnlockOglProgram();
    }
    proxies.front().LockOglProgram();  // in use: never evicted
    EXPECT_EQ(manager().numberOfPrograms(), 128u);
    // All younger than 60 s: nothing goes.
    proxies.emplace_back();
    proxies.back().add(fragment(500));
    proxies.back().LockOglProgram();
    proxies.back().UnlockOglProgram();
    EXPECT_EQ(manager().numberOfPrograms(), 129u);
    manager().SetMaxShaderAge(-5.0);
    EXPECT_EQ(manager().GetMaxShaderAge(), 0.0);
    proxies.emplace_back();
    proxies.back().add(fragment(501));
    proxies.back().LockOglProgram();
    // 129 down to 98 (31 removed, the locked first one passed over), then the new one.
    EXPECT_EQ(manager().numberOfPrograms(), 99u);
    auto it = proxies.begin();
    EXPECT_TRUE(it->isLinked());
    for (int i = 1; i <= 31; ++i) EXPECT_FALSE((++it)->isLinked()) << i;
    EXPECT_TRUE((++it)->isLinked());
    // An evicted proxy relinks in its old place and counts again.
    auto evicted = std::next(proxies.begin());
    const std::size_t proxiesBefore = manager().numberOfProxies();
    manager().SetMaxShaderAge(60.0);
    evicted->LockOglProgram();
    EXPECT_EQ(manager().numberOfPrograms(), 100u);
    EXPECT_EQ(manager().numberOfProxies(), proxiesBefore);
    manager().clearAll();
    EXPECT_EQ(manager().numberOfPrograms(), 3u);  // the three locked ones
}

// Proxies destroyed on a thread without a context (a host tearing a graph down elsewhere) leave
// the manager that recorded them: none stays listed to be reached after it is gone. Their
// programs are not deleted there; their names go with the share group.
TEST_F(ShaderManagerTest, ProxiesDestroyedOnAThreadWithoutAContextLeaveTheManager) {
    std::vector<std::unique_ptr<ShaderProgramProxyOGL>> proxies;
    std::vector<GLuint> names;
    for (int i = 0; i < 3; ++i) {
        proxies.push_back(std::make_unique<ShaderProgramProxyOGL>());
        proxies.back()->add(fragment(600 + i));
        names.push_back(proxies.back()->LockOglProgram()->objectID());
        proxies.back()->UnlockOglProgram();
    }
    ASSERT_EQ(manager().numberOfProxies(), 3u);
    std::thread([&] { proxies.clear(); }).join();
    EXPECT_EQ(manager().numberOfProxies(), 0u);
    EXPECT_EQ(manager().numberOfPrograms(), 0u);
    for (GLuint name : names) EXPECT_TRUE(glIsProgram(name)) << name;
    manager().clearAll();  // walks the list: nothing left to reach
}

TEST(ShaderManagerCpuOnly, LockingRaises) {
    Qor::Core::Library::initialize();
    Qor::OGL::Library::initialize();
    Qor::Pixelhost::Library::initialize(static_cast<const OGL::Context*>(nullptr), {});
    ShaderProgramProxyOGL proxy;
    proxy.add(fragment(1));
    try {
        proxy.LockOglProgram();
        ADD_FAILURE() << "linked without OpenGL";
    } catch (const Qor::LocatedException& e) {
        EXPECT_EQ(e.text(), "The progam shader cannot be initialized.");
    }
    Qor::Pixelhost::Library::terminate();
}

}  // namespace
