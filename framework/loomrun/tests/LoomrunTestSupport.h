// Fixtures and small test nodes of the image-graph library's tests: the framework libraries
// initialised around every test (CPU-only, or on a real llvmpipe context), the allocator's live
// counts checked at the end, and filters whose regions, pixels and runs a test can predict with
// a plain loop.
#pragma once

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/graph/Visitor.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageAccessor.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/pixelhost/Library.h"
#include "framework/tidewire/Controller.h"
#include "framework/tidewire/Library.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Framebuffer.h"
#include "outside/qor_ogl/Library.h"
#include "outside/qor_ogl/Program.h"
#include "outside/qor_ogl/Texture.h"

namespace loomrun_test {

using Qor::ImageCPU;
using Qor::ImageFilter;
using Qor::ImageGPU;
using Qor::PositionExtentInWorldSpace;
using Qor::PositionInWorldSpace;
using Qor::ExtentInWorldSpace;

inline PositionExtentInWorldSpace rect(float x, float y, float w, float h) {
    return PositionExtentInWorldSpace(PositionInWorldSpace(x, y), ExtentInWorldSpace(w, h));
}
inline PositionExtentInWorldSpace infiniteRegion() {
    return PositionExtentInWorldSpace(ExtentInWorldSpace(Qor::InfiniteExtent()));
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

// The framework core, the OpenGL layer's flag, the data-flow library and the image runtime in
// CPU-only mode around every test; every block of the framework allocator is given back.
class LoomrunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process-wide task scheduler lives as long as the process; make it before counting.
        { Qor::Tidewire::Controller first; }
        objects_ = Qor::Memory::liveBlocks(Qor::kMemoryTypeObject);
        pixels_ = Qor::Memory::liveBlocks(Qor::kMemoryTypePixel);
        grainSize_ = Qor::Tidewire::Controller::getMinimumGrainSize();
        Qor::Core::Library::initialize();
        Qor::OGL::Library::initialize();
        Qor::Tidewire::Library::initialize();
        startImageRuntime();
    }
    void TearDown() override {
        Qor::Pixelhost::Library::terminate();
        Qor::Tidewire::Library::terminate();
        Qor::OGL::Library::terminate();
        Qor::Core::Library::terminate();
        Qor::Tidewire::Controller::setMinimumGrainSize(grainSize_);
        EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypeObject), objects_) << "object memory leaked";
        EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypePixel), pixels_) << "pixel memory leaked";
    }
    virtual void startImageRuntime() {
        Qor::Pixelhost::Library::initialize(static_cast<const Qor::OGL::Context*>(nullptr), {});
    }

private:
    std::size_t objects_ = 0, pixels_ = 0;
    uint64_t grainSize_ = 1;
};

// The same on a real llvmpipe context, current on the test's thread.
class LoomrunGlTest : public LoomrunTest {
protected:
    void TearDown() override {
        context_->makeCurrent();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        LoomrunTest::TearDown();
        context_.reset();
    }
    void startImageRuntime() override {
        context_ = std::make_unique<Qor::OGL::Context>();
        context_->makeCurrent();
        Qor::Pixelhost::Library::initialize(context_.get(), {});
    }

    std::unique_ptr<Qor::OGL::Context> context_;
};

// --- nodes for the region passes -----------------------------------------------------------------

// A filter with `inputs` CPU image inputs ("in0", "in1", ...) and, unless told otherwise, an
// image output "OutputImage". It generates `generatedRegion` and reads `margin` around each
// output point (needed and changed grow the region by it).
class RegionFilter : public ImageFilter {
public:
    explicit RegionFilter(const char* name, int inputs = 0, bool withOutput = true)
        : ImageFilter(name), out(Qor::QorString("OutputImage"), this) {
        for (int i = 0; i < inputs; ++i) {
            ins.push_back(std::make_unique<Qor::Tidewire::ConstInput<ImageCPU>>(
                Qor::QorString(("in" + std::to_string(i)).c_str()), this));
            addImageInput(ins.back().get());
        }
        if (withOutput) setImageOutput(&out);
    }

    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string,
                                      const InputDODMap&) const override {
        return grown(region);
    }
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string,
                                       const InputDODMap&) const override {
        return grown(region);
    }

    Qor::Tidewire::ConstInput<ImageCPU>& in(int i) { return *ins[std::size_t(i)]; }

    using ImageFilter::getNumChannelsOutput;
    using ImageFilter::outputPrecisionHint;
    using ImageFilter::spPixelExtentSet;
    void setOutputChannels(uint64_t channels) { nOutputChannels_ = channels; }
    uint64_t sourceChannels() const { return nSourceChannels_; }
    void setPlatforms(Qor::TargetPlatform in, Qor::TargetPlatform outPlatform) {
        eInputTargetPlatform_ = in;
        eOutputTargetPlatform_ = outPlatform;
    }
    const std::shared_ptr<ImageCPU>& result() const { return resultCPU_; }
    const Qor::PositionExtentInPixelSpace& outputPixelRegion() const { return outputPixelRegion_; }

    float margin = 0.0f;
    int runs = 0;
    Qor::Tidewire::ConstOutput<ImageCPU> out;
    std::vector<std::unique_ptr<Qor::Tidewire::ConstInput<ImageCPU>>> ins;

