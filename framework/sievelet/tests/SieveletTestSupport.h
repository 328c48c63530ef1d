// The framework started on a real llvmpipe context around every test of the ready-made filter
// library (core, OpenGL layer, data-flow library, image runtime, broker stand-in, kernel
// compiler), kernels compiled from text in the tests, small graphs on the GPU and read-back of
// their results as floats.
#pragma once

#include <gtest/gtest.h>
#include <epoxy/gl.h>

#include <limits>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/api/Library.h"
#include "framework/loomrun/LoomrunLibrary.h"
#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/GPU2CPU.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/Library.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/Library.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "framework/sievelet/SieveletLibrary.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include <functional>
#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_core/ValueTypes.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Library.h"
#include "outside/qor_ogl/Texture.h"
#include "framework/pixelhost/ImageGPU.h"

namespace sievelet_test {

inline Qor::PositionExtentInWorldSpace rect(float x, float y, float w, float h) {
    return Qor::PositionExtentInWorldSpace(Qor::PositionInWorldSpace(x, y), Qor::ExtentInWorldSpace(w, h));
}

// The text of the framework exception `f` throws (empty when it throws none).
template <typename F>
std::string thrownText(F&& f) {
    try {
        f();
    } catch (const Qor::LocatedException& e) {
        return e.text();
    } catch (const Qor::ExceptionBase& e) {
        return e.what();
    }
    return std::string();
}

class SieveletGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        Qor::Core::Library::initialize();
        Qor::OGL::Library::initialize();
        context_ = std::make_unique<Qor::OGL::Context>();
        context_->makeCurrent();
        Qor::Tidewire::Library::initialize();
        Qor::Pixelhost::Library::initialize(context_.get(), {});
        Nuk::install();
        Qor::Kernforge::Library::initialize();
    }
    void TearDown() override {
        context_->makeCurrent();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        Qor::Kernforge::Library::terminate();
        Qor::Pixelhost::Library::terminate();
        Qor::Tidewire::Library::terminate();
        context_.reset();
        Qor::OGL::Library::terminate();
        Qor::Core::Library::terminate();
    }

    // The kernels of a text, each required to be valid.
    static std::vector<std::shared_ptr<Qor::Kernforge::Kernel>> compile(const std::string& text) {
        Qor::Kernforge::KernelFrontEndCompiler compiler(text, nullptr, {});
        std::vector<std::shared_ptr<Qor::Kernforge::Kernel>> kernels = compiler.kernels();
        for (const auto& k : kernels) {
            std::ostringstream diagnostics;
            for (const auto& d : k->errorsAndWarnings()) diagnostics << d << "\n";
            EXPECT_TRUE(k->isValid()) << diagnostics.str();
        }
        return kernels;
    }
    static std::shared_ptr<Qor::Kernforge::Kernel> kernel(const std::string& text) {
        auto kernels = compile(text);
        EXPECT_EQ(kernels.size(), 1u);
        return kernels.empty() ? nullptr : kernels.front();
    }

    std::unique_ptr<Qor::OGL::Context> context_;
};

// SieveletGlTest with the image graph library and this library started as a host starts them
// (the embedded kernels compiled and registered); shut down in reverse order.
class SieveletStartedTest : public SieveletGlTest {
protected:
    void SetUp() override {
        SieveletGlTest::SetUp();
        Qor::Loomrun::Library::initialize(false);
        Qor::Sievelet::Library::initialize();
    }
    void TearDown() override {
        Qor::Sievelet::Library::terminate();
        if (Qor::Loomrun::Library::isInitialized()) Qor::Loomrun::Library::terminate();
        SieveletGlTest::TearDown();
    }
};

// "<languageVersion : 1.0;>", kernel `name` with the required metadata, the body.
inline std::string kernelText(const std::string& name, const std::string& body) {
    return "<languageVersion : 1.0;>\nkernel " + name +
           "\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n" + body + "\n}\n";
}

// An RGBA float image of w x h at (x, y) given row by row, loaded into a GPU source as 32-bit
// float texture (the source keeps the loaded format when its hint is unspecified).
inline void loadFloatImage(Qor::ImageGPUInput& source, const std::vector<float>& rgba, int x, int y, int w, int h) {
    source.outputPrecisionHintParameter()->setValue(Qor::ImageFilter::OUTPUT_PRECISION_UNSPECIFIED);
    source.load32BitFloatImageData(rgba.data(), Qor::PositionExtentInPixelSpace({x, y}, {w, h}), {1, 1},
                                   Qor::PIXEL_FORMAT_RGBA, 0);
}

// Whether pixel (x, y) (absolute) lies in the image's extent.
inline bool covers(const Qor::ImageCPU& image, int x, int y) {
    return x >= image.position().x && y >= image.position().y && x - image.position().x < image.extent().width &&
           y - image.position().y < image.extent().height;
}

