// The texture pool on a real llvmpipe context: rounding, reuse, eviction, the buffer queue and
// the client-storage textures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/pixelhost/ImageGPU.h"
#include "framework/pixelhost/TexturePool.h"
#include "framework/pixelhost/tests/GlFixture.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_core/tests/Watchdog.h"

using OGL::Texture;
using Qor::TexturePool;

namespace {

constexpr uint64_t kMaximum = 1 << 20;

class CountingListener : public Qor::VideoMemory::VideoMemoryListener {
public:
    void impendingMemoryAllcation(uint64_t bytes) override { impending.push_back(bytes); }
    void memoryFreed(uint64_t bytes) override { freed.push_back(bytes); }
    void memoryAllocated(uint64_t bytes) override { allocated.push_back(bytes); }
    std::vector<uint64_t> impending, freed, allocated;
};

class TexturePoolTest : public pixelhost_test::GlFixture {
protected:
    Qor::VideoMemory::Configuration configuration() override {
        Qor::VideoMemory::Configuration c;
        c.setVideoMemoryListener(&listener_);
        return c;
    }
    TexturePool& pool() { return *TexturePool::Instance(); }
    std::string raisedText(const std::function<void()>& f) {
        try {
            f();
        } catch (const Qor::LocatedException& e) {
            return e.text();
        }
        return "<nothing raised>";
    }
    CountingListener listener_;
};

TEST(TexturePoolRounding, NextSizeUp) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},       {1, 1},       {3, 4},       {600, 1024},
                                                   {1023, 1024}, {1024, 1024}, {1025, 1536}, {2000, 2048},
                                                   {1536, 1536}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (auto [in, out] : cases) EXPECT_EQ(TexturePool::nextSizeUp(in), out) << in;
}

TEST_F(TexturePoolTest, RoundsSizesUnlessExact) {
    OGL::Texture2D* rounded = pool().getTexture2DFromPool(600, 1025, Texture::INTERNALFORMAT_RGBA8);
    EXPECT_EQ(rounded->width(), 1024);
    EXPECT_EQ(rounded->height(), 1536);
    EXPECT_EQ(listener_.impending, (std::vector<uint64_t>{1024u * 1536u * 4u}));
    EXPECT_EQ(listener_.allocated, listener_.impending);
    OGL::Texture2D* exact = pool().getTexture2DFromPool(600, 1025, Texture::INTERNALFORMAT_RGBA8, true);
    EXPECT_EQ(exact->width(), 600);
    EXPECT_EQ(exact->height(), 1025);
    // The pool's context made them; they are ours in the context we have current.
    EXPECT_TRUE(context_->isCurrent());
    EXPECT_TRUE(glIsTexture(rounded->objectID()));
    OGL::Texture1D* line = pool().getTexture1DFromPool(3, Texture::INTERNALFORMAT_LUMINANCE8);
    EXPECT_EQ(line->width(), 4);
    OGL::Texture3D* volume = pool().getTexture3DFromPool(3, 5, 0, Texture::INTERNALFORMAT_RGBA8);
    EXPECT_EQ(volume->depth(), 0);
    OGL::TextureRECT* rect = pool().getTextureRECTFromPool(3, 5, Texture::INTERNALFORMAT_RGB8);
    EXPECT_EQ(rect->height(), 8);
    pool().returnTexture2DToPool(rounded);
    pool().returnTexture2DToPool(exact);
    pool().returnTexture1DToPool(line);
    pool().returnTexture3DToPool(volume);
    pool().returnTextureRECTToPool(rect);
    EXPECT_EQ(pool().idleTextureCount(), 5u);
    EXPECT_EQ(pool().poolSize(), 1024u * 1536 * 4 + 600u * 1025 * 4 + 4 + 0 + 4 * 8 * 3);
}

