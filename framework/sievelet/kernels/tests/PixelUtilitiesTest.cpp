// The embedded pixel-utility kernels, created by client id after the library's start-up and
// run through real graphs on llvmpipe (GPU) and on the CPU (through the SIMD converters), each
// compared with a C++ loop over the same pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/Parameter.h"

using namespace sievelet_test;
using Qor::ImageFilter;
using Qor::QorString;

namespace {

// The image size is shared by the generators, both graph runners and the comparison. A buffer
// holds 12 pixels, and pixel (x, y) is at y * kW + x.
constexpr int kW = 4, kH = 3;
using Pixel = std::array<float, 4>;
using Pixels = std::vector<Pixel>;  // row by row, kW x kH

// A few colours, straight alpha, one transparent with colour.
Pixels image(int seed) {
    Pixels p;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // The seed moves the start of one fixed sequence by 5 pixels, so before the alpha
            // override image(1) begins with the values of image(0)'s pixel 5. The same seed gives
            // the same image, which lets tests call image() again for comparison.
            const int i = y * kW + x + seed * 5;
            // Colours are hundredths in 0..1 and alphas tenths in 0..1. For i = 1 this gives 0.37,
            // 0.60, 0.84 and alpha 1.0.
            p.push_back({float((i * 37) % 101) / 100.0f, float((i * 53 + 7) % 101) / 100.0f,
                         float((i * 71 + 13) % 101) / 100.0f, float((i * 29 + 3) % 11) / 10.0f});
        }
    // In image(0) this replaces an alpha of 1.0 and keeps the colour 0.37, 0.60, 0.84. Kernels
    // that divide by alpha or multiply with it treat such a pixel differently from one that is all
    // zero.
    p[1][3] = 0.0f;  // alpha 0 with colour
    return p;
}

// Packs the pixels tightly for the image sources. With 3 channels alpha is dropped and the result
// has 36 floats instead of 48, so the count must agree with the pixel format given to the load
// call.
std::vector<float> flatten(const Pixels& p, int channels) {
    std::vector<float> v;
    for (const Pixel& q : p) v.insert(v.end(), q.begin(), q.begin() + channels);
    return v;
}

using NodePtr = std::unique_ptr<ImageFilter, Qor::QorDeleter>;


// T must be the parameter's exact value type, because the cast goes to Parameter<T>. An int passed
// for a float parameter is reported as a failure, not converted. The assertion ends only this
// function; the calling setter goes on.
template <typename T>
void setParameter(ImageFilter& node, const char* name, const T& value) {
    auto* p = dynamic_cast<Qor::Tidewire::Parameter<T>*>(node.parameter(QorString(name)));
    ASSERT_NE(p, nullptr) << name;
    p->setValue(value);
}

// One kernel run: client id, the channel count of its images, its inputs and a parameter setter.
struct KernelRun {
    // The tests fill this struct by position, as in {id, channels, inputs, setter}, so the order
    // of the fields matters.
    std::string clientID;
    int channels = 4;
    // Keyed by the kernel's own input names, since the runners look up the node's inputs with
    // these keys.
    std::map<std::string, Pixels> inputs;
    // The default does nothing, so make() can call it without a check; calling an empty
    // std::function would throw.
    std::function<void(ImageFilter&)> parameters = [](ImageFilter&) {};
};

// check() is the entry point of most tests. It has runGPU() or runCPU() build a graph around a
// node from make(), lets read() turn the sink's image back into pixels, and compares these with
// the test's own formula.
class PixelUtilitiesTest : public SieveletStartedTest {
protected:
    // Creates the kernel node for one target, sets its precision and then the run's parameters.
    // The returned pointer owns the node and releases it with QorDeleter.
    NodePtr make(const KernelRun& run, Qor::Tidewire::NodeTargetType target) {
        Qor::Tidewire::Node* node = Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(
            QorString(run.clientID.c_str()), target);
        auto* filter = dynamic_cast<ImageFilter*>(node);
        EXPECT_NE(filter, nullptr) << run.clientID;
        // The GPU kernel node's float format is the half-float hint's (a float texture where
        // half floats do not render); the CPU node always writes 32-bit floats.
        filter->outputPrecisionHintParameter()->setValue(target == Qor::Tidewire::eNodeTargetGPU
                                                             ? ImageFilter::OUTPUT_PRECISION_16F
                                                             : ImageFilter::OUTPUT_PRECISION_32F);
        run.parameters(*filter);
        return NodePtr(filter);
    }


