// The host texture nodes on llvmpipe: the rectangle source copies the host's texture into a
// pooled one (from the domain's position), the sinks clear the host's texture and draw their
// input over the compute region.
#include <gtest/gtest.h>

#include "framework/loomrun/lumenforge/LqTexture2DOutput.h"
#include "framework/loomrun/lumenforge/LqTextureRECTInput.h"
#include "framework/loomrun/lumenforge/LqTextureRECTOutput.h"
#include "framework/loomrun/tests/ColourTestSupport.h"

using namespace loomrun_test;
using Qor::PositionExtentInPixelSpace;
using Qor::OGL::Texture;

namespace {

class HostTextureNodesTest : public LoomrunGlTest {};

// Red steps by 1/128 per column and green by 1/64 per row, both far above the tolerances used
// below, so a read that is one texel off fails. The steps are exact in 16-bit floats, and alpha 1
// makes a filled texel differ from a cleared one.
Rgba hostColour(int x, int y) { return {float(x) / 128.0f, float(y) / 64.0f, 0.25f, 1.0f}; }

// Fills a host texture of `target` with hostColour.
template <typename T>
void fill(T& texture, GLenum target) {
    // Rows are stored from y = 0 with x running fastest, four floats per texel.
    std::vector<float> data;
    for (int y = 0; y < texture.height(0); ++y)
        for (int x = 0; x < texture.width(0); ++x) {
            const Rgba p = hostColour(x, y);
            data.insert(data.end(), p.begin(), p.end());
        }
    glBindTexture(target, texture.objectID());
    texture.subImage(0, 0, 0, texture.width(0), texture.height(0), Texture::FORMAT_RGBA, Texture::TYPE_FLOAT, data.data(),
                     Qor::OGL::PixelUnpackParameters());
    glBindTexture(target, 0);
}

// Returns four floats per texel whatever the texture's own format is, so texel (x, y) starts at (y
// * width + x) * 4. In a texture 32 wide, texel (5, 3) starts at 404.
std::vector<float> readTexture(const Texture& texture, GLenum target) {
    std::vector<float> data(size_t(texture.width(0)) * size_t(texture.height(0)) * 4);
    glBindTexture(target, texture.objectID());
    glGetTexImage(target, 0, GL_RGBA, GL_FLOAT, data.data());
    glBindTexture(target, 0);
    return data;
}

// The rectangle source feeding a GPU sink.
struct RectSourceGraph {
    explicit RectSourceGraph(const Qor::OGL::Context& context) {
        Qor::Tidewire::Connect(*source.imageOutput(), *sink.imageInput(0));
        controller.setContextGPU(context);
        controller.addNode(&sink);
        controller.addNode(&source);
        controller.setImageSink(sink);
    }
    // The controller gives up both nodes before the link between them is cut.
    ~RectSourceGraph() {
        controller.removeAllNodes();
        source.disconnect();
    }
    // The order matters. The flush drops the data of the run before, the domain has to be set
    // before computeRegions() because the source reports it from generated(), and emit() re-arms
    // the source, which its last run left disarmed.
    ImageGPU* run(const PositionExtentInWorldSpace& dod) {
        controller.flushGraph();
        source.setDomainOfDefinition(dod);
        controller.computeRegions(dod);
        source.emit();
        controller.process();
        return sink.getImageGPU();
    }
    Qor::LqTextureRECTInput source;
    Qor::ImageGPUOutput sink;
    // Declared last, so it is destroyed first, while the nodes it worked on still exist.
    Qor::LoomrunController controller;
};

}  // namespace

TEST_F(HostTextureNodesTest, RectangleSourceCopiesTheHostTexture) {
    RectSourceGraph graph(*context_);
    // Two things are missing here: there is no texture, and a new source starts disarmed.
    EXPECT_FALSE(graph.source.isReady());
    EXPECT_FALSE(graph.source.hasBufferChanged());
    Qor::OGL::TextureRECT host(Texture::INTERNALFORMAT_RGBA16F_ARB, 100, 50);
    fill(host, GL_TEXTURE_RECTANGLE);
    graph.source.setInputTexture(&host);
    EXPECT_TRUE(graph.source.hasBufferChanged());
    EXPECT_FALSE(graph.source.isReady());  // not emitted yet
    graph.source.emit();
    EXPECT_TRUE(graph.source.isReady());

    ImageGPU* image = graph.run(rect(0, 0, 100, 50));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->positionExtent(), PositionExtentInPixelSpace({0, 0}, {100, 50}));
    EXPECT_EQ(image->pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA16F);
    // The run does not clear the changed flag, but it does use up the emit.
    EXPECT_TRUE(graph.source.hasBufferChanged());
    EXPECT_FALSE(graph.source.isReady());
    // The whole pooled texture is filled; beyond the host's texels their edge repeats.
    const PixelsGPU pixels(*image);
    // The grid covers the pooled capacity, which may exceed the 100 x 50 extent. A texel at x =
    // 105, for instance, has to repeat column 99, hence the std::min in the expected colour.
    const auto capacity = image->capacityExtent();
    for (int y = 0; y < capacity.height; y += 7)
        for (int x = 0; x < capacity.width; x += 5) {
            const Rgba expected = hostColour(std::min(x, 99), std::min(y, 49));
            const Rgba p = pixels.texel(x, y);
            for (size_t c = 0; c < 4; ++c) ASSERT_NEAR(p[c], expected[c], 1e-3f) << x << "," << y;
        }

    // A domain away from the origin: the image's texel (x, y) is the host texel at its position
    // plus (x, y).
    image = graph.run(rect(10, 5, 20, 10));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->positionExtent(), PositionExtentInPixelSpace({10, 5}, {20, 10}));
    // at() takes image positions where texel() took pooled texels: at(10, 5) is the image's first
    // pixel and must have the red of host column 10, 10/128 = 0.078.
    const PixelsGPU shifted(*image);
    for (int y = 5; y < 15; ++y)
        for (int x = 10; x < 30; ++x) ASSERT_NEAR(shifted.at(x, y)[0], hostColour(x, y)[0], 1e-3f) << x << "," << y;

    EXPECT_EQ(Qor::LqTextureRECTInput::imageFormatOf(Texture::INTERNALFORMAT_RGB8), ImageGPU::PIXEL_FORMAT_RGB8);
    // This format is not among the six that imageFormatOf() maps. The exception leaves
    // internalProcess() and reaches the caller of run() through the controller.
    Qor::OGL::TextureRECT deep(Texture::INTERNALFORMAT_RGBA16, 4, 4);
    graph.source.setInputTexture(&deep);
    EXPECT_EQ(thrownText([&] { graph.run(rect(0, 0, 4, 4)); }), "Unsupported texture format for the blitpipe");
}