TEST_F(TexturePoolTest, TexturesTheDriverCannotMakeAreRefused) {
    GLint limit1D = 0, limit3D = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit1D);
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limit3D);
    ASSERT_GT(limit1D, 0);
    ASSERT_GT(limit3D, 0);
    const std::string l1 = std::to_string(limit1D), l3 = std::to_string(limit3D);
    const std::string beyond1D = std::to_string(4 * limit1D), beyond3D = std::to_string(2 * limit3D);
    struct Case {
        std::function<void()> get;
        std::string expected;
    };
    const Case cases[] = {
        {[&] { pool().getTexture1DFromPool(uint32_t(4 * limit1D), Texture::INTERNALFORMAT_RGBA8); },
         "the 1D texture of " + beyond1D + " texels exceeds the driver's limit of " + l1},
        {[&] { pool().getTexture1DFromPool(uint32_t(limit1D) + 1, Texture::INTERNALFORMAT_RGBA8, true); },
         "the 1D texture of " + std::to_string(limit1D + 1) + " texels exceeds the driver's limit of " + l1},
        // 2D: refused before the listener hears of it; rounding makes the size that is refused.
        {[&] { pool().getTexture2DFromPool(uint32_t(limit1D) + 1, 4, Texture::INTERNALFORMAT_RGBA16F_ARB, true); },
         "the 2D texture of " + std::to_string(limit1D + 1) + "x4 texels exceeds the driver's limit of " + l1},
        {[&] { pool().getTexture2DFromPool(3, uint32_t(limit1D) + 1, Texture::INTERNALFORMAT_RGBA8); },
         "the 2D texture of 4x" + std::to_string(TexturePool::nextSizeUp(uint32_t(limit1D) + 1)) +
             " texels exceeds the driver's limit of " + l1},
        {[&] {
             pool().getTexture3DFromPool(uint32_t(2 * limit3D), uint32_t(2 * limit3D), uint32_t(2 * limit3D),
                                         Texture::INTERNALFORMAT_RGBA8);
         },
         "the 3D texture of " + beyond3D + "x" + beyond3D + "x" + beyond3D + " texels exceeds the driver's limit of " + l3},
        {[&] { pool().getTexture3DFromPool(4, 4, uint32_t(2 * limit3D), Texture::INTERNALFORMAT_RGBA8); },
         "the 3D texture of 4x4x" + beyond3D + " texels exceeds the driver's limit of " + l3},
        // Within the limits of each side, but more memory than the driver can give.
        {[&] {
             pool().getTexture3DFromPool(uint32_t(limit3D), uint32_t(limit3D), uint32_t(limit3D),
                                         Texture::INTERNALFORMAT_RGBA32F_ARB);
         },
         "the driver could not make the 3D texture of " + l3 + "x" + l3 + "x" + l3 + " texels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(raisedText(c.get), c.expected);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(pool().poolSize(), 0u);
        EXPECT_EQ(pool().idleTextureCount(), 0u);
    }

    EXPECT_TRUE(listener_.impending.empty());

    // At the limits they are made.
    OGL::Texture1D* line = pool().getTexture1DFromPool(uint32_t(limit1D), Texture::INTERNALFORMAT_LUMINANCE8);
    EXPECT_NE(line->objectID(), 0u);
    OGL::Texture2D* widest = pool().getTexture2DFromPool(uint32_t(limit1D), 1, Texture::INTERNALFORMAT_RGBA8, true);
    EXPECT_EQ(widest->width(), limit1D);
    pool().returnTexture2DToPool(widest);
    OGL::Texture3D* slab = pool().getTexture3DFromPool(uint32_t(limit3D), 2, 2, Texture::INTERNALFORMAT_LUMINANCE8);
    EXPECT_NE(slab->objectID(), 0u);
    pool().returnTexture1DToPool(line);
    pool().returnTexture3DToPool(slab);
    EXPECT_EQ(pool().poolSize(), uint64_t(limit1D) * 4 + uint64_t(limit1D) + uint64_t(limit3D) * 4);
}

