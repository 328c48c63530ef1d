// The single-pass GPU filter base on llvmpipe: the output format by precision hint, the output
// image made from the compute region, texture coordinates that map each output pixel onto the
// input pixel at the same position, empty and bound outputs, and incomplete framebuffers.
#include <gtest/gtest.h>

#include "framework/loomrun/filters/SimpleFilterGPU.h"
#include "framework/loomrun/tests/ColourTestSupport.h"
#include "framework/pixelhost/ShaderManagerOGL.h"
#include "outside/qor_ogl/ExceptionOGL.h"

using namespace loomrun_test;
using Qor::PositionExtentInPixelSpace;
using Qor::SimpleFilterGPU;

namespace {

// Drawing needs the inherited context_; each test that renders gives it to a controller or a
// GpuChain.
class SimpleFilterGPUTest : public LoomrunGlTest {};

// Draws its input unchanged.
class CopyFilterGPU : public SimpleFilterGPU {
public:
    // The shader samples at the coordinates it is given and changes nothing, so whatever the tests
    // read back shows the quad and texture coordinates set up by the base class.
    CopyFilterGPU() : SimpleFilterGPU("CopyFilterGPU") {
        proxy_.add(Qor::FragmentShaderSourceOGL(
            "uniform sampler2D source;\nvoid main() { gl_FragColor = texture2D(source, gl_TexCoord[0].xy); }\n"));
    }
    using SimpleFilterGPU::outputImage;
    using SimpleFilterGPU::quad;
    void setHint(teOutputPrecisionHint hint) { outputPrecisionHintParameter()->setValue(hint); }

protected:
    // Binds the input to unit 0 and takes the program lock, which is held through
    // internalProcess() until postProcess() or the handler there releases it.
    void preProcess() override {
        Node::preProcess();
        ImageGPU& input = o_InputImage.dataReference();
        input.enable(0);
        input.bind(0);
        // Nearest sampling takes one texel unblended, so an output pixel carries the code of
        // exactly one input position.
        input.setFilter(GL_NEAREST, GL_NEAREST);
        input.setWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
        program_ = proxy_.LockOglProgram();
        program_->enable();
        // Set after enable(), as uniforms go to the program in use. The 0 is the texture unit
        // bound above.
        program_->setUniformSampler2D_Unsafe("source", 0);
    }
    // If rendering throws, the handler ends the render, disables the program and gives back the
    // lock taken in preProcess(), then lets the exception continue to the caller, where the tests
    // read its text.
    void internalProcess() override {
        try {
            preRender();
            renderAndTearDown();
        } catch (...) {
            abortRender();
            program_->disable();
            proxy_.UnlockOglProgram();
            throw;
        }
    }
    // The regular release: the program is disabled first, and its lock is given up last.
    void postProcess() override {
        program_->disable();
        ImageFilter::postProcess();
        proxy_.UnlockOglProgram();
    }

private:
    Qor::ShaderProgramProxyOGL proxy_;
    Qor::OGL::Program* program_ = nullptr;
};

// An 8-bit image whose pixels tell their own position.
Rgba positionColour(int x, int y) { return {float(x) / 255.0f, float(y) / 255.0f, 0.5f, 1.0f}; }
// In RGBA8 the red byte is x and the green byte y, so a pixel at x = 12 stores 12. This holds for
// positions 0 to 255; the tests stay below 64.
ImageGPU* positionImage(const PositionExtentInPixelSpace& region) {
    return makeImageGPU(region, ImageGPU::PIXEL_FORMAT_RGBA8, positionColour);
}

// Walks the image's own absolute region, so an empty image would pass without a single check.
void expectPixelsAtTheirPositions(const ImageGPU& image) {
    const PixelsGPU pixels(image);
    for (int y = image.position().y; y < image.position().y + image.extent().height; ++y)
        for (int x = image.position().x; x < image.position().x + image.extent().width; ++x) {
            const Rgba p = pixels.at(x, y);
            // Scaled back to pixels, a shift by one pixel is an error of 1, a hundred times the
            // tolerance.
            EXPECT_NEAR(p[0] * 255.0f, float(x), 0.01f) << x << "," << y;
            EXPECT_NEAR(p[1] * 255.0f, float(y), 0.01f) << x << "," << y;
            EXPECT_NEAR(p[3], 1.0f, 1e-6f);
        }
}

}  // namespace