// Channel c of pixel (x, y) (absolute) of an 8-bit, half-float or float CPU image as a float.
// Read-backs of half-float GPU results keep RGB16F or RGBA16F, whose channels the image
// runtime does not count (it makes no such CPU images itself). A pixel outside the image (a
// result smaller than asked for, or empty) is a failure and reads as NaN, never memory past it.
inline float channel(const Qor::ImageCPU& image, int x, int y, int c) {
    if (!covers(image, x, y)) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") outside the image at (" << image.position().x << ", "
                      << image.position().y << ") of " << image.extent().width << " x " << image.extent().height;
        return std::numeric_limits<float>::quiet_NaN();
    }
    const auto format = image.pixelFormat();
    const uint64_t n = format == Qor::ImageCPU::PIXEL_FORMAT_RGB16F    ? 3
                       : format == Qor::ImageCPU::PIXEL_FORMAT_RGBA16F ? 4
                                                                        : Qor::nChannels(format);
    const uint64_t bits = Qor::channelSizeBits(format);
    const uint8_t* row = image.pixels() + uint64_t(y - image.position().y) * image.rowStride();
    const uint64_t i = uint64_t(x - image.position().x) * n + uint64_t(c);
    if (bits == 8) return float(row[i]) / 255.0f;
    if (bits == 16 && Qor::isFloat(image.pixelFormat()))
        return float(Qor::half::fromBits(reinterpret_cast<const uint16_t*>(row)[i]));
    if (bits == 32) return reinterpret_cast<const float*>(row)[i];
    ADD_FAILURE() << "unexpected format " << image.pixelFormat();
    return 0.0f;
}

// The texels of a GPU image as RGBA floats, its capacity wide (pixel (x, y) of the image at
// ((y - y0) * capacity width + (x - x0)) * 4).
struct Texels {
    std::vector<float> rgba;
    int width = 0, x0 = 0, y0 = 0;
    float at(int x, int y, int c) const { return rgba[(std::size_t((y - y0) * width + (x - x0))) * 4 + std::size_t(c)]; }
};
inline Texels readTexels(const Qor::ImageGPU& image) {
    Texels t;
    const Qor::ExtentInPixelSpace capacity = image.capacityExtent();
    t.width = capacity.width;
    t.x0 = image.position().x;
    t.y0 = image.position().y;
    t.rgba.assign(std::size_t(capacity.width) * std::size_t(capacity.height) * 4, -1.0f);
    Qor::OGL::TextureUnit::Unit(0).bind(*image.texture());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, t.rgba.data());
    Qor::OGL::TextureUnit::Unit(0).bind2DDefault();
    return t;
}

// Registers a kernel as a node type under `clientId` (the kernel library's registration of the
// kernels the nodes under test create by client id): a GlintworkFilterGPU for the GPU target,
// `cpu`'s node (when given) for the CPU target, else nothing.
class KernelNodeFactory : public Qor::Tidewire::NodeFactory {
public:
    KernelNodeFactory(std::shared_ptr<Qor::Kernforge::Kernel> kernel, std::function<Qor::Tidewire::Node*()> cpu)
        : kernel_(std::move(kernel)), cpu_(std::move(cpu)) {}
    Qor::Tidewire::Node* create(Qor::Tidewire::NodeTargetType target) override {
        if (target == Qor::Tidewire::eNodeTargetGPU) return QOR_NEW Qor::GlintworkFilterGPU(kernel_);
        return cpu_ ? cpu_() : nullptr;
    }

private:
    std::shared_ptr<Qor::Kernforge::Kernel> kernel_;
    std::function<Qor::Tidewire::Node*()> cpu_;
};
inline void registerKernelNode(const std::string& clientId, std::shared_ptr<Qor::Kernforge::Kernel> kernel,
                               std::function<Qor::Tidewire::Node*()> cpu = {}) {
    const Qor::QorString id(clientId.c_str());
    Qor::Tidewire::NodeLibrarian::Instance().add(
        QOR_NEW KernelNodeFactory(std::move(kernel), std::move(cpu)),
        QOR_NEW Qor::Tidewire::NodeMetaData(id, Qor::QorString("test"), Qor::QorString("test"), 1, Qor::QorString(""), id));
}

// Reads a GPU node's result back through GPU2CPU into a CPU sink as 32-bit floats.
struct ReadBack {
    explicit ReadBack(Qor::ImageFilter& producer) {
        toCpu.outputPrecisionHintParameter()->setValue(Qor::ImageFilter::OUTPUT_PRECISION_32F);
        sink.outputPrecisionHintParameter()->setValue(Qor::ImageFilter::OUTPUT_PRECISION_32F);
        Qor::Tidewire::Connect(*producer.imageOutput(), *toCpu.imageInput(0));
        Qor::Tidewire::Connect(*toCpu.imageOutput(), *sink.imageInput(0));
    }
    Qor::GPU2CPU toCpu;
    Qor::ImageCPUOutput sink;
};

// Runs the graph of `nodes` (the sink last) for `roi` on the test's context.
inline void runGraph(Qor::LoomrunController& controller, std::initializer_list<Qor::ImageFilter*> nodes,
                     const Qor::OGL::Context& context, const Qor::PositionExtentInWorldSpace& roi) {
    // The context first: a compound filter hands it to its inner controller when it is added.
    controller.setContextGPU(context);
    for (Qor::ImageFilter* f : nodes) controller.addNode(f);
    controller.setImageSink(**(nodes.end() - 1));
    controller.computeRegions(roi);
    for (Qor::ImageFilter* f : nodes)
        if (f->canEmit()) f->emit();
    controller.process();
}

}  // namespace sievelet_test
