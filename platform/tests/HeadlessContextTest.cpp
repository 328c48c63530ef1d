/*
 * Checks that a HeadlessContext can draw, offers the fixed-function calls and shares textures with
 * a second context. Each test makes a context current before its first GL call and releases it on
 * the same thread. Pixels go through a framebuffer object, so no window is needed.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "platform/gl/HeadlessContext.h"

using platform::gl::HeadlessContext;

namespace {

// Clears a freshly made framebuffer object to `rgba` and reads one pixel back.
std::array<uint8_t, 4> clearAndRead(float r, float g, float b, float a) {
    GLuint texture = 0, fbo = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 4, 4);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    std::array<uint8_t, 4> pixel{};
    // The clear fills all 16 pixels, so any position inside the 4x4 texture would give the same
    // bytes.
    glReadPixels(2, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    // GL keeps an error flag until it is read, so this one check covers the calls above, the
    // deletes included.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return pixel;
}

}  // namespace

TEST(HeadlessContext, ClearedPixelReadsBack) {
    HeadlessContext context;
    context.makeCurrent();
    EXPECT_TRUE(context.isCurrent());
    auto pixel = clearAndRead(1.0f, 0.5f, 0.0f, 1.0f);
    EXPECT_EQ(pixel[0], 255);
    // 0.5 * 255 is 127.5, which may be stored as 127 or 128.
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(pixel[3], 255);
    HeadlessContext::releaseCurrent();
    EXPECT_FALSE(context.isCurrent());
}

TEST(HeadlessContext, CompatibilityProfileKeepsFixedFunctionState) {
    HeadlessContext context;
    context.makeCurrent();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // epoxy gives the version as 10 * major + minor, so 15 means OpenGL 1.5.
    EXPECT_GE(epoxy_gl_version(), 15);
    HeadlessContext::releaseCurrent();
}

TEST(HeadlessContext, SharedContextsSeeTheSameTextureAcrossThreads) {
    HeadlessContext first;
    HeadlessContext second({}, &first);
    first.makeCurrent();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const uint8_t texel[4] = {10, 20, 30, 40};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    // Completes the upload before the other context reads the texture.
    glFinish();
    HeadlessContext::releaseCurrent();

    std::array<uint8_t, 4> seen{};
    std::thread worker([&] {
        second.makeCurrent();
        // Bindings belong to each context, so the shared texture must be bound again here.
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, seen.data());
        HeadlessContext::releaseCurrent();
    });
    worker.join();
    EXPECT_EQ(seen, (std::array<uint8_t, 4>{10, 20, 30, 40}));
}