    // Copies the sink's image into plain pixels, since the image belongs to a graph that ends with
    // the runner. A missing image is recorded as a failure and gives an empty result, which the
    // callers' size checks then stop on.
    Pixels read(const Qor::ImageCPU* out, int channels) {
        Pixels result;
        if (out == nullptr) {
            ADD_FAILURE() << "no output image";
            return result;
        }
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Channels that the run does not have stay 0, so a 3-channel result has alpha 0
                // here. check() does not compare that channel.
                Pixel p{0, 0, 0, 0};
                for (int c = 0; c < channels; ++c) p[std::size_t(c)] = channel(*out, x, y, c);
                result.push_back(p);
            }
        return result;
    }

    // The graph is: one source per input, the kernel node, then the read-back's toCpu and sink.
    // Nodes are connected and added first, then the sink and region are set, and only then are the
    // sources emitted and the controller run.
    Pixels runGPU(const KernelRun& run) {
        NodePtr node = make(run, Qor::Tidewire::eNodeTargetGPU);
        // The controller and the connections refer to the sources by address. Holding them through
        // unique_ptr keeps these addresses fixed when the vector grows.
        std::vector<std::unique_ptr<Qor::ImageGPUInput>> sources;
        // Keeps the float buffers alive for the whole run. When the outer vector grows, the inner
        // vectors are moved and their buffers stay where they are, so pointers already handed to a
        // source remain valid.
        std::vector<std::vector<float>> data;
        Qor::LoomrunController controller;
        controller.setContextGPU(*context_);
        for (const auto& [name, pixels] : run.inputs) {
            sources.push_back(std::make_unique<Qor::ImageGPUInput>());
            data.push_back(flatten(pixels, run.channels));
            Qor::ImageGPUInput& source = *sources.back();
            source.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_UNSPECIFIED);
            source.load32BitFloatImageData(data.back().data(), Qor::PositionExtentInPixelSpace({0, 0}, {kW, kH}), {1, 1},
                                           run.channels == 4 ? Qor::PIXEL_FORMAT_RGBA : Qor::PIXEL_FORMAT_RGB, 0);
            // Inputs are connected by name, so the order in which the map delivers them (bottom
            // before top) does not matter.
            Qor::Tidewire::Connect(*source.imageOutput(), *node->imageInput(QorString(name.c_str())));
            controller.addNode(&source);
        }
        ReadBack back(*node);
        for (ImageFilter* f : {node.get(), static_cast<ImageFilter*>(&back.toCpu), static_cast<ImageFilter*>(&back.sink)})
            controller.addNode(f);
        controller.setImageSink(back.sink);
        controller.computeRegions(rect(0, 0, kW, kH));
        for (auto& s : sources) s->emit();
        controller.process();
        return read(back.sink.getImageCPU(), run.channels);
    }

    // As runGPU(), but with a converter to the SIMD layout between each source and the node, and
    // one converter back before the sink. The steps from the sink to process() follow the same
    // order.
    Pixels runCPU(const KernelRun& run) {
        NodePtr node = make(run, Qor::Tidewire::eNodeTargetCPU);
        std::vector<std::unique_ptr<Qor::ImageCPUInput>> sources;
        std::vector<std::unique_ptr<Qor::ConvertToSIMDOptimized>> converters;
        std::vector<std::vector<float>> data;
        Qor::LoomrunController controller;
        controller.setSingleThreadMode(true);
        for (const auto& [name, pixels] : run.inputs) {
            sources.push_back(std::make_unique<Qor::ImageCPUInput>());
            converters.push_back(std::make_unique<Qor::ConvertToSIMDOptimized>());
            data.push_back(flatten(pixels, run.channels));
            sources.back()->load32BitFloatImageData(data.back().data(), Qor::PositionExtentInPixelSpace({0, 0}, {kW, kH}),
                                                    {1, 1}, run.channels == 4 ? Qor::PIXEL_FORMAT_RGBA : Qor::PIXEL_FORMAT_RGB, 0);
            // 32-bit precision is asked for at the converters, the node and the sink. One
            // half-float stage would round by up to 1/2048 of the value, far beyond the CPU
            // tolerance in check().
            converters.back()->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
            Qor::Tidewire::Connect(*sources.back()->imageOutput(), *converters.back()->imageInput(0));
            Qor::Tidewire::Connect(*converters.back()->imageOutput(), *node->imageInput(QorString(name.c_str())));
            controller.addNode(sources.back().get());
            controller.addNode(converters.back().get());
        }
        Qor::ConvertFromSIMDOptimized from;
        Qor::ImageCPUOutput sink;
        from.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        sink.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        Qor::Tidewire::Connect(*node->imageOutput(), *from.imageInput(0));
        Qor::Tidewire::Connect(*from.imageOutput(), *sink.imageInput(0));
        for (ImageFilter* f : {node.get(), static_cast<ImageFilter*>(&from), static_cast<ImageFilter*>(&sink)})
            controller.addNode(f);
        controller.setImageSink(sink);
        controller.computeRegions(rect(0, 0, kW, kH));
        // The sources are emitted after the regions are computed and before process() runs the
        // graph, as on the GPU path.
        for (auto& s : sources) s->emit();
        controller.process();
        return read(sink.getImageCPU(), run.channels);
    }

    // Runs on both targets and compares every pixel with `expected` of the input pixels.
    void check(const KernelRun& run, const std::function<Pixel(const std::map<std::string, Pixel>&)>& expected) {
        // The ASSERT in the loop leaves check() itself, so a wrong pixel count on the GPU also
        // skips the CPU run. Value mismatches are EXPECTs and let the comparison go on.
        for (bool gpu : {true, false}) {
            SCOPED_TRACE(run.clientID + (gpu ? " on the GPU" : " on the CPU"));
            const Pixels out = gpu ? runGPU(run) : runCPU(run);
            ASSERT_EQ(out.size(), std::size_t(kW * kH));
            for (std::size_t i = 0; i < out.size(); ++i) {
                std::map<std::string, Pixel> in;
                // The reference sees just the pixels at the same index of the inputs, so check()
                // suits kernels that read no neighbours.
                for (const auto& [name, pixels] : run.inputs) in[name] = pixels[i];
                const Pixel e = expected(in);
                for (int c = 0; c < run.channels; ++c) {
                    // Half-float rounding on the GPU, float rounding on the CPU.
                    const float e_c = e[std::size_t(c)];
                    // A half float rounds by at most 1/2048 of its value in the normal range; the
                    // GPU limit allows twice that plus 1e-4 for results near 0. An expected 1.0
                    // may be off by about 0.0011 on the GPU and 0.000002 on the CPU.
                    const float tolerance = gpu ? std::fabs(e_c) / 1024.0f + 1e-4f : 2e-6f;
                    EXPECT_NEAR(out[i][std::size_t(c)], e_c, tolerance) << "pixel " << i << " channel " << c;
                }
            }
        }
    }
};

