// Buffers, the tee joint and the deformation source on a real llvmpipe context.
#include <gtest/gtest.h>

#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/BufferCPU.h"
#include "framework/loomrun/filters/BufferGPU.h"
#include "framework/loomrun/filters/ConstTeeJointGPU.h"
#include "framework/loomrun/filters/CPU2GPU.h"
#include "framework/loomrun/filters/DeformationSource.h"
#include "framework/loomrun/filters/GPU2CPU.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/tidewire/Connector.h"

using namespace loomrun_test;
using Qor::BufferCPU;
using Qor::BufferGPU;
using Qor::ConstTeeJointGPU;
using Qor::CPU2GPU;
using Qor::GPU2CPU;
using Qor::ImageCPUInput;
using Qor::ImageCPUOutput;
using Qor::LoomrunController;
using Qor::PositionExtentInPixelSpace;
using Qor::Tidewire::Connect;

namespace {

// Checks when a buffer node replays its stored image and when it pulls a new one, that a tee hands
// the same image to both branches, and that a deformation map arrives unchanged in a texture. The
// buffer tests load recognisable bytes into a source, emit it, and compare what reaches the sinks
// after each run. Emitting the buffer as well asks for one replay, which leaves the source's own
// emit pending for the run after. The order of load, emit and process calls is therefore what
// these tests are about.
class BufferTeeTest : public LoomrunGlTest {};

// Starts off the origin, so a mix-up of position and offset shows; 12 pixels, or 48 bytes as
// RGBA8.
const PositionExtentInPixelSpace kRect({3, 1}, {4, 3});

// RGBA8 rows of kRect whose bytes all differ from those made with another `seed`.
std::vector<uint8_t> pixelRows(int seed) {
    std::vector<uint8_t> rows(4 * 3 * 4);
    // Seeds 0 to 3 give the separate ranges 0 to 47, 64 to 111, 128 to 175 and 192 to 239. Seed 4
    // would wrap round to the bytes of seed 0.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(seed * 64 + i);
    return rows;
}

// A missing image gives an empty vector, so the comparison fails instead of the test crashing.
// Exactly 48 bytes are read in one piece, so it fits only images of kRect's size whose rows follow
// each other without padding.
std::vector<uint8_t> bytesOf(const ImageCPU* image) {
    if (image == nullptr) return {};
    return std::vector<uint8_t>(image->pixels(), image->pixels() + 4 * 3 * 4);
}

// CPU source -> CPU2GPU -> BufferGPU -> tee; each tee output -> GPU2CPU -> CPU sink.
struct TeeGraph {
    explicit TeeGraph(const Qor::OGL::Context& context) {
        Connect(*source.imageOutput(), *upload.imageInput(0));
        Connect(*upload.imageOutput(), *buffer.imageInput(0));
        Connect(*buffer.imageOutput(), *tee.imageInput(0));
        Connect(*tee.imageOutput(), *readA.imageInput(0));
        // The tee's second output is a clone slot, counted from 0 apart from the main output.
        Connect(*tee.clonedImageOutput(0), *readB.imageInput(0));
        Connect(*readA.imageOutput(), *sinkA.imageInput(0));
        Connect(*readB.imageOutput(), *sinkB.imageInput(0));
        for (ImageFilter* f : std::initializer_list<ImageFilter*>{&source, &upload, &buffer, &tee, &readA, &readB,
                                                                  &sinkA, &sinkB})
            controller.addNode(f);
        controller.setContextGPU(context);
        // The region passes need every output of the tee to lead to the sink they start from;
        // here each branch ends in a sink of its own, so the read-backs, the only nodes that
        // read their compute region, get it directly.
        readA.computeRegionParameter()->setValue(rect(3, 1, 4, 3));
        readB.computeRegionParameter()->setValue(rect(3, 1, 4, 3));
    }
    // Emits nothing itself: what runs depends on which nodes the test has emitted before. Changing
    // the sink lets a test stop at the tee and then read each branch in turn.
    void runTo(ImageFilter& sink) {
        controller.setImageSink(sink);
        controller.process();
    }

    ImageCPUInput source;
    CPU2GPU upload;
    BufferGPU buffer;
    ConstTeeJointGPU tee;
    GPU2CPU readA, readB;
    ImageCPUOutput sinkA, sinkB;
    LoomrunController controller;
};

}  // namespace