TEST_F(TexturePoolTest, ReusesOldestReturnedFirst) {
    OGL::Texture2D* a = pool().getTexture2DFromPool(100, 100, Texture::INTERNALFORMAT_RGBA8);
    OGL::Texture2D* b = pool().getTexture2DFromPool(100, 100, Texture::INTERNALFORMAT_RGBA8);
    pool().returnTexture2DToPool(a);
    pool().returnTexture2DToPool(b);
    EXPECT_EQ(listener_.freed.size(), 0u);
    // 120 rounds to 128 like 100: same bucket.
    EXPECT_EQ(pool().getTexture2DFromPool(120, 70, Texture::INTERNALFORMAT_RGBA8), a);
    EXPECT_EQ(pool().poolSize(), b->sizeInBytes());
    // Another format is a different texture.
    OGL::Texture2D* c = pool().getTexture2DFromPool(100, 100, Texture::INTERNALFORMAT_RGBA32F_ARB);
    EXPECT_NE(c, b);
    EXPECT_EQ(pool().getTexture2DFromPool(100, 100, Texture::INTERNALFORMAT_RGBA8), b);
    EXPECT_EQ(listener_.allocated.size(), 3u);
    // A reused texture comes with edge clamping and the caller's binding untouched.
    GLint wrap = 0;
    glBindTexture(GL_TEXTURE_2D, b->objectID());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    for (auto* t : {a, b, c}) pool().returnTexture2DToPool(t);
}

TEST_F(TexturePoolTest, EvictsOldestDownToThreeQuartersOnceTheMaximumIsReached) {
    // 1D textures of 64 RGBA8 texels: 256 bytes each. Maximum 1024: the fourth return reaches it.
    pool().setMaximumPoolSize(1024);
    std::vector<OGL::Texture1D*> lines;
    for (int i = 0; i < 4; ++i) lines.push_back(pool().getTexture1DFromPool(64, Texture::INTERNALFORMAT_RGBA8));
    for (int i = 0; i < 3; ++i) pool().returnTexture1DToPool(lines[i]);
    EXPECT_EQ(pool().poolSize(), 768u);
    EXPECT_TRUE(listener_.freed.empty());
    pool().returnTexture1DToPool(lines[3]);
    // 1024 reached: one round removes the oldest, 768 is at three quarters.
    EXPECT_EQ(pool().poolSize(), 768u);
    EXPECT_EQ(pool().idleTextureCount(), 3u);
    EXPECT_EQ(listener_.freed, (std::vector<uint64_t>{0}));  // a round without 2D textures
    EXPECT_EQ(pool().getTexture1DFromPool(64, Texture::INTERNALFORMAT_RGBA8), lines[1]);
    pool().returnTexture1DToPool(lines[1]);

    // Maximum 0: everything returned goes at once, 2D sizes reported.
    pool().setMaximumPoolSize(0);
    EXPECT_EQ(pool().poolSize(), 0u);
    OGL::Texture2D* square = pool().getTexture2DFromPool(16, 16, Texture::INTERNALFORMAT_RGBA8);
    listener_.freed.clear();
    pool().returnTexture2DToPool(square);
    EXPECT_EQ(pool().poolSize(), 0u);
    EXPECT_EQ(listener_.freed, (std::vector<uint64_t>{1024}));
}

// Asks the pool how much it holds and how many textures, and sets its maximum, from every
// callback; before an allocation it trims the pool to half the maximum first (so that the pool
// tells it of the textures freed while it is still in its first callback).
class AskingListener : public Qor::VideoMemory::VideoMemoryListener {
public:
    void impendingMemoryAllcation(uint64_t) override {
        if (pool != nullptr) pool->setMaximumPoolSize(kMaximum / 2);
        ask(impending);
    }
    void memoryFreed(uint64_t) override { ask(freed); }
    void memoryAllocated(uint64_t) override { ask(allocated); }
    TexturePool* pool = nullptr;
    int impending = 0, freed = 0, allocated = 0;
    uint64_t mostIdleBytesSeen = 0;

private:
    void ask(int& count) {
        if (pool == nullptr) return;
        ++count;
        mostIdleBytesSeen = std::max(mostIdleBytesSeen, pool->poolSize());
        EXPECT_LE(pool->idleTextureCount(), 8u);
        pool->setMaximumPoolSize(kMaximum);
    }
};

