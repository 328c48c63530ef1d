// The framework started as a host starts it (core, OpenGL layer, node graph core, image
// runtime, kernel compiler, image graph library), graphs made only through the registry's
// client ids run on llvmpipe and on the CPU, and the shut-down in reverse order gives every
// block of the framework allocator back.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <memory>
#include <vector>

#include "framework/kernforge/api/Library.h"
#include "framework/loomrun/LoomrunLibrary.h"
#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/loomrun/sources/ImageGPUOutput.h"
#include "framework/pixelhost/ImageAccessor.h"
#include "framework/pixelhost/Library.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/Controller.h"
#include "framework/tidewire/Library.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Library.h"
#include "outside/xoc/Xoc.h"

namespace {

using Qor::ImageFilter;
using Qor::ImageGPU;
using Qor::PositionExtentInPixelSpace;
using Qor::Tidewire::Node;
using Qor::Tidewire::NodeLibrarian;

// A world-space rectangle anchored at the origin, so region(24, 16) asks for exactly the area of
// an image placed at {0, 0} with 24 by 16 pixels of extent {1, 1}.
Qor::PositionExtentInWorldSpace region(float w, float h) {
    return Qor::PositionExtentInWorldSpace(Qor::PositionInWorldSpace(0, 0), Qor::ExtentInWorldSpace(w, h));
}

// Nodes by client id, deleted (unlinked first) with the graph.
struct Graph {
    // The controller lets go of the nodes first, then every node is unlinked before the first one
    // is deleted, so no deletion meets a node that still has a link to another. The controller
    // itself goes after this body, as a member.
    ~Graph() {
        controller.removeAllNodes();
        for (Node* n : nodes) n->disconnect();
        for (Node* n : nodes) Qor::deleteTagged(n);
    }
    // The graph keeps the created node and deletes it in its destructor; the caller only borrows
    // the pointer. A failed creation is reported with the client id, through EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    ImageFilter* make(const char* clientID, Qor::Tidewire::NodeTargetType target) {
        Node* node = NodeLibrarian::Instance().createNodeByClientID(Qor::QorString(clientID), target);
        EXPECT_NE(node, nullptr) << clientID;
        nodes.push_back(node);
        // Null also when the node is not an ImageFilter, so callers assert on the result before
        // they use it.
        return dynamic_cast<ImageFilter*>(node);
    }
    // Links the filters in order and makes the last the sink.
    void chain(std::vector<ImageFilter*> filters) {
        // The list must not be empty, because the last element is dereferenced as the sink.
        // Filters that `make` did not create may be in it; they are run but not deleted by the
        // graph.
        for (ImageFilter* f : filters) controller.addNode(f);
        // Writing i + 1 < size() avoids the unsigned wrap of size() - 1. Three filters give two
        // links, 0 to 1 and 1 to 2, each into image input 0 of the next one.
        for (size_t i = 0; i + 1 < filters.size(); ++i)
            Qor::Tidewire::Connect(*filters[i]->imageOutput(), *filters[i + 1]->imageInput(0));
        controller.setImageSink(*filters.back());
    }
    // Owned: whatever is in here is deleted with the graph, so a node on the stack must not be
    // added.
    std::vector<Node*> nodes;
    Qor::LoomrunController controller;
};

class HostStartUpTest : public ::testing::Test {};

}  // namespace

