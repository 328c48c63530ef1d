// GPU images on a real llvmpipe context: every CPU pixel format through a texture and back,
// binding, bounds and clearing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/pixelhost/TexturePool.h"
#include "framework/pixelhost/tests/GlFixture.h"
#include "outside/qor_core/Exceptions.h"

using Qor::ImageCPU;
using Qor::ImageGPU;

namespace {

// Runs GPU images against real OpenGL state, reading textures back to compare bytes. Each test
// starts with a fresh context and runtime from the fixture, whose TearDown also fails the test if
// an OpenGL error is pending. An image takes its texture from the shared TexturePool, rounded up
// to powers of two unless an exact size is asked for, so code here must keep image extent and
// texture capacity apart. Tests that change the active texture unit set it back to unit 0 before
// they end.
Qor::PositionExtentInPixelSpace rect(int x, int y, int w, int h) { return {{x, y}, {w, h}}; }

class ImageGPUTest : public pixelhost_test::GlFixture {
protected:
    // Gives the text of a raised LocatedException, or a marker when f returns normally. The
    // callbacks issue OpenGL calls, so the fixture's context must be current.
    std::string raisedText(const std::function<void()>& f) {
        try {
            f();
        } catch (const Qor::LocatedException& e) {
            return e.text();
        }
        return "<nothing raised>";
    }
};

// Pairs a CPU format with its texture format. format and type describe the client memory and are
// used for both upload and readback, so a BGR swap on the way in is undone on the way out.
struct RoundTrip {
    ImageCPU::tePixelFormat cpu;
    ImageGPU::tePixelFormat gpu;
    GLenum format, type;
};

// Every CPU format with a texture format of the same channels and depth. LUMINANCE_ALPHA16 has
// none (its GPU format has no OpenGL internal format) and is refused.
const RoundTrip kRoundTrips[] = {
    {ImageCPU::PIXEL_FORMAT_BGR8, ImageGPU::PIXEL_FORMAT_RGB8, GL_BGR, GL_UNSIGNED_BYTE},
    {ImageCPU::PIXEL_FORMAT_BGRA8, ImageGPU::PIXEL_FORMAT_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},
    {ImageCPU::PIXEL_FORMAT_RGB8, ImageGPU::PIXEL_FORMAT_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {ImageCPU::PIXEL_FORMAT_RGBA8, ImageGPU::PIXEL_FORMAT_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {ImageCPU::PIXEL_FORMAT_RGB16, ImageGPU::PIXEL_FORMAT_RGB16, GL_RGB, GL_UNSIGNED_SHORT},
    {ImageCPU::PIXEL_FORMAT_RGBA16, ImageGPU::PIXEL_FORMAT_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
    {ImageCPU::PIXEL_FORMAT_RGB32F, ImageGPU::PIXEL_FORMAT_RGB32F, GL_RGB, GL_FLOAT},
    {ImageCPU::PIXEL_FORMAT_RGBA32F, ImageGPU::PIXEL_FORMAT_RGBA32F, GL_RGBA, GL_FLOAT},
    {ImageCPU::PIXEL_FORMAT_LUMINANCE8, ImageGPU::PIXEL_FORMAT_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {ImageCPU::PIXEL_FORMAT_LUMINANCE16, ImageGPU::PIXEL_FORMAT_LUMINANCE16, GL_LUMINANCE, GL_UNSIGNED_SHORT},
    {ImageCPU::PIXEL_FORMAT_LUMINANCE32F, ImageGPU::PIXEL_FORMAT_LUMINANCE32F, GL_LUMINANCE, GL_FLOAT},
    {ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8, ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F, ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F, GL_LUMINANCE_ALPHA, GL_FLOAT},
    {ImageCPU::PIXEL_FORMAT_RGB16F, ImageGPU::PIXEL_FORMAT_RGB16F, GL_RGB, GL_HALF_FLOAT},
    {ImageCPU::PIXEL_FORMAT_RGBA16F, ImageGPU::PIXEL_FORMAT_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {ImageCPU::PIXEL_FORMAT_LUMINANCE16F, ImageGPU::PIXEL_FORMAT_LUMINANCE16F, GL_LUMINANCE, GL_HALF_FLOAT},
    {ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F, ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F, GL_LUMINANCE_ALPHA, GL_HALF_FLOAT},
};

// Bytes that are exact values of every channel type: halves and floats built from them are
// finite and normal.
uint8_t patternByte(std::size_t i) { return uint8_t(0x10 + (i * 37 + 11) % 0x60); }

TEST_F(ImageGPUTest, EveryPixelFormatRoundTripsThroughATexture) {
    for (const RoundTrip& c : kRoundTrips) {
        // A 17 x 9 CPU image at (5, 6) with rows of 20 pixels, into a GPU image whose pooled
        // texture is 32 x 16, and back into a CPU image of the texture's size. The half-float
        // luminance formats have no CPU byte size; their pixels come from plain memory.
        const bool cpuImage = c.cpu != ImageCPU::PIXEL_FORMAT_LUMINANCE16F &&
                              c.cpu != ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F;
        // Bytes per pixel; the two formats without a CPU size are given by hand, one half of 2
        // bytes or two halves of 4.
        const uint64_t bpp = cpuImage ? Qor::pixelSizeBytes(c.cpu)
                                      : (c.cpu == ImageCPU::PIXEL_FORMAT_LUMINANCE16F ? 2u : 4u);
        std::vector<uint8_t> memory(20 * 9 * bpp);
        // The pattern repeats after 96 bytes, and a row of 20 pixels is not a multiple of 96 bytes
        // for any format in the table, so neighbouring rows differ and a row offset error shows.
        for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = patternByte(i);
        std::unique_ptr<ImageCPU> source;
        if (cpuImage) {
            source = std::make_unique<ImageCPU>(c.cpu, rect(5, 6, 17, 9), Qor::PixelExtentInWorldSpace(2.0f, 2.0f),
                                                Qor::ExtentInPixelSpace(20, 9));
            std::memcpy(source->pixels(), memory.data(), memory.size());
        }
        const uint8_t* pixels = source ? source->pixels() : memory.data();

        ImageGPU image(rect(5, 6, 17, 9), c.gpu, {});
        // Each side is rounded up to a power of two: 17 to 32 and 9 to 16.
        EXPECT_EQ(image.capacityExtent(), Qor::ExtentInPixelSpace(32, 16));
        // The last argument is the source row length in pixels. With 17 instead of 20, each row
        // after the first would start 3 pixels too early. The call also records the pixel extent
        // checked next.
        image.copyImageData(pixels, rect(5, 6, 17, 9), {2.0f, 2.0f}, c.format, c.type, 20);
        EXPECT_EQ(image.pixelExtent(), Qor::PixelExtentInWorldSpace(2.0f, 2.0f));

        std::vector<uint8_t> back(32 * 16 * bpp);
        std::unique_ptr<ImageCPU> result;
        // glGetTexImage returns the whole level, so the target must hold 32 x 16 pixels and not
        // just the 17 x 9 that were copied.
        if (cpuImage) result = std::make_unique<ImageCPU>(c.cpu, rect(5, 6, 32, 16), Qor::PixelExtentInWorldSpace());
        // Rows are packed without padding, as the row offsets in the comparison assume.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, image.texture()->objectID());
        glGetTexImage(GL_TEXTURE_2D, 0, c.format, c.type, result ? result->pixels() : back.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        const uint8_t* out = result ? result->pixels() : back.data();
        // Output rows are 32 pixels apart and source rows 20. The image's corner (5, 6) is texel
        // (0, 0), and columns from 17 on are skipped because nothing was uploaded there.
        for (int y = 0; y < 9; ++y)
            EXPECT_EQ(0, std::memcmp(out + y * 32 * bpp, pixels + y * 20 * bpp, 17 * bpp)) << c.cpu << " row " << y;
    }
    EXPECT_EQ(raisedText([] { ImageGPU(rect(0, 0, 4, 4), ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA16, {}); }),
              "invalid pixel format");
    EXPECT_EQ(raisedText([] { ImageGPU(rect(0, 0, 4, 4), ImageGPU::PIXEL_FORMAT_UNDEFINED, {}); }),
              "invalid pixel format");
}

TEST_F(ImageGPUTest, BindingFollowsTheRecordedUnit) {
    ImageGPU image(rect(0, 0, 8, 8), ImageGPU::PIXEL_FORMAT_RGBA8, {});
    image.bind(2);
    // Binding again to the recorded unit is allowed; moving to another unit needs bindDefault
    // first, as the refusal below shows.
    image.bind(2);
    EXPECT_EQ(image.boundTexUnit(), 2);
    EXPECT_EQ(raisedText([&] { image.bind(3); }), "Image currently bound to a different unit");
    image.bindDefault();
    EXPECT_EQ(image.boundTexUnit(), ImageGPU::unbound);
    image.bind(3);
    // isBound is asked right after bind(3), while the image still records that unit; the filter,
    // wrap and environment calls below also run in that state.
    EXPECT_TRUE(image.texture()->isBound());
    image.setFilter(GL_LINEAR, GL_NEAREST);
    image.setWrap(GL_REPEAT, GL_CLAMP_TO_BORDER);
    image.setEnvironment(OGL::TextureUnit::ENV_REPLACE);
    image.bindDefault();
    EXPECT_FALSE(image.texture()->isBound());
    // Puts unit 0 back as the active one after the work on units 2 and 3.
    glActiveTexture(GL_TEXTURE0);
    ImageGPU empty;
    empty.bindDefault();  // unbound, no texture: nothing
    EXPECT_EQ(empty.pixelFormat(), ImageGPU::PIXEL_FORMAT_UNDEFINED);
    EXPECT_EQ(empty.targetPlatform(), Qor::TARGET_PLATFORM_GPU);
    // The copy constructor exists but raises, so a texture cannot end up with two owners this way.
    EXPECT_EQ(raisedText([&] { ImageGPU copy(image); }), "Not implemented: no copying of ImageGPU allowed");
    std::ostringstream names;
    names << static_cast<ImageGPU::tePixelFormat>(42) << " " << ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F;
    EXPECT_EQ(names.str(), "UNKNOWN PIXEL_FORMAT_LUMINANCE_ALPHA16F");
    // The reverse lookup, from an OpenGL internal format to the image's own format.
    EXPECT_EQ(ImageGPU::PixelFormatGL2Qor(GL_LUMINANCE8), ImageGPU::PIXEL_FORMAT_LUMINANCE8);
}

TEST_F(ImageGPUTest, DeprecatedOperationsActOnOpenGLStateOnly) {
    ImageGPU image(rect(0, 0, 8, 8), ImageGPU::PIXEL_FORMAT_RGBA8, {});
    EXPECT_EQ(raisedText([&] { image.unbind_DEPRECATED_2_0(); }), "Texture not bound");
    // Unit 1 has no enabled 2D target yet, so the call raises; the query below shows that unit 0
    // is active again even on this path.
    EXPECT_EQ(raisedText([&] { image.disable_DEPRECATED_2_0(1); }),
              "Texture target is not enabled..can't disable texture");
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);  // the remembered unit is active again
    image.enable_DEPRECATED_2_0(1);
    // enable changes OpenGL state but not the unit the image records, so boundTexUnit cannot be
    // used to see its effect.
    EXPECT_EQ(image.boundTexUnit(), ImageGPU::unbound);
    // glIsEnabled asks about the active unit, so enable must have left unit 1 active.
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(image.texture()->isBound());
    image.setEnvironment_DEPRECATED_2_0(GL_REPLACE);
    // Makes unit 0 active so that the next call has to switch to unit 1 and back.
    glActiveTexture(GL_TEXTURE0);
    image.disable_DEPRECATED_2_0(1);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    // Enable flags and bindings belong to a unit, so unit 1 must be active to see what disable
    // changed.
    glActiveTexture(GL_TEXTURE1);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(image.texture()->isBound());
    // Takes no unit: the texture is bound on whichever is active, here unit 1.
    image.bind_DEPRECATED_2_0();
    EXPECT_TRUE(image.texture()->isBound());
    image.unbind_DEPRECATED_2_0();
    EXPECT_FALSE(image.texture()->isBound());
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(ImageGPUTest, TexturesGoBackToThePoolUnlessReleased) {
    Qor::TexturePool& pool = *Qor::TexturePool::Instance();
    OGL::Texture2D* kept = nullptr;
    {
        ImageGPU image(rect(0, 0, 600, 400), ImageGPU::PIXEL_FORMAT_RGBA8, {}, true);
        EXPECT_EQ(image.capacityExtent(), Qor::ExtentInPixelSpace(600, 400));
        // release hands the texture to the caller, so the image's destructor returns nothing to
        // the pool and the idle count stays 0.
        kept = image.release();
    }
    EXPECT_EQ(pool.idleTextureCount(), 0u);
    {
        // Adopting a texture takes ownership of it and derives the pixel format from it. When the
        // image goes away, still bound to unit 1, the texture joins the pool and the idle count
        // becomes 1.
        ImageGPU adopted(rect(0, 0, 600, 400), kept, {});
        EXPECT_EQ(adopted.pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA8);
        adopted.bind(1);
    }
    EXPECT_EQ(pool.idleTextureCount(), 1u);
    // The cast makes this the overload that takes a texture; a null one is refused.
    EXPECT_EQ(raisedText([] { ImageGPU(rect(0, 0, 1, 1), static_cast<OGL::Texture2D*>(nullptr), {}); }),
              "Enforce pTexture != NULL");
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(ImageGPUTest, CopiesOutsideTheImageAreRefusedAndWriteNothing) {
    ImageGPU image(rect(10, 10, 4, 4), ImageGPU::PIXEL_FORMAT_RGBA8, {}, true);
    std::vector<uint8_t> zeros(4 * 4 * 4, 0);
    // Fills the texture with zeros first, so a stray write from the refused copies would show in
    // the final comparison.
    image.copyImageData(rect(10, 10, 4, 4), GL_RGBA, GL_UNSIGNED_BYTE, zeros.data(), {});
    std::vector<uint8_t> ones(5 * 4 * 4, 1);
    // The target's right edge is 10 + 5 = 15, past the image's 14. Only the start of the text is
    // compared, because rfind with position 0 tests for a prefix.
    EXPECT_EQ(raisedText([&] { image.copyImageData(ones.data(), rect(10, 10, 5, 4), {3.0f, 3.0f}, GL_RGBA,
                                                   GL_UNSIGNED_BYTE, 0); })
                  .rfind("targetPositionExtent.position().x() + targetPositionExtent.extent().width() <= "
                         "position().x() + positionExtent().extent().width()", 0),
              0u);
    // Column 9 lies left of the image, which starts at 10.
    EXPECT_THROW(image.copyImageData(rect(9, 10, 1, 1), GL_RGBA, GL_UNSIGNED_BYTE, ones.data(), {}),
                 Qor::ParameterException);
    // The refused copy passed an extent of 3 x 3; it must not be recorded, so the bounds check has
    // to come first.
    EXPECT_EQ(image.pixelExtent(), Qor::PixelExtentInWorldSpace(1.0f, 1.0f));
    // A sub-rectangle with a row length: pixel (12, 11) of the image is texel (2, 1).
    const uint8_t two[2 * 4] = {9, 9, 9, 9, 7, 7, 7, 7};
    // The source rows are 2 pixels long but 1 is copied, so the nines arrive and the sevens do
    // not.
    image.copyImageData(two, rect(12, 11, 1, 1), {}, GL_RGBA, GL_UNSIGNED_BYTE, 2);
    std::vector<uint8_t> back(64);
    glBindTexture(GL_TEXTURE_2D, image.texture()->objectID());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Texel (2, 1) starts at byte (1 x 4 + 2) x 4 = 24 and covers bytes 24 to 27; the rest must
    // still be zero.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], i >= 24 && i < 28 ? 9 : 0) << i;
}

TEST_F(ImageGPUTest, TransparentBlackClearsTheWholeTexture) {
    for (bool exact : {false, true}) {
        ImageGPU image(rect(0, 0, 600, 400), ImageGPU::PIXEL_FORMAT_RGBA8, {}, exact);
        // The exact flag keeps 600 x 400; without it the sides become 1024 and 512.
        EXPECT_EQ(image.capacityExtent(), exact ? Qor::ExtentInPixelSpace(600, 400) : Qor::ExtentInPixelSpace(1024, 512));
        const Qor::ExtentInPixelSpace cap = image.capacityExtent();
        std::vector<uint8_t> white(size_t(cap.width) * cap.height * 4, 255);
        glBindTexture(GL_TEXTURE_2D, image.texture()->objectID());
        // Writes white over the full capacity, beyond the image's extent, so that both corners of
        // the texture hold known values.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cap.width, cap.height, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        // Attaching the texture to a framebuffer lets glReadPixels and copyFrameBufferData read
        // from it.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image.texture()->objectID(), 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        // An unusual viewport, so that its width of 3 afterwards shows the call left or put back
        // the caller's setting.
        glViewport(1, 2, 3, 4);
        image.initializeToTransparentBlack();
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 3);
        std::vector<uint8_t> back(white.size());
        // Nothing is rebound here, so the framebuffer must still be bound after
        // initializeToTransparentBlack.
        glReadPixels(0, 0, cap.width, cap.height, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
        const uint8_t expected = exact ? 255 : 0;
        EXPECT_EQ(back.front(), expected);
        EXPECT_EQ(back.back(), expected);
        // The framebuffer's corner into texel (1, 1) of another image.
        ImageGPU target(rect(0, 0, 4, 4), ImageGPU::PIXEL_FORMAT_RGBA8, {}, true);
        std::vector<uint8_t> grey(64, 100);
        target.copyImageData(rect(0, 0, 4, 4), GL_RGBA, GL_UNSIGNED_BYTE, grey.data(), {});
        // Copies one pixel from the framebuffer's (0, 0) to texel (1, 1), which is byte (4 + 1) x
        // 4 = 20 of the readback; texel (0, 0) keeps its 100.
        target.copyFrameBufferData({1, 1}, {0, 0}, {1, 1});
        glBindTexture(GL_TEXTURE_2D, target.texture()->objectID());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(grey[(4 + 1) * 4], expected);
        EXPECT_EQ(grey[0], 100);
        // Unbinds the framebuffer before deleting it and before the images give their textures
        // back.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
    }
}

}  // namespace