TEST_F(HostTextureNodesTest, SinksClearTheHostTextureAndDrawAtTheRegion) {
    // A 10 x 10 image at (5, 3) in a 16 x 16 pooled texture.
    auto colour = [](int x, int y) { return Rgba{float(x) / 32.0f, float(y) / 32.0f, 1.0f, 1.0f}; };
    for (bool rectangle : {false, true}) {
        Qor::ImageGPUInput source;
        // The image is passed to the source below and is not deleted by the test.
        auto* input = QOR_NEW ImageGPU(PositionExtentInPixelSpace({5, 3}, {10, 10}), ImageGPU::PIXEL_FORMAT_RGBA32F,
                                       {1.0f, 1.0f}, false);
        ASSERT_EQ(input->capacityExtent(), Qor::ExtentInPixelSpace(16, 16));
        std::vector<float> data;
        // The loops run over image positions, so the first value written is colour(5, 3) = (5/32,
        // 3/32, 1, 1), the image's first pixel.
        for (int y = 3; y < 13; ++y)
            for (int x = 5; x < 15; ++x) {
                const Rgba p = colour(x, y);
                data.insert(data.end(), p.begin(), p.end());
            }
        input->copyImageData(input->positionExtent(), GL_RGBA, GL_FLOAT, data.data(), {1.0f, 1.0f});
        source.setImageGPU(input);

        Qor::OGL::Texture2D host2D(Texture::INTERNALFORMAT_RGBA32F_ARB, 32, 20, false);
        Qor::OGL::TextureRECT hostRect(Texture::INTERNALFORMAT_RGBA32F_ARB, 32, 20);
        // Both host textures start with alpha 1 everywhere, so zeros outside the region can only
        // come from the sink's clear.
        fill(host2D, GL_TEXTURE_2D);
        fill(hostRect, GL_TEXTURE_RECTANGLE);
        Qor::LqTexture2DOutput sink2D;
        Qor::LqTextureRECTOutput sinkRect;
        // The cast gives both branches one type; the two sink classes are otherwise unrelated to
        // the conditional operator. Only the chosen sink is connected and run.
        ImageFilter& sink = rectangle ? static_cast<ImageFilter&>(sinkRect) : sink2D;
        EXPECT_TRUE(sink.willRunInHardware());
        Qor::Tidewire::Connect(*source.imageOutput(), *sink.imageInput(0));
        Qor::LoomrunController controller;
        controller.setContextGPU(*context_);
        controller.addNode(&sink);
        controller.addNode(&source);
        controller.setImageSink(sink);
        controller.computeRegions(rect(5, 3, 10, 10));
        source.emit();
        // Neither sink has a target yet, so the run gets as far as the sink and throws there.
        EXPECT_EQ(thrownText([&] { controller.process(); }), "Enforce outputTexture_ != NULL");
        // The failed run is flushed and the source emitted again before the second try. The
        // regions computed above are used again.
        controller.flushGraph();
        sink2D.setOutputTexture(&host2D);
        sinkRect.setOutputTexture(&hostRect);
        source.emit();
        controller.process();

        const Texture& host = rectangle ? static_cast<const Texture&>(hostRect) : host2D;
        const std::vector<float> texels = readTexture(host, rectangle ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 32; ++x) {
                // Half-open bounds: columns 5 to 14 and rows 3 to 12 hold the image, and every
                // other texel must be transparent black.
                const bool inside = x >= 5 && x < 15 && y >= 3 && y < 13;
                const Rgba expected = inside ? colour(x, y) : Rgba{0, 0, 0, 0};
                for (size_t c = 0; c < 4; ++c)
                    ASSERT_NEAR(texels[(size_t(y) * 32 + size_t(x)) * 4 + c], expected[c], 1e-6f)
                        << rectangle << ": " << x << "," << y;
            }
        // The same order as in the graph struct above: the nodes leave the controller first, then
        // the link is cut.
        controller.removeAllNodes();
        source.disconnect();
    }
}