TEST_F(PixelUtilitiesTest, CopyPremultiplyUnpremultiply) {
    // The copy must keep the colour of transparent pixel 1, so it would fail if the kernel went
    // through premultiplied values.
    check({"TLVO Identity", 4, {{"src", image(0)}}}, [](const auto& in) { return in.at("src"); });
    check({"TLVO Premultiply", 4, {{"src", image(0)}}}, [](const auto& in) {
        Pixel p = in.at("src");
        for (int c = 0; c < 3; ++c) p[std::size_t(c)] *= p[3];
        return p;
    });
    // Alpha 0 (pixel 1) passes unchanged: no division.
    check({"TLVO Unpremultiply", 4, {{"src", image(0)}}}, [](const auto& in) {
        Pixel p = in.at("src");
        // The smallest alpha above 0 in the image is 0.1, so results can reach well above 1 and
        // are expected unclamped.
        if (p[3] != 0.0f)
            for (int c = 0; c < 3; ++c) p[std::size_t(c)] /= p[3];
        return p;
    });
}

TEST_F(PixelUtilitiesTest, Rescales) {
    // About 0.500008 and 1.999969, each the inverse of the other. A plain factor of 0.5 or 2
    // differs by only about 15 parts in a million, which the CPU tolerance can tell apart for the
    // larger values.
    const float down = float(32768) / float(65535), up = float(65535) / float(32768);
    // With 3 channels the lambdas below still scale p[3], but check() compares the first three
    // channels only. With 4 channels alpha must be scaled like the colours.
    for (int channels : {3, 4}) {
        const std::string n = std::to_string(channels);
        check({"TLVO ScaleDown" + n + "Channel", channels, {{"src", image(1)}}}, [&](const auto& in) {
            Pixel p = in.at("src");
            for (float& v : p) v *= down;
            return p;
        });
        check({"TLVO ScaleUp" + n + "Channel", channels, {{"src", image(1)}}}, [&](const auto& in) {
            Pixel p = in.at("src");
            for (float& v : p) v *= up;
            return p;
        });
    }
    // Up then down gives the input back within float rounding, alpha included (the second run
    // takes the first one's result as its input).
    KernelRun upRun{"TLVO ScaleUp4Channel", 4, {{"src", image(2)}}};
    // Written out instead of using check(), because the second run's input is the first run's
    // output. The intermediate values reach almost 2, so a clamp to 1 in either kernel would show
    // up here.
    for (bool gpu : {true, false}) {
        KernelRun downRun{"TLVO ScaleDown4Channel", 4, {{"src", gpu ? runGPU(upRun) : runCPU(upRun)}}};
        const Pixels back = gpu ? runGPU(downRun) : runCPU(downRun);
        const Pixels input = image(2);
        ASSERT_EQ(back.size(), input.size());
        // Two kernel passes each add rounding on the GPU, hence a limit of 2e-3 there.
        for (std::size_t i = 0; i < back.size(); ++i)
            for (std::size_t c = 0; c < 4; ++c)
                EXPECT_NEAR(back[i][c], input[i][c], gpu ? 2e-3f : 1e-6f) << (gpu ? "GPU" : "CPU");
    }
}

