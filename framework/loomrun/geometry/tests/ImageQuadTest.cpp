// The image quad: its vertices and texture coordinates, and what it draws on a real llvmpipe
// context.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/loomrun/geometry/ImageQuad.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"

using namespace loomrun_test;
using Qor::ImageQuad;
using Qor::float2;

namespace {

class ImageQuadTest : public LoomrunGlTest {
protected:
    // Draws `draw` into a cleared 8 x 6 float target whose pixel (x, y) covers world
    // [x, x + 1) x [y, y + 1), and returns the target's pixels.
    template <typename F>
    std::vector<float> renderInto(F&& draw) {
        // A float target stores the drawn values without 8-bit rounding, so the tests can compare
        // them with ==.
        ImageGPU target(Qor::PositionExtentInPixelSpace({0, 0}, {8, 6}), ImageGPU::PIXEL_FORMAT_RGBA32F, {1, 1}, true);
        Qor::OGL::Framebuffer framebuffer;
        framebuffer.bind();
        framebuffer.attach(*target.texture());
        EXPECT_TRUE(framebuffer.statusOkay());
        glViewport(0, 0, 8, 6);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        // With 8 x 6 world units on an 8 x 6 viewport, whole-number edges fall between pixels and
        // pixel centres lie at .5, so it is never in doubt which pixels a quad covers.
        glOrtho(0, 8, 0, 6, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        draw();
        // This pops the modelview stack, so `draw` has to leave the matrix mode and the stack
        // depth as it found them.
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        // Detached while the target still exists; both are locals of this function.
        framebuffer.detach();
        framebuffer.unbind();
        return readBack(target);
    }
};

// Copies the corners out, so a result stays valid when the quad is changed later.
std::vector<Qor::PositionInWorldSpace> verticesOf(const ImageQuad& quad) {
    return {quad.verticesBegin(), quad.verticesEnd()};
}

}  // namespace

TEST_F(ImageQuadTest, VerticesRunCounterClockwiseFromTheLowerLeft) {
    ImageQuad quad({2, 3}, {4, 5});
    EXPECT_EQ(quad.numberOfVertices(), 4u);
    // The right edge is 2 + 4 = 6 and the top is 3 + 5 = 8.
    EXPECT_EQ(verticesOf(quad),
              (std::vector<Qor::PositionInWorldSpace>{{2, 3}, {6, 3}, {6, 8}, {2, 8}}));
    EXPECT_EQ(quad.size(), Qor::ExtentInWorldSpace(4, 5));
    EXPECT_EQ(quad.lowerLeft(), Qor::PositionInWorldSpace(2, 3));

    // A zero size is allowed and puts all four corners on one point.
    quad.set({-1, 0}, {0, 0});
    EXPECT_EQ(verticesOf(quad), std::vector<Qor::PositionInWorldSpace>(4, {-1, 0}));
    // A negative or NaN size is refused and changes nothing.
    for (Qor::ExtentInWorldSpace bad : {Qor::ExtentInWorldSpace(-1, 2), Qor::ExtentInWorldSpace(2, -0.5f),
                                        Qor::ExtentInWorldSpace(std::nanf(""), 1)})
        EXPECT_EQ(thrownText([&] { quad.set({0, 0}, bad); }), "0.f <= rSize.width() && 0.f <= rSize.height()");
    EXPECT_EQ(verticesOf(quad), std::vector<Qor::PositionInWorldSpace>(4, {-1, 0}));
    EXPECT_EQ(thrownText([] { ImageQuad q({0, 0}, {-1, -1}); }), "0.f <= rSize.width() && 0.f <= rSize.height()");
}

TEST_F(ImageQuadTest, TextureCoordinatesAreMadeOnceAndKept) {
    ImageQuad quad({0, 0}, {1, 1});
    // The const reference selects the const overloads, so both pairs of accessors are checked for
    // the refusal.
    const ImageQuad& constQuad = quad;
    EXPECT_FALSE(quad.hasTextureCoordinates());
    EXPECT_EQ(thrownText([&] { quad.textureCoordinatesBegin(); }), "hasTextureCoordinates()");
    EXPECT_EQ(thrownText([&] { quad.textureCoordinatesEnd(); }), "hasTextureCoordinates()");
    EXPECT_EQ(thrownText([&] { constQuad.textureCoordinatesBegin(); }), "hasTextureCoordinates()");
    EXPECT_EQ(thrownText([&] { constQuad.textureCoordinatesEnd(); }), "hasTextureCoordinates()");

    quad.createTextureCoordinates();
    ASSERT_TRUE(quad.hasTextureCoordinates());
    EXPECT_EQ(std::vector<float2>(constQuad.textureCoordinatesBegin(), constQuad.textureCoordinatesEnd()),
              std::vector<float2>(4, float2(0, 0)));
    EXPECT_EQ(thrownText([&] { quad.createTextureCoordinates(); }), "!hasTextureCoordinates()");
    *quad.textureCoordinatesBegin() = float2(0.5f, 0.25f);
    // The first coordinate no longer has its initial (0, 0), so a reset by set() would show.
    quad.set({1, 1}, {2, 2});
    EXPECT_EQ(*constQuad.textureCoordinatesBegin(), float2(0.5f, 0.25f));
}

TEST_F(ImageQuadTest, RendersExactlyItsRectangle) {
    // Covers columns 2 to 5 and rows 1 to 3, which is 12 of the 48 pixels.
    const ImageQuad quad({2, 1}, {4, 3});
    const std::vector<float> pixels = renderInto([&] {
        glColor4f(1, 1, 1, 1);
        quad.render();
    });
    // Mismatches are counted and checked once, so a bad draw gives one failure instead of up to
    // 192.
    int wrong = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const float expected = x >= 2 && x < 6 && y >= 1 && y < 4 ? 1.0f : 0.0f;
            for (int c = 0; c < 4; ++c)
                if (pixels[(std::size_t(y) * 8 + x) * 4 + c] != expected) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ImageQuadTest, TexturedQuadReproducesTheInputPixels) {
    // A 4 x 3 float texture with a value of its own in every channel of every texel.
    std::vector<float> texels(4 * 3 * 4);
    // The values run from 0 to 47 / 64. Multiples of 1/64 are exact in float and all differ, so a
    // swapped texel or channel cannot go unnoticed.
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = float(i) / 64.0f;
    ImageGPU input(Qor::PositionExtentInPixelSpace({0, 0}, {4, 3}), ImageGPU::PIXEL_FORMAT_RGBA32F, {1, 1}, true);
    input.copyImageData(reinterpret_cast<const uint8_t*>(texels.data()), input.positionExtent(), {1, 1}, GL_RGBA,
                        GL_FLOAT, 0);
    // Nearest sampling gives each pixel the value of a single texel, with no blending between
    // neighbours.
    input.setFilter(GL_NEAREST, GL_NEAREST);

    ImageQuad quad({2, 1}, {4, 3});
    quad.createTextureCoordinates();
    // Listed in the quad's vertex order, starting at the lower left. The centre of pixel (2, 1)
    // then maps to 0.5 / 4 = 0.125 across, which is the centre of the first texel.
    const float2 corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::copy(std::begin(corners), std::end(corners), quad.textureCoordinatesBegin());
    const std::vector<float> pixels = renderInto([&] {
        input.enable(0);
        input.bind(0);
        // Replace mode outputs the texel itself, so the current colour has no influence on the
        // result.
        input.setEnvironment(Qor::OGL::TextureUnit::ENV_REPLACE);
        quad.render();
        input.bindDefault();
        input.disable(0);
    });
    int wrong = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
            for (int c = 0; c < 4; ++c) {
                // Subtracting the quad's corner turns a pixel into a texel. Pixel (3, 2) is texel
                // (1, 1), whose red is entry (1 * 4 + 1) * 4 = 20, or 20 / 64 = 0.3125.
                const float expected = inside ? texels[(std::size_t(y - 1) * 4 + (x - 2)) * 4 + c] : 0.0f;
                if (pixels[(std::size_t(y) * 8 + x) * 4 + c] != expected) ++wrong;
            }
        }
    EXPECT_EQ(wrong, 0);
}
