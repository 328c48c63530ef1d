/*
 * Runs one kernel case on the GPU and on the CPU and compares both results, pixel by pixel, with a
 * reference computed in plain C++. TestImage supplies the inputs and the samplers that references
 * are written with. check() calls runKernel() once per target; that builds a graph of sources,
 * kernel node and sink around a library node or a freshly compiled variant, and reads the sink
 * back as row-major pixels. A failed run is reported where it happens and yields an empty vector,
 * which check() detects by its size.
 */
#include "framework/sievelet/tests/KernelCheckHarness.h"

#include <cmath>
#include <memory>
#include <sstream>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include "framework/tidewire/NodeLibrarian.h"

namespace sievelet_test {

using Qor::ImageFilter;
using Qor::QorString;

TestImage::TestImage(int w, int h, Pixel fill) : width(w), height(h), pixels(std::size_t(w * h), fill) {}

// Calls f row by row, so a stateful f sees (0, 0), (1, 0) and so on.
TestImage TestImage::generate(int w, int h, const std::function<Pixel(int, int)>& f) {
    TestImage image(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) image.at(i, j) = f(i, j);
    return image;
}

// Outside the image the result is transparent black, with no clamping to the edge; nearest() and
// linear() both inherit this zero border.
Pixel TestImage::texel(int i, int j) const {
    if (i < 0 || j < 0 || i >= width || j >= height) return {0, 0, 0, 0};
    return pixels[std::size_t(j * width + i)];
}

// The floor matters for negative positions: -0.5 becomes texel -1 and so the border, where a bare
// int cast would give texel 0.
Pixel TestImage::nearest(float x, float y) const { return texel(int(std::floor(x)), int(std::floor(y))); }

// Texel centres lie at half positions, hence the shift by 0.5. At x = 2.25, fx is 1.75, so i = 1
// and u = 0.75: a quarter of texel 1 plus three quarters of texel 2. At x = 0.5, u is 0 and texel
// 0 comes back unblended. Within half a texel of an edge the result fades towards the zero border.
Pixel TestImage::linear(float x, float y) const {
    const float fx = x - 0.5f, fy = y - 0.5f;
    const int i = int(std::floor(fx)), j = int(std::floor(fy));
    const float u = fx - float(i), v = fy - float(j);
    const Pixel a = texel(i, j), b = texel(i + 1, j), c = texel(i, j + 1), d = texel(i + 1, j + 1);
    Pixel r;
    for (std::size_t k = 0; k < 4; ++k)
        r[k] = (a[k] * (1 - u) + b[k] * u) * (1 - v) + (c[k] * (1 - u) + d[k] * u) * v;
    return r;
}

TestImage patternImage(int w, int h, int seed) {
    return TestImage::generate(w, h, [seed](int i, int j) {
        const int n = j * 97 + i * 13 + seed * 31;
        Pixel p{float((n * 37) % 101) / 100.0f, float((n * 53 + 7) % 101) / 100.0f,
                float((n * 71 + 13) % 101) / 100.0f, float((n * 29 + 3) % 11) / 10.0f};
        // Puts fully opaque pixels at regular places. With seed 0, pixel (0, 0) has n = 0 and
        // starts as (0, 0.07, 0.13, 0.3); this line then raises its alpha to 1.
        if ((i + 2 * j + seed) % 7 == 0) p[3] = 1.0f;
        return p;
    });
}

namespace {

using NodePtr = std::unique_ptr<ImageFilter, Qor::QorDeleter>;

std::vector<float> rgba(const TestImage& image) {
    std::vector<float> v;
    v.reserve(image.pixels.size() * 4);
    for (const Pixel& p : image.pixels) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The row's variant: its text compiled with its definitions, in a kernel node of the target;
// null after a failure (reported).
ImageFilter* variantNode(const KernelCase& row, bool gpu) {
    Qor::Kernforge::KernelFrontEndCompiler compiler(row.text, nullptr, row.definitions);
    // Exactly one kernel is required, since the case has no way to say which of several it means.
    if (compiler.kernels().size() != 1) {
        ADD_FAILURE() << "the text holds " << compiler.kernels().size() << " kernels";
        return nullptr;
    }
    const auto kernel = compiler.kernels().front();
    if (!kernel->isValid()) {
        std::string diagnostics;
        for (const auto& d : kernel->errorsAndWarnings()) diagnostics += std::to_string(d.line) + ": " + d.text + "\n";
        ADD_FAILURE() << "the variant does not compile:\n" << diagnostics;
        return nullptr;
    }
    // The caller takes ownership of the node; runKernel() puts it in a NodePtr.
    if (gpu) return QOR_NEW Qor::GlintworkFilterGPU(kernel);
    return QOR_NEW Qor::GlintworkFilterCPU(kernel, Qor::GlintworkFilterCPU::BACKEND_VDX);
}

// Without an explicit size the output takes that of the first input in iteration order, so a case
// with no inputs must set both width and height.
int outWidth(const KernelCase& row) { return row.width > 0 ? row.width : row.inputs.begin()->second.width; }
int outHeight(const KernelCase& row) { return row.height > 0 ? row.height : row.inputs.begin()->second.height; }

}  // namespace

std::vector<Pixel> KernelCheckTest::runKernel(const KernelCase& row, bool gpu) {
    std::vector<Pixel> result;
    const auto target = gpu ? Qor::Tidewire::eNodeTargetGPU : Qor::Tidewire::eNodeTargetCPU;
    Qor::Tidewire::Node* created =
        row.text != nullptr ? variantNode(row, gpu)
                            : Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(QorString(row.clientID.c_str()), target);
    // A null from variantNode() also ends up here, so a compile failure is reported twice: once
    // with its diagnostics, once with the client id.
    auto* filter = dynamic_cast<ImageFilter*>(created);
    if (filter == nullptr) {
        ADD_FAILURE() << "no node for client id \"" << row.clientID << "\"";
        // A node that is not an ImageFilter has no NodePtr yet and must be released by hand.
        if (created != nullptr) Qor::QorDeleter{}(created);
        return result;
    }
    NodePtr node(filter);
    // The GPU kernel node renders with the half-float hint; the CPU node writes 32-bit floats.
    node->outputPrecisionHintParameter()->setValue(gpu ? ImageFilter::OUTPUT_PRECISION_16F
                                                       : ImageFilter::OUTPUT_PRECISION_32F);
    for (const ParamValue& p : row.parameters) {
        SCOPED_TRACE("parameter " + p.name + " = " + p.text);
        p.set(*node);
    }
    const int w = outWidth(row), h = outHeight(row);
    // Holds the float buffers until the graph has run. When the outer vector grows it moves the
    // inner ones, so data() pointers handed out earlier stay valid.
    std::vector<std::vector<float>> data;
    std::vector<std::unique_ptr<ImageFilter, Qor::QorDeleter>> keep;
    Qor::ImageCPUOutput* sink = nullptr;
    std::unique_ptr<ReadBack> back;
    Qor::ConvertFromSIMDOptimized from;
    Qor::ImageCPUOutput cpuSink;
    // Declared last: the controller goes before the nodes it runs.
    Qor::LoomrunController controller;
    // The casts back to the concrete type at the calls are valid because each object was created
    // in that same expression.
    auto own = [&](ImageFilter* f) -> ImageFilter& {
        keep.emplace_back(f);
        return *f;
    };
    if (gpu) controller.setContextGPU(*context_);
    else controller.setSingleThreadMode(true);
    std::vector<ImageFilter*> sources;
    for (const auto& [name, image] : row.inputs) {
        data.push_back(rgba(image));
        const Qor::PositionExtentInPixelSpace where({0, 0}, {image.width, image.height});
        if (gpu) {
            auto& source = static_cast<Qor::ImageGPUInput&>(own(QOR_NEW Qor::ImageGPUInput()));
            source.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_UNSPECIFIED);
            source.load32BitFloatImageData(data.back().data(), where, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
            Qor::Tidewire::Connect(*source.imageOutput(), *node->imageInput(QorString(name.c_str())));
            controller.addNode(&source);
            sources.push_back(&source);
        } else {
            auto& source = static_cast<Qor::ImageCPUInput&>(own(QOR_NEW Qor::ImageCPUInput()));
            // The CPU path needs a converter before each kernel input and another after the
            // kernel; the GPU path connects its sources directly.
            auto& toSIMD = static_cast<Qor::ConvertToSIMDOptimized&>(own(QOR_NEW Qor::ConvertToSIMDOptimized()));
            source.load32BitFloatImageData(data.back().data(), where, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
            toSIMD.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
            Qor::Tidewire::Connect(*source.imageOutput(), *toSIMD.imageInput(0));
            Qor::Tidewire::Connect(*toSIMD.imageOutput(), *node->imageInput(QorString(name.c_str())));
            controller.addNode(&source);
            controller.addNode(&toSIMD);
            sources.push_back(&source);
        }
    }
    if (gpu) {
        back = std::make_unique<ReadBack>(*node);
        for (ImageFilter* f : {node.get(), static_cast<ImageFilter*>(&back->toCpu), static_cast<ImageFilter*>(&back->sink)})
            controller.addNode(f);
        sink = &back->sink;
    } else {
        from.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        cpuSink.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        Qor::Tidewire::Connect(*node->imageOutput(), *from.imageInput(0));
        Qor::Tidewire::Connect(*from.imageOutput(), *cpuSink.imageInput(0));
        for (ImageFilter* f : {node.get(), static_cast<ImageFilter*>(&from), static_cast<ImageFilter*>(&cpuSink)})
            controller.addNode(f);
        sink = &cpuSink;
    }
    controller.setImageSink(*sink);
    // The order counts: the sink is set and the regions are computed for the whole output before
    // the sources emit, and process() then runs the graph that fills the sink.
    controller.computeRegions(rect(0, 0, float(w), float(h)));
    for (ImageFilter* s : sources) s->emit();
    controller.process();
    const Qor::ImageCPU* out = sink->getImageCPU();
    if (out == nullptr) {
        ADD_FAILURE() << "no output image";
        return result;
    }
    // The output is a rectangle, so covering two opposite corners means covering every pixel read
    // below.
    if (!(covers(*out, 0, 0) && covers(*out, w - 1, h - 1))) {
        ADD_FAILURE() << "the output image at (" << out->position().x << ", " << out->position().y << ") of "
                      << out->extent().width << " x " << out->extent().height << " does not cover " << w << " x " << h;
        return result;
    }
    // Channels beyond nOut stay 0 in the returned pixels.
    const int nOut = std::min(row.channels, 4);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            Pixel p{0, 0, 0, 0};
            for (int c = 0; c < nOut; ++c) p[std::size_t(c)] = channel(*out, i, j, c);
            result.push_back(p);
        }
    return result;
}

void KernelCheckTest::check(const KernelCase& row) {
    std::string variant;
    for (const auto& [name, value] : row.definitions) variant += " " + name + "=" + value;
    SCOPED_TRACE(row.clientID + variant + ": " + row.what);
    const int w = outWidth(row), h = outHeight(row);
    const std::vector<Pixel> gpu = runKernel(row, true);
    const std::vector<Pixel> cpu = runKernel(row, false);
    // These assertions leave check() on an empty or short result, which keeps the indexing by n
    // below in range.
    ASSERT_EQ(gpu.size(), std::size_t(w * h)) << "GPU";
    ASSERT_EQ(cpu.size(), std::size_t(w * h)) << "CPU";
    int failures = 0;
    // Stops a broken kernel from flooding the log. The count is tested per pixel, not per channel,
    // so a pixel begun at 7 failures can still add several.
    for (int j = 0; j < h && failures < 8; ++j)
        for (int i = 0; i < w && failures < 8; ++i) {
            // References are evaluated at pixel centres, so the first pixel is (0.5, 0.5).
            const Pixel e = row.reference(row.inputs, float(i) + 0.5f, float(j) + 0.5f);
            const std::size_t n = std::size_t(j * w + i);
            for (int c = 0; c < row.channels; ++c) {
                const std::size_t k = std::size_t(c);
                // Half-float rounding of the GPU's output, float rounding on the CPU.
                const float tGPU = std::fabs(e[k]) / 1024.0f + 2e-4f + row.tolerance;
                // For a reference value of 1 and no extra tolerance, the CPU may differ by 0.00003
                // and the GPU by about 0.00118. The constant terms keep the bounds above zero when
                // the reference is 0.
                const float tCPU = std::fabs(e[k]) * 1e-5f + 2e-5f + row.tolerance;
                // Written as "within bounds" and then negated, so that a NaN, for which every
                // comparison is false, counts as a failure.
                const bool ok = std::fabs(gpu[n][k] - e[k]) <= tGPU && std::fabs(cpu[n][k] - e[k]) <= tCPU &&
                                std::fabs(gpu[n][k] - cpu[n][k]) <= tGPU + tCPU;
                if (!ok) {
                    ++failures;
                    ADD_FAILURE() << "pixel (" << i << ", " << j << ") channel " << c << ": reference " << e[k]
                                  << ", GPU " << gpu[n][k] << ", CPU " << cpu[n][k];
                }
            }
        }
}

}  // namespace sievelet_test