TEST_F(BufferTeeTest, TeeFeedsTwoSinksAndTheBufferReplaysOneRun) {
    TeeGraph g(*context_);
    const std::vector<uint8_t> first = pixelRows(0), second = pixelRows(1);
    g.source.load8BitUnsignedImageData(first.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
    EXPECT_EQ(g.buffer.bufferDOD(), PositionExtentInPixelSpace());
    EXPECT_FALSE(g.buffer.hasData());

    // Up to the tee: both of its outputs carry one image object.
    g.source.emit();
    g.runTo(g.tee);
    ASSERT_TRUE(g.tee.imageOutput()->hasData());
    // Kept only as an address, to compare identity and not content.
    const void* image = g.tee.imageOutput()->data();
    EXPECT_EQ(g.tee.clonedImageOutput(0)->data(), image);
    EXPECT_TRUE(g.buffer.hasData());
    EXPECT_EQ(g.buffer.bufferDOD(), kRect);
    g.runTo(g.sinkA);
    g.runTo(g.sinkB);
    EXPECT_EQ(bytesOf(g.sinkA.getImageCPU()), first);
    EXPECT_EQ(bytesOf(g.sinkB.getImageCPU()), first);

    // New pixels at the source, but the buffer is emitted: the next run replays the buffered
    // image without running the source or the upload.
    g.source.load8BitUnsignedImageData(second.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
    g.source.emit();
    g.buffer.emit();
    g.runTo(g.tee);
    // The same address as in the first run: the buffer hands out the stored image object itself,
    // not a copy.
    EXPECT_EQ(g.tee.imageOutput()->data(), image);
    // Still ready means that the emit above has not been used up, so the source did not run during
    // the replay.
    EXPECT_TRUE(g.source.isReady()) << "the source ran";
    g.runTo(g.sinkA);
    g.runTo(g.sinkB);
    EXPECT_EQ(bytesOf(g.sinkA.getImageCPU()), first);
    EXPECT_EQ(bytesOf(g.sinkB.getImageCPU()), first);

    // The run after pulls from the input again.
    g.runTo(g.tee);
    // The pending emit has now been consumed: the replay lasted for one run, and the buffer went
    // back to its input.
    EXPECT_FALSE(g.source.isReady());
    g.runTo(g.sinkA);
    g.runTo(g.sinkB);
    EXPECT_EQ(bytesOf(g.sinkA.getImageCPU()), second);
    EXPECT_EQ(bytesOf(g.sinkB.getImageCPU()), second);
    g.controller.flushGraph();
}

TEST_F(BufferTeeTest, AnEmittedEmptyBufferNeverRuns) {
    const std::vector<uint8_t> rows = pixelRows(2);
    ImageCPUInput source;
    source.load8BitUnsignedImageData(rows.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
    CPU2GPU upload;
    BufferGPU buffer;
    Connect(*source.imageOutput(), *upload.imageInput(0));
    Connect(*upload.imageOutput(), *buffer.imageInput(0));
    LoomrunController controller;
    for (ImageFilter* f : std::initializer_list<ImageFilter*>{&source, &upload, &buffer}) controller.addNode(f);
    // The buffer is itself the sink, so nothing downstream can influence whether it runs.
    controller.setImageSink(buffer);
    controller.setContextGPU(*context_);
    controller.computeRegions(infiniteRegion());

    // There is nothing stored to replay, so the emit must not make the buffer ready, nor may it
    // fall back to the source, although that is ready too.
    buffer.emit();
    source.emit();
    EXPECT_FALSE(buffer.isReady());
    // The second run shows that the first did not clear this state.
    for (int run = 0; run < 2; ++run) {
        controller.process();
        EXPECT_FALSE(buffer.imageOutput()->hasData());
        EXPECT_FALSE(buffer.hasData());
        EXPECT_FALSE(buffer.isReady());
    }
    controller.flushGraph();
}

TEST_F(BufferTeeTest, CpuBufferReplaysToo) {
    const std::vector<uint8_t> first = pixelRows(0), second = pixelRows(3);
    ImageCPUInput source;
    BufferCPU buffer("Cache");
    ImageCPUOutput sink;
    EXPECT_EQ(buffer.name(), Qor::QorString("Cache"));
    EXPECT_EQ(buffer.getOutputTargetPlatform(), Qor::TARGET_PLATFORM_CPU);
    EXPECT_FALSE(buffer.willRunInHardware());
    Connect(*source.imageOutput(), *buffer.imageInput(0));
    Connect(*buffer.imageOutput(), *sink.imageInput(0));
    // Gets no graphics context, since all nodes of this graph work on the CPU.
    LoomrunController controller;
    for (ImageFilter* f : std::initializer_list<ImageFilter*>{&source, &buffer, &sink}) controller.addNode(f);
    controller.setImageSink(sink);
    controller.computeRegions(infiniteRegion());

    source.load8BitUnsignedImageData(first.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
    source.emit();
    controller.process();
    EXPECT_EQ(bytesOf(sink.getImageCPU()), first);
    source.load8BitUnsignedImageData(second.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
    source.emit();
    // Both are emitted, and the buffer wins: its stored image hides the new pixels for one run.
    buffer.emit();
    controller.process();
    EXPECT_EQ(bytesOf(sink.getImageCPU()), first);
    // Nothing is emitted again here; the source's emit from before the replay is still open, so
    // this run brings the second image.
    controller.process();
    EXPECT_EQ(bytesOf(sink.getImageCPU()), second);
    controller.flushGraph();
}

TEST_F(BufferTeeTest, DeformationSourceHoldsTheMapAsAnEdgeClampedTexture) {
    std::vector<float> samples(4 * 3 * 2);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // The first value encodes both coordinates and the second only x, so swapped axes or
            // channels show up: texel (2, 1) starts at index (1 * 4 + 2) * 2 = 12 and holds 12 and
            // -1.
            samples[(std::size_t(y) * 4 + x) * 2] = float(x) + 10.0f * float(y);
            samples[(std::size_t(y) * 4 + x) * 2 + 1] = -0.5f * float(x);
        }
    const DeformationMap map{4, 3, samples.data()};
    Qor::DeformationSource source("Deform", &map);
    EXPECT_EQ(source.name(), Qor::QorString("Deform"));
    EXPECT_EQ(source.size(), Qor::ExtentInPixelSpace(4, 3));
    EXPECT_EQ(source.width(), 4u);
    EXPECT_EQ(source.height(), 3u);
    EXPECT_EQ(source.generated({}), rect(0, 0, 4, 3));

    // Generated from the texture, whatever region was set.
    source.setGeneratedRegion(rect(5, 5, 1, 1));
    EXPECT_EQ(source.generated({}), rect(0, 0, 4, 3));

    EXPECT_FALSE(source.isReady());
    // The node is driven by hand, without a controller: emit makes it ready, and one process call
    // uses that up.
    source.emit();
    EXPECT_TRUE(source.isReady());
    source.process();
    EXPECT_FALSE(source.isReady());
    ASSERT_TRUE(source.imageOutput()->hasData());
    const auto* image = static_cast<const ImageGPU*>(source.imageOutput()->data());
    EXPECT_EQ(image->pixelFormat(), ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F);
    EXPECT_EQ(image->capacityExtent(), Qor::ExtentInPixelSpace(4, 3));

    std::vector<float> texels(4 * 3 * 2);
    GLint wrapS = 0, wrapT = 0, previous = 0;
    // The current binding is saved and restored below, so that reading the texture back does not
    // disturb GL state used elsewhere in this context.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, image->texture()->objectID());
    // Two floats for each texel, 24 in all, which is exactly the size of texels. The texture
    // stores 32-bit floats as well, so the samples can be compared for equality.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, GL_FLOAT, texels.data());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    EXPECT_EQ(texels, samples);
    EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
    source.flush();

    // A null map gives an empty texture; the emitted state stays as it was.
    source.setDeformationMap(nullptr);
    EXPECT_EQ(source.size(), Qor::ExtentInPixelSpace(0, 0));
    EXPECT_EQ(source.generated({}), rect(0, 0, 0, 0));
    // Still not ready after the earlier process call: setting a map does not emit the source.
    EXPECT_FALSE(source.isReady());
}