protected:
    // Only gathers what its inputs receive.
    void internalProcess() override { ++runs; }

private:
    PositionExtentInWorldSpace grown(PositionExtentInWorldSpace region) const {
        if (margin != 0.0f && !region.isEmpty()) region.outset(Qor::float2(margin, margin));
        return region;
    }
};

// Records the order of the visits of a search by node name.
class RecordingVisitor : public Qor::Visitor {
public:
    void preVisitImageNode(ImageFilter* f) override { pre.push_back(f != nullptr ? f->name().c_str() : "?"); }
    void postVisitImageNode(ImageFilter* f) override { post.push_back(f != nullptr ? f->name().c_str() : "?"); }
    std::vector<std::string> pre, post;
};

// --- CPU filters that compute pixels -------------------------------------------------------------

// Pixel (x, y) of the test images: four floats a plain loop in a test computes too.
inline Qor::float4 gradientAt(int x, int y) {
    return Qor::float4(float(x) / 16.0f, float(y) / 16.0f, float(x + y) / 32.0f, 1.0f);
}

// Writes one pixel of an RGBA32F image (SIMD layout or not) at absolute pixel coordinates.
inline void storePixel(ImageCPU& image, int x, int y, const Qor::float4& v) {
    float* p = reinterpret_cast<float*>(image.pixels()) +
               (uint64_t(y - image.position().y) * uint64_t(image.capacityExtent().width) + uint64_t(x - image.position().x)) * 4;
    for (int c = 0; c < 4; ++c) p[c] = v[c];
}
inline Qor::float4 loadPixel(const ImageCPU& image, int x, int y) {
    return Qor::ImageCPUReadAccessor(image).getRGBAFloat4PixelAt(x, y);
}

// Common part of the CPU test filters: CPU platforms, four channels, 32-bit float output, and a
// record of every slice and of the images of each run.
class CpuTestFilter : public ImageFilter {
public:
    explicit CpuTestFilter(const char* name) : ImageFilter(name, OUTPUT_PRECISION_32F), out(Qor::QorString("OutputImage"), this) {
        eInputTargetPlatform_ = Qor::TARGET_PLATFORM_CPU;
        eOutputTargetPlatform_ = Qor::TARGET_PLATFORM_CPU;
        nOutputChannels_ = 4;
        setImageOutput(&out);
    }

    void prepareForRender() override {
        ImageFilter::prepareForRender();
        if (resultCPU_ != nullptr) resultImages.push_back(resultCPU_.get());
    }
    std::vector<std::pair<uint64_t, uint64_t>> slices() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return slices_;
    }
    int runs() const { return runs_.load(); }

    Qor::Tidewire::ConstOutput<ImageCPU> out;
    std::vector<const ImageCPU*> resultImages;

protected:
    void internalProcess() override {
        ++runs_;
        ImageFilter::internalProcess();
    }
    void recordSlice(uint64_t begin, uint64_t end) {
        std::lock_guard<std::mutex> lock(mutex_);
        slices_.emplace_back(begin, end);
    }
    // The rows [begin, end) of the compute region, each as (absolute y, first x, last x + 1).
    template <typename F>
    void forEachPixel(uint64_t begin, uint64_t end, F&& f) {
        const Qor::PositionExtentInPixelSpace& r = outputPixelRegion_;
        for (uint64_t row = begin; row < end; ++row)
            for (int x = r.position.x; x < r.position.x + r.extent.width; ++x) f(x, r.position.y + int(row));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<uint64_t, uint64_t>> slices_;
    std::atomic<int> runs_{0};
};

// A source whose output holds gradientAt over the region it generates.
class GradientSource : public CpuTestFilter {
public:
    explicit GradientSource(const PositionExtentInWorldSpace& region, const char* name = "GradientSource")
        : CpuTestFilter(name) {
        setGeneratedRegion(region);
    }
    void processSlice(uint64_t begin, uint64_t end) override {
        recordSlice(begin, end);
        forEachPixel(begin, end, [&](int x, int y) { storePixel(*resultCPU_, x, y, gradientAt(x, y)); });
    }
};

// Per pixel: output = input * scale + offset (each channel), read at the same pixel.
class AffineFilter : public CpuTestFilter {
public:
    explicit AffineFilter(const char* name = "AffineFilter", float scale = 2.0f, float offset = 0.5f)
        : CpuTestFilter(name), in(Qor::QorString("InputImage"), this), scale_(scale), offset_(offset) {
        addImageInput(&in);
    }
    void processSlice(uint64_t begin, uint64_t end) override {
        recordSlice(begin, end);
        const ImageCPU& source = in.dataReference();
        if (begin == 0) inputImages.push_back(&source);
        forEachPixel(begin, end, [&](int x, int y) {
            storePixel(*resultCPU_, x, y, apply(loadPixel(source, x, y)));
        });
    }
    Qor::float4 apply(Qor::float4 v) const {
        for (int c = 0; c < 4; ++c) v[c] = v[c] * scale_ + offset_;
        return v;
    }