class TexturePoolListenerTest : public pixelhost_test::GlFixture {
protected:
    Qor::VideoMemory::Configuration configuration() override {
        Qor::VideoMemory::Configuration c;
        c.setVideoMemoryListener(&listener_);
        c.setMaximumTexturePoolSize(kMaximum);
        return c;
    }
    TexturePool& pool() { return *TexturePool::Instance(); }
    AskingListener listener_;
};

// A host's listener may ask the pool anything from each callback: how much it holds and how many
// textures, and trim it (setMaximumPoolSize) before a large allocation. GPU images of 256 x 256
// (256 KiB each) are made, filled and given back, 8 per round against a maximum of 1 MiB, so
// that every callback is heard; bounded, so that a deadlock fails the test instead of hanging it.
TEST_F(TexturePoolListenerTest, MayCallThePoolFromEachCallbackDuringRenders) {
    const Qor::test::Watchdog watchdog("renders with a listener that calls the pool", std::chrono::seconds(120));
    listener_.pool = TexturePool::Instance();
    const Qor::PixelExtentInWorldSpace unit(1.0f, 1.0f);
    const std::vector<uint8_t> pixels(256 * 256 * 4, 0x80);
    for (int round = 0; round < 4; ++round) {
        // A side of its own each round, so that every round makes new textures.
        const Qor::PositionExtentInPixelSpace square({0, 0}, {256 - 8 * round, 256 - 8 * round});
        std::vector<std::unique_ptr<Qor::ImageGPU>> images;
        for (int i = 0; i < 8; ++i) {
            images.push_back(std::make_unique<Qor::ImageGPU>(square, Qor::ImageGPU::PIXEL_FORMAT_RGBA8, unit, true));
            images.back()->copyImageData(square, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data(), unit);
        }
        glFinish();
        images.clear();  // back to the pool, which evicts down to 768 KiB
        EXPECT_LT(pool().poolSize(), kMaximum);
    }
    pool().clear2DPool();
    EXPECT_EQ(pool().poolSize(), 0u);
    listener_.pool = nullptr;
    EXPECT_EQ(listener_.impending, 32);
    EXPECT_EQ(listener_.allocated, 32);
    EXPECT_GE(listener_.freed, 4 * 4 + 1);  // evictions and trims in every round, and the clear
    EXPECT_LT(listener_.mostIdleBytesSeen, kMaximum);
}