TEST_F(PixelUtilitiesTest, SwizzleByIndex) {
    // The orders cover a rotation of all four channels, one channel used several times, and red
    // exchanged with blue.
    for (const Qor::int4& order : {Qor::int4(3, 0, 1, 2), Qor::int4(0, 0, 0, 3), Qor::int4(2, 1, 0, 3)}) {
        // The order is captured by value and set as an int4, the type setParameter() needs to find
        // the parameter.
        check({"TLVO Swizzle", 4, {{"src", image(3)}}, [order](ImageFilter& f) { setParameter(f, "swizzleVar", order); }},
              [order](const auto& in) {
                  const Pixel p = in.at("src");
                  // Output channel k is input channel order[k]: (3, 0, 1, 2) gives (a, r, g, b),
                  // (0, 0, 0, 3) grey from red.
                  return Pixel{p[std::size_t(order[0])], p[std::size_t(order[1])], p[std::size_t(order[2])],
                               p[std::size_t(order[3])]};
              });
    }
}

// Indices outside 0..3 come from the host: they must not reach memory outside the matrix. The
// channels they name are left at 0; the others are set as usual.
TEST_F(PixelUtilitiesTest, SwizzleIndicesOutOfRange) {
    // One index just past the range, one negative, one very large, and a valid 2, so blue is the
    // one output channel that keeps its source.
    const Qor::int4 order(7, -1, 2, 100000);
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "GPU" : "CPU");
        KernelRun run{"TLVO Swizzle", 4, {{"src", image(3)}}, [order](ImageFilter& f) { setParameter(f, "swizzleVar", order); }};
        const Pixels out = gpu ? runGPU(run) : runCPU(run);
        ASSERT_EQ(out.size(), std::size_t(kW * kH));
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Blue must still arrive, which shows that a bad index does not blank the whole pixel.
            EXPECT_NEAR(out[i][2], image(3)[i][2], gpu ? 2e-3f : 1e-6f);
            // Compared exactly: a channel that is left at 0 goes through no rounding.
            EXPECT_EQ(out[i][0], 0.0f);
            EXPECT_EQ(out[i][1], 0.0f);
            EXPECT_EQ(out[i][3], 0.0f);
        }
    }
}