TEST_F(HostStartUpTest, GraphsOfClientIdsRunAndShutDownGivesEverythingBack) {
    { Qor::Tidewire::Controller first; }  // the process-wide task scheduler outlives the test
    // Counted before any library starts, so that the comparison at the end covers the start-up,
    // both kinds of graph and the shut-down.
    const size_t objects = Qor::Memory::liveBlocks(Qor::kMemoryTypeObject);
    const size_t pixels = Qor::Memory::liveBlocks(Qor::kMemoryTypePixel);
    {
        Qor::Core::Library::initialize();
        // The broker and the colour engine are in place before the image graph library starts,
        // since its initialisation binds the broker and fails without one.
        Nuk::install();
        Xoc::install();
        Qor::OGL::Library::initialize();
        // Held by pointer rather than as a local object, because the context has to go in the
        // middle of the shut-down and not at the end of the block.
        auto context = std::make_unique<Qor::OGL::Context>();
        context->makeCurrent();
        Qor::Tidewire::Library::initialize();
        Qor::Pixelhost::Library::initialize(context.get(), {});
        Qor::Kernforge::Library::initialize();
        // With true the start also checks the version and extensions of the OpenGL context, which
        // therefore has to exist already.
        Qor::Loomrun::Library::initialize(true);
        {
            // GPU: source -> fast bilateral -> sink, and source -> profile-codes colour filter -> sink.
            Graph gpu;
            // The cast to the concrete type is needed for the load functions below, which
            // ImageFilter does not offer.
            auto* source = dynamic_cast<Qor::ImageGPUInput*>(gpu.make("ImageGPUInput", Qor::Tidewire::eNodeTargetGPU));
            ImageFilter* bilateral = gpu.make("TLVO Fast Bilateral", Qor::Tidewire::eNodeTargetGPU);
            auto* sink = dynamic_cast<Qor::ImageGPUOutput*>(gpu.make("ImageGPUOutput", Qor::Tidewire::eNodeTargetGPU));
            ASSERT_TRUE(source && bilateral && sink);
            EXPECT_TRUE(bilateral->willRunInHardware());
            gpu.controller.setContextGPU(*context);
            gpu.chain({source, bilateral, sink});
            // 24 * 16 * 4 = 1536 floats, alpha included, so the fourth channel is expected to come
            // back as 0.5 as well.
            const std::vector<float> grey(24 * 16 * 4, 0.5f);
            source->load32BitFloatImageData(grey.data(), PositionExtentInPixelSpace({0, 0}, {24, 16}), {1, 1},
                                            Qor::PIXEL_FORMAT_RGBA, 0);
            // A run has a fixed order: the regions are computed from what the sink is asked for,
            // the source emits its image, and then the controller processes the graph.
            gpu.controller.computeRegions(region(24, 16));
            source->emit();
            gpu.controller.process();
            ASSERT_NE(sink->getImageGPU(), nullptr);
            // glGetTexImage writes the whole texture, so the buffer is sized by the capacity and
            // not by the 24 by 16 region; a buffer of the region's size would be overrun if the
            // texture were larger.
            std::vector<float> read(size_t(sink->getImageGPU()->capacityExtent().width) *
                                    size_t(sink->getImageGPU()->capacityExtent().height) * 4);
            glBindTexture(GL_TEXTURE_2D, sink->getImageGPU()->texture()->objectID());
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, read.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            // The tolerance is one 8-bit step. 0.5 has no exact 8-bit value: the neighbours
            // 127/255 and 128/255 are each about 0.002 away, which still passes.
            EXPECT_NEAR(read[0], 0.5f, 1.0f / 255.0f);  // a uniform image stays as it is
            EXPECT_NEAR(read[3], 0.5f, 1.0f / 255.0f);

            Graph colour;
            auto* colourSource =
                dynamic_cast<Qor::ImageGPUInput*>(colour.make("ImageGPUInput", Qor::Tidewire::eNodeTargetGPU));
            colour.controller.setContextGPU(*context);
            ImageFilter* codes = colour.make("XocProfileCodesGPU", Qor::Tidewire::eNodeTargetGPU);
            auto* colourSink =
                dynamic_cast<Qor::ImageGPUOutput*>(colour.make("ImageGPUOutput", Qor::Tidewire::eNodeTargetGPU));
            ASSERT_TRUE(colourSource && codes && colourSink);
            // Only the destination is set here; the expected values below are those of an
            // sRGB-encoded input turned into linear light.
            dynamic_cast<Qor::Tidewire::Parameter<Xoc_ProfileCode>*>(codes->parameter(Qor::QorString("dstProfile")))
                ->setValue(kXocProfileLinearSRGB);
            colour.chain({colourSource, codes, colourSink});
            std::vector<uint8_t> ramp;
            // One row of 256 opaque greys in which column x holds the value x, so a column number
            // is also the 8-bit input value.
            for (int x = 0; x < 256; ++x) ramp.insert(ramp.end(), {uint8_t(x), uint8_t(x), uint8_t(x), 255});
            colourSource->load8BitUnsignedImageData(ramp.data(), PositionExtentInPixelSpace({0, 0}, {256, 1}), {1, 1},
                                                    Qor::PIXEL_FORMAT_RGBA, 0);
            colour.controller.computeRegions(region(256, 1));
            colourSource->emit();
            colour.controller.process();
            ASSERT_NE(colourSink->getImageGPU(), nullptr);
            std::vector<float> out(size_t(colourSink->getImageGPU()->capacityExtent().width) *
                                   size_t(colourSink->getImageGPU()->capacityExtent().height) * 4);
            glBindTexture(GL_TEXTURE_2D, colourSink->getImageGPU()->texture()->objectID());
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            // Steps of 15 give 18 samples, from 0 to 255 with both ends included.
            for (int x = 0; x < 256; x += 15) {
                const double v = x / 255.0;
                // The sRGB decoding curve. The straight part ends at 0.04045, about 10.3 of 255,
                // so among the samples only x = 0 takes it and 15 already uses the power.
                const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
                // The red channel of column x in the first row. For x = 120, v is 0.4706 and the
                // linear value about 0.188, which rounds to 48/255; one 8-bit step either way is
                // accepted, with a little room for float error.
                EXPECT_NEAR(out[size_t(x) * 4], std::round(linear * 255.0) / 255.0, 1.01 / 255.0) << x;
            }
        }
        {
            // CPU: source -> Lab -> RGB -> simple bilateral -> sink.
            Graph cpu;
            auto* source = dynamic_cast<Qor::ImageCPUInput*>(cpu.make("ImageCPUInput", Qor::Tidewire::eNodeTargetCPU));
            ImageFilter* toLab = cpu.make("TLVO Qor RGB2LAB", Qor::Tidewire::eNodeTargetCPU);
            ImageFilter* toRgb = cpu.make("TLVO Qor LAB2RGB", Qor::Tidewire::eNodeTargetCPU);
            ImageFilter* bilateral = cpu.make("TLVO Simple Bilateral CPU", Qor::Tidewire::eNodeTargetCPU);
            ASSERT_TRUE(source && toLab && toRgb && bilateral);
            dynamic_cast<Qor::Tidewire::Parameter<bool>*>(bilateral->parameter(Qor::QorString("colorize")))->setValue(true);
            // It is a local object and so never enters `nodes`; the graph would otherwise try to
            // delete it.
            Qor::ImageCPUOutput sink;  // the CPU sink is made by the host, not by the registry
            cpu.chain({source, toLab, toRgb, bilateral, &sink});
            Qor::ImageCPU image(Qor::ImageCPU::PIXEL_FORMAT_RGBA32F, PositionExtentInPixelSpace({0, 0}, {12, 8}), {1, 1});
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 12; ++x) {
                    // Rows are as far apart as the capacity is wide, which need not be 12. With a
                    // capacity of 12, pixel (5, 4) would start at float (4 * 12 + 5) * 4 = 212.
                    float* p = reinterpret_cast<float*>(image.pixels()) + (size_t(y) * size_t(image.capacityExtent().width) + size_t(x)) * 4;
                    p[0] = 0.6f;
                    p[1] = 0.3f;
                    p[2] = 0.2f;
                    p[3] = 1.0f;
                }
            // The image lives on the stack, so the source must not take it over, and it has to
            // stay alive until the run is done.
            source->setImageCPUWithNoOwnership(&image);
            cpu.controller.computeRegions(region(12, 8));
            source->emit();
            cpu.controller.process();
            ASSERT_NE(sink.getImageCPU(), nullptr);
            const Qor::float4 p = Qor::ImageCPUReadAccessor(*sink.getImageCPU()).getRGBAFloat4PixelAt(5, 4);
            // The three channels differ, so a swapped channel would show as well as a conversion
            // that does not return to its start. Alpha is held to a much tighter bound than the
            // colours that went through Lab and back.
            EXPECT_NEAR(p.x, 0.6f, 1e-3f);
            EXPECT_NEAR(p.y, 0.3f, 1e-3f);
            EXPECT_NEAR(p.z, 0.2f, 1e-3f);
            EXPECT_NEAR(p.w, 1.0f, 1e-6f);
            // Called while `sink` and `image` still exist: both are declared after `cpu` and are
            // therefore destroyed before it.
            cpu.controller.flushGraph();
        }
        // The graphs are gone by now, each with its own block, so no node outlives the library
        // that registered its type.
        Qor::Loomrun::Library::terminate();
        Qor::Kernforge::Library::terminate();
        Qor::Pixelhost::Library::terminate();
        Qor::Tidewire::Library::terminate();
        // The image runtime was handed the raw pointer to this context, so the context goes only
        // after that runtime has ended, and before the OpenGL layer it belongs to.
        context.reset();
        Qor::OGL::Library::terminate();
        Xoc::uninstall();
        Nuk::uninstall();
        Qor::Core::Library::terminate();
    }
    // Compared with the starting counts and not with zero, because the task scheduler and anything
    // else made earlier may still hold blocks.
    EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypeObject), objects);
    EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypePixel), pixels);
    EXPECT_EQ(Xoc::liveTransforms(), 0u);
}