TEST_F(SimpleFilterGPUTest, OutputFormatFollowsTheHint) {
    using F = ImageGPU;
    // A given precision overrides the input's format, whereas an unspecified one takes it over,
    // with RGBA8 as the fallback when the input has none.
    struct Case {
        ImageFilter::teOutputPrecisionHint hint;
        F::tePixelFormat input, expected;
    } cases[] = {
        {ImageFilter::OUTPUT_PRECISION_8, F::PIXEL_FORMAT_RGBA32F, F::PIXEL_FORMAT_RGBA8},
        {ImageFilter::OUTPUT_PRECISION_16, F::PIXEL_FORMAT_RGBA8, F::PIXEL_FORMAT_RGBA16},
        {ImageFilter::OUTPUT_PRECISION_16F, F::PIXEL_FORMAT_RGBA8, F::PIXEL_FORMAT_RGBA16F},
        {ImageFilter::OUTPUT_PRECISION_UNSPECIFIED, F::PIXEL_FORMAT_RGB32F, F::PIXEL_FORMAT_RGB32F},
        {ImageFilter::OUTPUT_PRECISION_UNSPECIFIED, F::PIXEL_FORMAT_UNDEFINED, F::PIXEL_FORMAT_RGBA8},
    };
    for (const Case& c : cases) EXPECT_EQ(SimpleFilterGPU::outputPixelFormat(c.input, c.hint), c.expected);
    // Full float is refused in the same way as a number outside the enumeration.
    for (auto hint : {ImageFilter::OUTPUT_PRECISION_32F, static_cast<ImageFilter::teOutputPrecisionHint>(7)})
        EXPECT_EQ(thrownText([&] { SimpleFilterGPU::outputPixelFormat(F::PIXEL_FORMAT_RGBA8, hint); }),
                  "Not implemented: Unknown outputPrecisionHint");

    // In a run the hint decides before anything is made.
    CopyFilterGPU filter;
    filter.setHint(ImageFilter::OUTPUT_PRECISION_32F);
    GpuChain chain(filter, positionImage(PositionExtentInPixelSpace({0, 0}, {4, 4})), *context_);
    EXPECT_EQ(thrownText([&] { chain.run(rect(0, 0, 4, 4)); }), "Not implemented: Unknown outputPrecisionHint");
    filter.setHint(ImageFilter::OUTPUT_PRECISION_16F);
    // The failed run is flushed before the same filter and graph are used again; the second run
    // shows that the failure left neither of them blocked.
    chain.controller.flushGraph();
    ImageGPU* result = chain.run(rect(0, 0, 4, 4));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA16F);
}

TEST_F(SimpleFilterGPUTest, RegionBecomesWholePixelsTakenComponentwise) {
    CopyFilterGPU filter;
    GpuChain chain(filter, positionImage(PositionExtentInPixelSpace({0, 0}, {16, 8})), *context_);
    // Position and extent are rounded separately: the position down from (0.5, 0.25) to (0, 0),
    // the extent up from (10.2, 3.0) to (11, 3). Rounding the far edge instead would give 3.25 and
    // so a fourth row.
    ImageGPU* result = chain.run(rect(0.5f, 0.25f, 10.2f, 3.0f));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->positionExtent(), PositionExtentInPixelSpace({0, 0}, {11, 3}));
    EXPECT_EQ(result->pixelExtent(), Qor::PixelExtentInWorldSpace(1.0f, 1.0f));
    EXPECT_EQ(result->pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA8);
    expectPixelsAtTheirPositions(*result);
    // The pooled texture is larger: the quad covers only the image, the slack stays transparent.
    const Qor::ExtentInPixelSpace capacity = result->capacityExtent();
    // Without spare columns there would be no slack to look at. Spare rows are not guaranteed, so
    // they are tested only when present.
    ASSERT_GT(capacity.width, 11);
    const PixelsGPU pixels(*result);
    // The image covers columns 0 to 10, so column 11 is the first beyond it.
    EXPECT_EQ(pixels.texel(11, 0), (Rgba{0, 0, 0, 0}));
    if (capacity.height > 3) {
        EXPECT_EQ(pixels.texel(0, 3), (Rgba{0, 0, 0, 0}));
    }
}

TEST_F(SimpleFilterGPUTest, OutputPixelsReadTheInputPixelAtTheSamePosition) {
    // The second input does not start at the origin, so its offset has to be subtracted: output
    // pixel (5, 6) must read texel (5 - 3, 6 - 5) = (2, 1).
    struct Case {
        PositionExtentInPixelSpace input;
        PositionExtentInWorldSpace region;
    } cases[] = {
        {PositionExtentInPixelSpace({0, 0}, {64, 32}), rect(4, 2, 8, 4)},
        {PositionExtentInPixelSpace({3, 5}, {8, 8}), rect(5, 6, 4, 4)},
    };
    for (const Case& c : cases) {
        CopyFilterGPU filter;
        GpuChain chain(filter, positionImage(c.input), *context_);
        ImageGPU* result = chain.run(c.region);
        ASSERT_NE(result, nullptr);
        expectPixelsAtTheirPositions(*result);
        // The exact coordinates are written out only for the input at the origin.
        if (c.input.position.x == 0) {
            // An output at (4, 2) over a 64 x 32 texture at the origin starts at (4/64, 2/32).
            auto coordinate = filter.quad().textureCoordinatesBegin();
            EXPECT_EQ(coordinate[0], Qor::float2(4.0f / 64.0f, 2.0f / 32.0f));
            // The opposite corner, at (4 + 8, 2 + 4) = (12, 6) in pixels.
            EXPECT_EQ(coordinate[2], Qor::float2(12.0f / 64.0f, 6.0f / 32.0f));
            EXPECT_EQ(filter.quad().size(), Qor::ExtentInWorldSpace(8.0f, 4.0f));
        }
    }
}