TEST_F(PixelUtilitiesTest, LinearChannelSwizzleMultipliesByTheMatrix) {
    // The framework's float4x4 is indexed (row, column): output row r is the sum over c of
    // M(r, c) times input channel c.
    Qor::float4x4 m(0.0f);
    // The entries differ across the diagonal, for example m(0, 1) = 0.125 and m(1, 0) = 0.3125, so
    // a transposed matrix fails. Some diagonal entries are negative, such as m(0, 0) = -0.4375.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = float(r * 4 + c + 1) / 16.0f - (r == c ? 0.5f : 0.0f);
    check({"TLVO LinearColorTransformCw", 4, {{"src", image(4)}}, [m](ImageFilter& f) { setParameter(f, "M", m); }},
          [m](const auto& in) {
              const Pixel p = in.at("src");
              // Plain sums without clamping: negative entries may take a channel below 0, and the
              // kernel is expected to return that value.
              Pixel out{0, 0, 0, 0};
              for (int r = 0; r < 4; ++r)
                  for (int c = 0; c < 4; ++c) out[std::size_t(r)] += m(r, c) * p[std::size_t(c)];
              return out;
          });
}

TEST_F(PixelUtilitiesTest, SimpleComposite) {
    Pixels opaque = image(6);
    // Alpha 1 throughout removes the top's share from the composite, which the last case and the
    // direct check at the end rely on.
    for (Pixel& p : opaque) p[3] = 1.0f;
    // Each case sets both switches, so all four combinations run, plus one with the opaque bottom.
    struct Case {
        const char* what;
        bool swap, passThrough;
        Pixels bottom;
    };
    const Case cases[] = {{"top passes", false, false, image(5)},
                          {"swapped: bottom passes", true, false, image(5)},
                          {"composite", false, true, image(5)},
                          {"composite swapped", true, true, image(5)},
                          {"composite over an opaque bottom", false, true, opaque}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KernelRun run{"TLVO Qor SimpleComposite", 4, {{"top", image(7)}, {"bottom", c.bottom}}, [c](ImageFilter& f) {
                    setParameter(f, "swapResults", c.swap);
                    setParameter(f, "passThrough", c.passThrough);
                }};
        check(run, [c](const auto& in) {
            Pixel t = in.at("top"), b = in.at("bottom");
            // The exchange comes first, so it decides both which input passes and which one lies
            // in front in the composite.
            if (c.swap) std::swap(t, b);
            // With passThrough false the first image comes back untouched, still with straight
            // alpha; the composite below has premultiplied colour.
            if (!c.passThrough) return t;
            for (int k = 0; k < 3; ++k) t[std::size_t(k)] *= t[3];
            Pixel out;
            // The bottom image is laid over the premultiplied top. With top 0.8 and bottom 0.4,
            // both at alpha 0.5, the colour is 0.4 * 0.5 + 0.4 * 0.5 = 0.4 and the alpha 0.5 * 0.5
            // + 0.5 = 0.75.
            for (int k = 0; k < 3; ++k) out[std::size_t(k)] = t[std::size_t(k)] * (1.0f - b[3]) + b[std::size_t(k)] * b[3];
            out[3] = b[3] * (1.0f - t[3]) + t[3];
            return out;
        });
    }
    // An opaque bottom gives the bottom's colour and alpha 1 (checked directly, not only through
    // the formula above).
    KernelRun run{"TLVO Qor SimpleComposite", 4, {{"top", image(7)}, {"bottom", opaque}},
            [](ImageFilter& f) { setParameter(f, "passThrough", true); }};
    // Run on the CPU only, where 32-bit floats allow a limit of 1e-6. swapResults is not set and
    // keeps the kernel's default.
    const Pixels out = runCPU(run);
    ASSERT_EQ(out.size(), opaque.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(out[i][k], k == 3 ? 1.0f : opaque[i][k], 1e-6f);
}

}  // namespace