// Eviction deletes in the pool's share group even when the caller has an unrelated context
// current, where the same texture names belong to somebody else.
TEST_F(TexturePoolTest, EvictionNeverDeletesAStrangersTexture) {
    OGL::Texture2D* mine = pool().getTexture2DFromPool(8, 8, Texture::INTERNALFORMAT_RGBA8);
    const GLuint name = mine->objectID();
    pool().returnTexture2DToPool(mine);
    TexturePool& ours = pool();
    OGL::Context stranger;
    stranger.makeCurrent();
    std::vector<GLuint> theirs(name + 1);
    glGenTextures(GLsizei(theirs.size()), theirs.data());
    for (GLuint t : theirs) glBindTexture(GL_TEXTURE_2D, t);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(glIsTexture(name));
    ours.setMaximumPoolSize(0);
    EXPECT_TRUE(stranger.isCurrent());
    EXPECT_TRUE(glIsTexture(name));
    glDeleteTextures(GLsizei(theirs.size()), theirs.data());
    context_->makeCurrent();
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(TexturePoolTest, BufferQueueReusesFinishedBuffersOfFittingSize) {
    GLuint queries[3];
    glGenQueries(3, queries);
    OGL::Buffer* first = pool().getPBOFromQueue(1, queries[0]);
    EXPECT_EQ(first->size(), 262144u);
    pool().returnPBOToQueue(first);
    glFinish();
    // 300,000 bytes may not use a 262,144-byte buffer.
    OGL::Buffer* big = pool().getPBOFromQueue(300000, queries[1]);
    EXPECT_EQ(big->size(), 524288u);
    EXPECT_EQ(pool().bufferQueueLength(), 2u);
    pool().returnPBOToQueue(big);
    EXPECT_EQ(raisedText([&] { pool().returnPBOToQueue(first); }), "Buffer NOT the last one taken from the queue");
    glFinish();
    // 200,000 bytes may, once its fence has finished; it moves to the back of the queue.
    OGL::Buffer* reused = pool().getPBOFromQueue(200000, queries[2]);
    EXPECT_EQ(reused, first);
    reused->bind();
    EXPECT_EQ(raisedText([&] { pool().returnPBOToQueue(reused); }), "!pBuffer->isBound()");
    OGL::Buffer::bindDefaultUnpackBuffer();
    {
        TexturePool& ours = pool();
        OGL::ScopedContextWrapper saved;
        OGL::Context stranger;
        stranger.makeCurrent();
        EXPECT_EQ(raisedText([&] { ours.returnPBOToQueue(reused); }),
                  "Context has changed since buffer was taken from Pool");
    }
    pool().returnPBOToQueue(reused);
    EXPECT_EQ(pool().bufferQueueLength(), 2u);
    EXPECT_EQ(pool().bufferQueueSize(), 262144u + 524288u);
    pool().clearPBOQueue();
    EXPECT_EQ(pool().bufferQueueSize(), 0u);
    // The queries stay with their owner.
    EXPECT_TRUE(glIsQuery(queries[0]));
    OGL::Buffer outsider(16, OGL::Buffer::PIXEL_UNPACK, OGL::Buffer::STREAM_DRAW);
    EXPECT_EQ(raisedText([&] { pool().returnPBOToQueue(&outsider); }), "Buffer never created in Pool");
    glDeleteQueries(3, queries);
}

TEST_F(TexturePoolTest, ClientStorageTexturesArePaddedAndReused) {
    const std::size_t pixelBlocks = Qor::Memory::liveBlocks(Qor::kMemoryTypePixel);
    OGL::TextureRECT* t = pool().getClientStorageTextureRECTFromPool(100, 50, Texture::FORMAT_RGBA,
                                                                     Texture::TYPE_UNSIGNED_BYTE);
    EXPECT_EQ(t->width(), 128);
    EXPECT_EQ(t->height(), 64);
    EXPECT_EQ(t->format(), Texture::INTERNALFORMAT_RGBA8);
    EXPECT_NE(t->clientMemory(), nullptr);
    EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypePixel), pixelBlocks + 1);
    // Rows are rounded to 32 bytes: 3-byte pixels, 64 wide = 192 bytes, already aligned; 65 wide
    // becomes 128 pixels = 384 bytes.
    OGL::TextureRECT* rgb = pool().getClientStorageTextureRECTFromPool(65, 1, Texture::FORMAT_RGB,
                                                                       Texture::TYPE_UNSIGNED_BYTE);
    EXPECT_EQ(rgb->width(), 128);
    EXPECT_EQ(rgb->format(), Texture::INTERNALFORMAT_RGB);
    OGL::TextureRECT* lum = pool().getClientStorageTextureRECTFromPool(1, 1, Texture::FORMAT_LUMINANCE,
                                                                       Texture::TYPE_FLOAT);
    EXPECT_EQ(lum->format(), Texture::INTERNALFORMAT_LUMINANCE32F_ARB);
    pool().returnClientStorageTextureRECTToPool(t);
    glFinish();
    EXPECT_EQ(pool().getClientStorageTextureRECTFromPool(120, 60, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_BYTE), t);
    pool().returnClientStorageTextureRECTToPool(t);
    pool().returnClientStorageTextureRECTToPool(rgb);
    pool().returnClientStorageTextureRECTToPool(lum);
    EXPECT_EQ(raisedText([&] {
                  pool().getClientStorageTextureRECTFromPool(1, 1, Texture::FORMAT_RGBA, Texture::TYPE_UNSIGNED_INT);
              }).rfind("pixelDataSize: Unknown type GL_UNSIGNED_INT", 0),
              0u);
    pool().clearRECTPool();
    EXPECT_EQ(pool().poolSize(), 0u);
    EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypePixel), pixelBlocks);
}

}  // namespace