TEST_F(SimpleFilterGPUTest, UndefinedRegionPublishesAnEmptyImage) {
    CopyFilterGPU filter;
    Qor::ImageGPUInput source;
    source.setImageGPU(positionImage(PositionExtentInPixelSpace({0, 0}, {4, 4})));
    Qor::Tidewire::Connect(*source.imageOutput(), *filter.imageInput(0));
    // Run by hand, the source has to emit and process before the filter, which takes its input
    // image from it.
    source.emit();
    source.process();
    // No controller: an empty output needs no framebuffer.
    filter.computeRegionParameter()->setValue(
        PositionExtentInWorldSpace(Qor::PositionInWorldSpace(0, 0), Qor::ExtentInWorldSpace()));
    filter.process();
    ASSERT_TRUE(filter.imageOutput()->hasData());
    const auto* image = static_cast<const ImageGPU*>(filter.imageOutput()->data());
    // The filter still publishes an image, of zero size, so code after it finds data rather than
    // nothing.
    EXPECT_EQ(image->positionExtent(), PositionExtentInPixelSpace({0, 0}, {0, 0}));
    EXPECT_EQ(image->numberOfPixels(), 0u);
    // The source is declared later and destroyed first, so the filter lets go of its data and
    // connections while both exist.
    filter.flush();
    filter.disconnect();
}

TEST_F(SimpleFilterGPUTest, BoundOutputReceivesThePixels) {
    CopyFilterGPU filter;
    Qor::LoomrunController controller;
    // Unlike the empty output above, this one is really drawn, so the filter needs a controller
    // with a context.
    controller.setContextGPU(*context_);
    controller.addNode(&filter);
    Qor::ImageGPUInput source;
    source.setImageGPU(positionImage(PositionExtentInPixelSpace({0, 0}, {8, 8})));
    Qor::Tidewire::Connect(*source.imageOutput(), *filter.imageInput(0));
    // Its region is the same as the compute region set below, at an origin other than (0, 0).
    ImageGPU target(PositionExtentInPixelSpace({2, 2}, {4, 4}), ImageGPU::PIXEL_FORMAT_RGBA8, {1, 1}, true);
    filter.setBoundOutputImage(&target);
    source.emit();
    source.process();
    filter.computeRegionParameter()->setValue(rect(2, 2, 4, 4));
    filter.process();
    EXPECT_TRUE(filter.imageOutput()->bound());
    // The same object, not a copy: the filter draws straight into the caller's image.
    EXPECT_EQ(filter.imageOutput()->data(), &target);
    expectPixelsAtTheirPositions(target);
    controller.removeAllNodes();
    filter.disconnect();
}

TEST_F(SimpleFilterGPUTest, IncompleteFramebufferFailsWithTheStatus) {
    // The texture supplies the format named in the message for an unsupported format; the other
    // message names only the status.
    Qor::OGL::Texture2D texture(Qor::OGL::Texture::INTERNALFORMAT_RGBA8, 4, 4, false);
    EXPECT_EQ(SimpleFilterGPU::framebufferStatusText(GL_FRAMEBUFFER_UNSUPPORTED, texture),
              "Unsupported format (GL_TEXTURE_2D,GL_RGBA8) for framebuffer object rendering.");
    EXPECT_EQ(SimpleFilterGPU::framebufferStatusText(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, texture),
              "Framebuffer attachment error: GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT");

    // A bound output whose texture has no texels cannot be rendered to: nothing is drawn, and
    // the framebuffer and the input texture are let go.
    CopyFilterGPU filter;
    GpuChain chain(filter, positionImage(PositionExtentInPixelSpace({0, 0}, {4, 4})), *context_);
    // A texture of size 0 x 0 behind an image that claims 4 x 4, which makes the framebuffer
    // attachment incomplete.
    auto* empty = QOR_NEW Qor::OGL::Texture2D(Qor::OGL::Texture::INTERNALFORMAT_RGBA8, 0, 0, false);
    ImageGPU target(PositionExtentInPixelSpace({0, 0}, {4, 4}), empty, {1, 1});
    filter.setBoundOutputImage(&target);
    try {
        chain.controller.computeRegions(rect(0, 0, 4, 4));
        chain.source.emit();
        chain.source.process();
        // The filter's process() is called directly, and its ExceptionOGL arrives below with both
        // text and status code.
        chain.filter.process();
        // Reached only when nothing was thrown.
        ADD_FAILURE() << "no exception";
    } catch (const Qor::OGL::ExceptionOGL& e) {
        EXPECT_EQ(e.text(), "Framebuffer attachment error: GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT");
        EXPECT_EQ(e.code(), GLenum(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT));
    }
    // Starts at -1, so a query that wrote nothing could not pass for 0, the default framebuffer.
    GLint framebuffer = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);
    // Setting up a projection over no texels is itself an OpenGL error.
    while (glGetError() != GL_NO_ERROR) {
    }
    // release() takes the texture back from the image, and the test, which created it, deletes it.
    Qor::deleteTagged(target.release());
}