    Qor::Tidewire::ConstInput<ImageCPU> in;
    std::vector<const ImageCPU*> inputImages;

private:
    float scale_, offset_;
};

// A node that runs only when a test lets it: its run waits until `release` is called.
class HeldNode : public ImageFilter {
public:
    HeldNode() : ImageFilter("HeldNode") {}
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
    }
    int runs() const { return runs_.load(); }
    // The OpenGL context current on the thread that ran the node.
    EGLContext runContext = EGL_NO_CONTEXT;

protected:
    void internalProcess() override {
        runContext = eglGetCurrentContext();
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return released_; });
        ++runs_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::atomic<int> runs_{0};
};

// --- GPU filters ----------------------------------------------------------------------------------

// Uploads its CPU input (RGBA32F) into a new GPU image of the same rectangle.
class UploadNode : public ImageFilter {
public:
    UploadNode() : ImageFilter("UploadNode"), in(Qor::QorString("InputImage"), this), out(Qor::QorString("OutputImage"), this) {
        eInputTargetPlatform_ = Qor::TARGET_PLATFORM_CPU;
        eOutputTargetPlatform_ = Qor::TARGET_PLATFORM_GPU;
        addImageInput(&in);
        setImageOutput(&out);
    }
    bool willRunInHardware() override { return true; }

    Qor::Tidewire::ConstInput<ImageCPU> in;
    Qor::Tidewire::ConstOutput<ImageGPU> out;

protected:
    void internalProcess() override {
        const ImageCPU& source = in.dataReference();
        auto* image = QOR_NEW ImageGPU(source.positionExtent(), ImageGPU::PIXEL_FORMAT_RGBA32F, source.pixelExtent(), true);
        out.setData(image);
        image->copyImageData(source.pixels(), source.positionExtent(), source.pixelExtent(), GL_RGBA, GL_FLOAT,
                             uint32_t(source.capacityExtent().width));
    }
};

// Draws 1 - colour (alpha kept) of its GPU input into a new GPU image through the controller's
// framebuffer object.
class InvertGpuFilter : public ImageFilter {
public:
    InvertGpuFilter()
        : ImageFilter("InvertGpuFilter"), in(Qor::QorString("InputImage"), this), out(Qor::QorString("OutputImage"), this) {
        eInputTargetPlatform_ = Qor::TARGET_PLATFORM_GPU;
        eOutputTargetPlatform_ = Qor::TARGET_PLATFORM_GPU;
        addImageInput(&in);
        setImageOutput(&out);
    }
    bool willRunInHardware() override { return true; }

    Qor::Tidewire::ConstInput<ImageGPU> in;
    Qor::Tidewire::ConstOutput<ImageGPU> out;

protected:
    void internalProcess() override {
        ImageGPU& source = in.dataReference();
        auto* image = QOR_NEW ImageGPU(source.positionExtent(), ImageGPU::PIXEL_FORMAT_RGBA32F, source.pixelExtent(), true);
        out.setData(image);
        Qor::OGL::Framebuffer* framebuffer = loomrunController()->framebuffer();
        QOR_ENFORCE_NOT_NULL(framebuffer);
        framebuffer->bind();
        framebuffer->attach(*image->texture());
        QOR_ASSERT(framebuffer->statusOkay());
        glViewport(0, 0, image->extent().width, image->extent().height);

        const char* vertex = "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = gl_Vertex; }";
        const char* fragment =
            "uniform sampler2D src;\n"
            "void main() { vec4 c = texture2D(src, gl_TexCoord[0].xy); gl_FragColor = vec4(1.0 - c.rgb, c.a); }";
        Qor::OGL::Program program;
        program.loadVertexShader(1, &vertex, nullptr);
        program.loadFragmentShader(1, &fragment, nullptr);
        program.link(true);
        program.setUniformSampler2D("src", 0);
        source.bind(0);
        program.enable();
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-1, -1);
        glTexCoord2f(1, 0);
        glVertex2f(1, -1);
        glTexCoord2f(1, 1);
        glVertex2f(1, 1);
        glTexCoord2f(0, 1);
        glVertex2f(-1, 1);
        glEnd();
        program.disable();
        source.bindDefault();
        framebuffer->detach();
        framebuffer->unbind();
    }
};

// The pixels of a GPU image's texture, read back as RGBA floats row by row.
inline std::vector<float> readBack(const ImageGPU& image) {
    std::vector<float> pixels(std::size_t(image.capacityExtent().width) * image.capacityExtent().height * 4);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, image.texture()->objectID());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    return pixels;
}

}  // namespace loomrun_test
