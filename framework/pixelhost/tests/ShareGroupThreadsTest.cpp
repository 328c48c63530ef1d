// One share group's texture pool and shader cache used by eight threads at once, each thread
// with an offscreen context of its own that shares the initialisation context: textures and
// pixel buffers are handed to one thread at a time and hold what that thread put in them, and the
// cache's eviction on one thread never takes a program another thread has locked.
#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/pixelhost/ShaderManagerOGL.h"
#include "framework/pixelhost/TexturePool.h"
#include "framework/pixelhost/TextureUpload.h"
#include "framework/pixelhost/tests/GlFixture.h"
#include "platform/gl/HeadlessContext.h"

using OGL::Texture;
using Qor::TexturePool;

namespace {

constexpr int kThreads = 8;

class ShareGroupThreadsTest : public pixelhost_test::GlFixture {
protected:
    // Runs `work(thread, failure)` on each thread with a context of its own current, all of
    // them starting together; a failure text of any thread fails the test.
    template <typename Work>
    void onThreads(Work work) {
        std::vector<std::unique_ptr<OGL::ContextOffscreen>> contexts;
        for (int t = 0; t < kThreads; ++t) contexts.push_back(std::make_unique<OGL::ContextOffscreen>(*context_));
        std::barrier<> start(kThreads);
        std::vector<std::string> failures(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                contexts[std::size_t(t)]->makeCurrent();
                start.arrive_and_wait();
                try {
                    work(t, failures[std::size_t(t)]);
                } catch (const std::exception& e) {
                    failures[std::size_t(t)] = std::string("threw ") + e.what();
                }
                platform::gl::HeadlessContext::releaseCurrent();
            });
        for (auto& thread : threads) thread.join();
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[std::size_t(t)], "") << "thread " << t;
    }
};

// A texture given back while the pool has served one context only carries no fence: another
// context does not take it (that context's pending commands may still read it), the one that gave
// it back does. Once a second context was served, what is given back carries a fence, and any
// context of the group may take it.
TEST_F(ShareGroupThreadsTest, WithoutAFenceATextureGoesBackOnlyToTheContextThatGaveItBack) {
    TexturePool& pool = *TexturePool::Instance();
    OGL::ContextOffscreen other(*context_);
    OGL::Texture2D* first = pool.getTexture2DFromPool(32, 32, Texture::INTERNALFORMAT_RGBA8);
    pool.returnTexture2DToPool(first);
    other.makeCurrent();
    OGL::Texture2D* second = pool.getTexture2DFromPool(32, 32, Texture::INTERNALFORMAT_RGBA8);
    EXPECT_NE(second, first);
    pool.returnTexture2DToPool(second);
    context_->makeCurrent();
    EXPECT_EQ(pool.getTexture2DFromPool(32, 32, Texture::INTERNALFORMAT_RGBA8), first);
    EXPECT_EQ(pool.getTexture2DFromPool(32, 32, Texture::INTERNALFORMAT_RGBA8), second);
    pool.returnTexture2DToPool(first);
    other.makeCurrent();
    EXPECT_EQ(pool.getTexture2DFromPool(32, 32, Texture::INTERNALFORMAT_RGBA8), first);
    pool.returnTexture2DToPool(first);
    context_->makeCurrent();
    pool.returnTexture2DToPool(second);
    EXPECT_EQ(pool.idleTextureCount(), 2u);
}

// Each thread takes textures of three shapes from the pool, streams a pattern of its own into
// them through the pool's pixel buffers, reads them back and gives them back, round after round.
TEST_F(ShareGroupThreadsTest, TexturesAndPixelBuffersServeOneThreadAtATime) {
    constexpr int kRounds = 60;
    const int sizes[] = {16, 40, 64};
    TexturePool& pool = *TexturePool::Instance();
    std::mutex heldMutex;
    std::set<const OGL::Texture2D*> held;
    onThreads([&](int t, std::string& failure) {
        Qor::TextureUpload upload;
        for (int round = 0; round < kRounds && failure.empty(); ++round) {
            const int size = sizes[(t + round) % 3];
            OGL::Texture2D* texture = pool.getTexture2DFromPool(uint32_t(size), uint32_t(size), Texture::INTERNALFORMAT_RGBA8);
            {
                std::lock_guard lock(heldMutex);
                if (!held.insert(texture).second) failure = "a texture another thread holds was handed out";
            }
            std::vector<uint8_t> pattern(std::size_t(size) * size * 4);
            for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + std::size_t(t) * 31 + std::size_t(round));
            upload.asyncUpload(texture, 0, Qor::PositionExtentInPixelSpace({0, 0}, {size, size}), Texture::FORMAT_RGBA,
                               Texture::TYPE_UNSIGNED_BYTE, pattern.data(), 0);
            std::vector<uint8_t> back(std::size_t(texture->width()) * std::size_t(texture->height()) * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glBindTexture(GL_TEXTURE_2D, texture->objectID());
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            for (int y = 0; y < size && failure.empty(); ++y)
                for (int x = 0; x < size * 4; ++x)
                    if (back[std::size_t(y) * std::size_t(texture->width()) * 4 + std::size_t(x)] !=
                        pattern[std::size_t(y) * std::size_t(size) * 4 + std::size_t(x)]) {
                        failure = "round " + std::to_string(round) + ": the texture holds other pixels";
                        break;
                    }
            if (glGetError() != GL_NO_ERROR) failure = "an OpenGL error";
            {
                std::lock_guard lock(heldMutex);
                held.erase(texture);
            }
            pool.returnTexture2DToPool(texture);
        }
    });
    EXPECT_LE(pool.idleTextureCount(), std::size_t(kThreads) * 3);
}

// Every link evicts what is not locked: a thread that locks its program keeps it valid and
// linked while the others link, lock and evict around it.
TEST_F(ShareGroupThreadsTest, EvictionOnOneThreadNeverTakesAProgramLockedOnAnother) {
    constexpr int kRounds = 40;
    Qor::ShaderManagerOGL& manager = *Qor::ShaderManagerOGL::Instance();
    manager.SetMaxNumShaders(4);
    manager.GetShaderThreshold(2);
    manager.SetMaxShaderAge(0.0);
    onThreads([&](int t, std::string& failure) {
        std::vector<std::unique_ptr<Qor::ShaderProgramProxyOGL>> proxies;
        for (int k = 0; k < 3; ++k) {
            proxies.push_back(std::make_unique<Qor::ShaderProgramProxyOGL>());
            proxies.back()->add(Qor::FragmentShaderSourceOGL(
                ("void main() { gl_FragColor = vec4(" + std::to_string(t * 3 + k) + ".0 / 64.0); }").c_str()));
        }
        for (int round = 0; round < kRounds && failure.empty(); ++round) {
            Qor::ShaderProgramProxyOGLAutoLock lock(*proxies[std::size_t(round % 3)]);
            const OGL::Program* program = lock.getProgram();
            // Others evict and link in between; the locked program stays a program.
            std::this_thread::yield();
            if (!program->isLinked() || glIsProgram(program->objectID()) != GL_TRUE) failure = "a locked program was deleted";
            glUseProgram(program->objectID());
            glUseProgram(0);
            if (glGetError() != GL_NO_ERROR) failure = "an OpenGL error";
        }
    });
    EXPECT_EQ(manager.numberOfProxies(), 0u);
    EXPECT_EQ(manager.numberOfPrograms(), 0u);
}

}  // namespace
