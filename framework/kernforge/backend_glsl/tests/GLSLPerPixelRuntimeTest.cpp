// Kernels compiled from text run on Mesa (llvmpipe on a headless EGL context): the back end's
// GLSL is compiled and linked by Mesa, rendered into a float image and read back; every pixel
// is compared with the value computed for it here, within the tolerance of the case.
#include "framework/kernforge/backend_glsl/GLSLPerPixelRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "framework/kernforge/backend_glsl/GLSLBackEndCompiler.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_glsl/tests/GlslKernelSupport.h"
#include "framework/kernforge/backend_utils/tests/AnalysisTrees.h"
#include "framework/kernforge/backend_utils/tests/FrontEndFixture.h"
#include "framework/pixelhost/ShaderManagerOGL.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_ogl/ExceptionOGL.h"
#include "outside/qor_ogl/ExtensionQuery.h"
#include "outside/qor_ogl/TokenName.h"

namespace Qor::Kernforge {

// Reaches the constructor and the interface of the compiled functions for the tests, so that a
// runtime can be given GLSL text that did not come from the back end's normal path.
struct GLSLPerPixelCompiledFunctionsTestAccess {
    static std::shared_ptr<const GLSLPerPixelCompiledFunctions> make(const std::string& text, const KernelInterface& ki,
                                                                     Float16Filtering mode) {
        // Plain `new` within this struct, because std::make_shared would call the constructor from
        // library code, which has no access to a constructor that is not public.
        return std::shared_ptr<const GLSLPerPixelCompiledFunctions>(new GLSLPerPixelCompiledFunctions(text, ki, mode));
    }
    static const KernelInterface& interfaceOf(const GLSLPerPixelCompiledFunctions& f) { return f.kernelInterface_; }
};

namespace test {
namespace {

using Pixel = std::array<float, 4>;

// An RGBA float image whose texels are f(i, j) at column i and row j of the image.
struct Image {
    // The rectangle is in pixels and may start away from the origin; pixelExtent is the
    // world-space size of one pixel. Dividing a world position by it and subtracting the
    // rectangle's position gives texture coordinates in texels.
    PositionExtentInPixelSpace rect;
    PixelExtentInWorldSpace pixelExtent;
    std::function<Pixel(int, int)> texel;

    // The texel of a pixel-space position of the texture (i, j), transparent black outside.
    Pixel at(int i, int j) const {
        // Stands for what the texture unit returns beyond the edge with GL_CLAMP_TO_BORDER and a
        // zero border, so expected values stay defined for samples outside the image.
        if (i < 0 || j < 0 || i >= rect.extent.width || j >= rect.extent.height) return {0, 0, 0, 0};
        return texel(i, j);
    }
    // Nearest texel of a world-space position.
    Pixel nearest(float x, float y) const {
        // Example with the origin (1, 3) and pixels of 2.0 by 0.5: world position (2.5, 5.25)
        // gives u = 2.5 / 2 - 1 = 0.25 and v = 5.25 / 0.5 - 3 = 7.5, thus texel (0, 7).
        const float u = x / pixelExtent.width - float(rect.position.x);
        const float v = y / pixelExtent.height - float(rect.position.y);
        // Rounded down with floor, not by the cast alone: a cast would turn -0.3 into column 0,
        // though the position lies outside the image.
        return at(int(std::floor(u)), int(std::floor(v)));
    }
    // Bilinear mix of the four texels around a world-space position (centres at half pixels).
    Pixel linear(float x, float y) const {
        // The half texel makes whole numbers fall on texel centres. With unit pixels at the
        // origin, x = 0.75 gives u = 0.25: column 0 counts three quarters and column 1 one
        // quarter.
        const float u = x / pixelExtent.width - float(rect.position.x) - 0.5f;
        const float v = y / pixelExtent.height - float(rect.position.y) - 0.5f;
        const int i = int(std::floor(u));
        const int j = int(std::floor(v));
        const float fx = u - float(i), fy = v - float(j);
        Pixel p{};
        for (int c = 0; c < 4; ++c) {
            const float low = at(i, j)[c] * (1 - fx) + at(i + 1, j)[c] * fx;
            const float high = at(i, j + 1)[c] * (1 - fx) + at(i + 1, j + 1)[c] * fx;
            // First along the rows, then between them. A neighbour outside the image enters as
            // zeros, so the result fades out towards the border instead of repeating the edge
            // texel.
            p[c] = low * (1 - fy) + high * fy;
        }
        return p;
    }
};

std::unique_ptr<ImageGPU> upload(const Image& image) {
    // The texels go out as tightly packed RGBA floats, row 0 first and columns running fastest,
    // which is the layout glTexSubImage-style uploads read and the one readBack() returns.
    auto gpu = std::make_unique<ImageGPU>(image.rect, ImageGPU::PIXEL_FORMAT_RGBA32F, image.pixelExtent, true);
    std::vector<float> data;
    for (int j = 0; j < image.rect.extent.height; ++j)
        for (int i = 0; i < image.rect.extent.width; ++i)
            for (float c : image.texel(i, j)) data.push_back(c);
    gpu->copyImageData(image.rect, GL_RGBA, GL_FLOAT, data.data(), image.pixelExtent);
    return gpu;
}

std::vector<Pixel> readBack(ImageGPU& image) {
    // The texture may be larger than the image it holds, and glGetTexImage writes the whole level.
    // The buffer is therefore sized by the capacity; the image's own extent would be too small for
    // a padded texture.
    const ExtentInPixelSpace capacity = image.capacityExtent();
    std::vector<float> all(std::size_t(capacity.width) * std::size_t(capacity.height) * 4);
    ScopedTextureBindRestore<OGL::Texture2D> bound(*image.texture());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, all.data());
    std::vector<Pixel> out;
    for (int j = 0; j < image.extent().height; ++j)
        for (int i = 0; i < image.extent().width; ++i) {
            // Rows are a capacity width apart, not an image width: with a capacity of 8 columns,
            // pixel (2, 1) starts at float (1 * 8 + 2) * 4 = 40. The padding is dropped, so the
            // result has extent width times height pixels.
            const float* p = &all[(std::size_t(j) * std::size_t(capacity.width) + std::size_t(i)) * 4];
            out.push_back({p[0], p[1], p[2], p[3]});
        }
    return out;
}

// Where the kernel renders to. The defaults, 5 by 4 unit pixels at the origin, put the centre of
// pixel (i, j) at (i + 0.5, j + 0.5); with an origin of 2, column 0 is centred at 2.5.
struct Output {
    PositionExtentInPixelSpace rect{{0, 0}, {5, 4}};
    PixelExtentInWorldSpace pixelExtent{1.0f, 1.0f};
    // World-space centre of output pixel (i, j).
    float x(int i) const { return (float(rect.position.x + i) + 0.5f) * pixelExtent.width; }
    float y(int j) const { return (float(rect.position.y + j) + 0.5f) * pixelExtent.height; }
};

// Red grows with the column, green with the row and alpha falls with both, so a shifted or swapped
// coordinate changes the result. Texel (2, 1) is about (0.25, 0.09, 0.5, 0.91).
Pixel ramp(int i, int j) { return {0.1f * float(i) + 0.05f, 0.07f * float(j) + 0.02f, 0.5f, 1.0f - 0.03f * float(i + j)}; }

// One kernel with its surroundings and expected pixels. The body is a plain pointer, so a string
// built at run time must outlive the case. A null `parameters` means none are set; `expected` must
// be callable for check(), while run() does not use it.
struct RenderCase {
    const char* name;
    const char* body;
    std::vector<std::pair<std::string, Image>> inputs;  // input name to image (same name: same image)
    Output output;
    std::function<void(Tidewire::ParameterSet&)> parameters;
    std::function<Pixel(const Output&, int, int)> expected;
    int channels = 4;
    float tolerance = 1e-5f;
};

class GLSLRuntime : public GpuFixture {
protected:
    // Compiles, checks, renders; the pixels of the output.
    std::vector<Pixel> render(const RenderCase& c, Float16Filtering mode, std::string* glsl = nullptr) {
        // EXPECT and an explicit return, since the fatal gtest assertions need a function
        // returning void. An empty result then fails the size check in check(), before a pixel is
        // read.
        auto kernel = imageKernelFromText(gpuKernelText(c.body));
        EXPECT_TRUE(kernel && kernel->isValid())
            << (kernel ? ::testing::PrintToString(printedDiagnostics(kernel->errorsAndWarnings())) : "");
        if (!kernel || !kernel->isValid()) return {};
        GLSLPerPixelFunctionsBackEndCompiler compiler(kernel, mode);
        if (glsl) *glsl = compiler.perPixelCompiledFunctions()->glslSource();
        return run(compiler.perPixelCompiledFunctions(), c);
    }

    // Renders compiled functions with the case's inputs, output and parameters.
    std::vector<Pixel> run(const std::shared_ptr<const GLSLPerPixelCompiledFunctions>& compiled, const RenderCase& c) {
        GLSLPerPixelRuntime runtime(compiled);
        EXPECT_TRUE(runtime.willRunInHardware()) << compiled->glslSource();

        // The image set holds bare pointers, so this map owns the input textures and keeps them
        // alive until the pixels are read back. Its keys are the addresses of the images inside
        // the case.
        std::map<const Image*, std::unique_ptr<ImageGPU>> uploads;
        auto images = std::make_shared<GPUInputOutputImageSet>();
        std::map<std::string, ImageGPU*> byImageName;
        for (const auto& [name, image] : c.inputs) {
            auto gpu = upload(image);
            images->inputImageMap[name] = gpu.get();
            uploads[&image] = std::move(gpu);
        }
        ImageGPU output(c.output.rect, ImageGPU::PIXEL_FORMAT_RGBA32F, c.output.pixelExtent, true);
        OGL::Framebuffer framebuffer;
        // The output is bound under the fixed name dst, which is why the kernels in these tests
        // call their output that.
        images->outputImageMap["dst"] = &output;
        images->framebuffer = &framebuffer;
        Tidewire::ParameterSet parameters, dependents;
        if (c.parameters) c.parameters(parameters);
        runtime.run(parameters, dependents, images);
        return readBack(output);
    }

    void check(const RenderCase& c, Float16Filtering mode) {
        SCOPED_TRACE(std::string(c.name) + (mode == Float16FilteringInShader ? " (in shader)" : " (in hardware)"));
        std::string glsl;
        const auto pixels = render(c, mode, &glsl);
        // Must come before the loops: it is fatal and so keeps the index below inside the vector
        // when rendering failed. The GLSL is printed with a failure because the driver saw that
        // text, not the kernel's.
        ASSERT_EQ(pixels.size(), std::size_t(c.output.rect.extent.width * c.output.rect.extent.height)) << glsl;
        for (int j = 0; j < c.output.rect.extent.height; ++j)
            for (int i = 0; i < c.output.rect.extent.width; ++i) {
                const Pixel want = c.expected(c.output, i, j);
                const Pixel got = pixels[std::size_t(j * c.output.rect.extent.width + i)];
                // Only the channels the kernel writes are compared; what the RGBA target holds in
                // the others is not part of the contract. The first pixel out of tolerance ends
                // the case.
                for (int k = 0; k < c.channels; ++k)
                    ASSERT_NEAR(got[k], want[k], c.tolerance) << "pixel " << i << "," << j << " channel " << k << "\n" << glsl;
            }
    }
};

// The defaults match the default Output, so output pixel (i, j) then lies on the centre of texel
// (i, j).
Image rampImage(PositionExtentInPixelSpace rect = {{0, 0}, {5, 4}}, PixelExtentInWorldSpace pe = {1.0f, 1.0f}) {
    return Image{rect, pe, ramp};
}

std::shared_ptr<Tidewire::ParameterBase> floatParameter(const char* name, float value) {
    return Tidewire::Parameter<float>::create(value, name);
}

// The smallest full path: one input, one float parameter, one output. For pixel (2, 1) the texel
// (0.25, 0.09, 0.5, 0.91) is halved to (0.125, 0.045, 0.25, 0.455).
TEST_F(GLSLRuntime, WorkedExample) {
    const Image src = rampImage();
    const RenderCase c{"sampleNearest times a parameter",
                       "input image4 src;\noutput pixel4 dst;\nparameter float amount;\n"
                       "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * amount; }",
                       {{"src", src}},
                       {},
                       [](Tidewire::ParameterSet& p) { p.insert(floatParameter("amount", 0.5f)); },
                       [&](const Output& o, int i, int j) {
                           Pixel p = src.nearest(o.x(i), o.y(j));
                           for (float& v : p) v *= 0.5f;
                           return p;
                       }};
    check(c, Float16FilteringInHardware);
    check(c, Float16FilteringInShader);
}

TEST_F(GLSLRuntime, SampleLinearAtFractionalPositions) {
    // One column and one row larger than the output, so the four texels of each sample lie inside
    // the image. Pixel (0, 0) samples at (0.75, 1.125), with weights 0.25 and 0.625, and its red
    // is 0.05 + 0.25 * 0.1 = 0.075.
    const Image src = rampImage({{0, 0}, {6, 5}});
    RenderCase c{"sampleLinear",
                 "input image4 src;\noutput pixel4 dst;\n"
                 "void evaluatePixel() { dst = sampleLinear(src, outCoord() + float2(0.25, 0.625)); }",
                 {{"src", src}},
                 {},
                 nullptr,
                 [&](const Output& o, int i, int j) { return src.linear(o.x(i) + 0.25f, o.y(j) + 0.625f); }};
    // The shader computes the weights itself in floating point in this mode, so the tolerance can
    // be much tighter than for the filtering of the texture unit below.
    c.tolerance = 1e-4f;
    check(c, Float16FilteringInShader);
    // The texture unit filters in hardware (llvmpipe's weights are coarser).
    c.tolerance = 4e-3f;
    check(c, Float16FilteringInHardware);
}

// Non-square pixels and offset origins: the uniforms of pixel size and aspect ratio, outCoord()
// in world space and the sample position of the input.
TEST_F(GLSLRuntime, PixelSizesAspectRatiosAndOffsets) {
    // Output centres fall inside input texels, never on their edges.
    const Image src{{{1, 3}, {4, 30}}, {2.0f, 0.5f}, ramp};
    // The four pixel sizes 2, 0.5, 1 and 3.5 all differ, so mixing up axes or images gives a wrong
    // number. The first output centre is (2.5, 5.25), which is texel (0, 7) of the input.
    Output out;
    out.rect = {{2, 1}, {4, 3}};
    out.pixelExtent = {1.0f, 3.5f};
    const RenderCase c{"pixel size",
                       "input image4 src;\noutput pixel4 dst;\n"
                       "void evaluatePixel() {\n"
                       "  float2 s = pixelSize(src);\n  float2 d = pixelSize(dst);\n"
                       "  dst = float4(s.x + 10.0 * d.y, pixelAspectRatio(src) + 10.0 * pixelAspectRatio(dst),\n"
                       "               sampleNearest(src, outCoord()).g, outCoord().x + 0.01 * outCoord().y);\n}",
                       {{"src", src}},
                       out,
                       nullptr,
                       [&](const Output& o, int i, int j) {
                           // Red is 2 + 10 * 3.5 = 37. The aspect ratio is width over height: 2 /
                           // 0.5 = 4 for the input and 1 / 3.5 for the output, so green is about
                           // 6.857. The factor 10 keeps the two terms of a sum apart.
                           return Pixel{2.0f + 10.0f * 3.5f, 4.0f + 10.0f / 3.5f, src.nearest(o.x(i), o.y(j))[1],
                                        o.x(i) + 0.01f * o.y(j)};
                       }};
    check(c, Float16FilteringInHardware);
}

// Reads the array with constant indices at both ends and with a loop variable in between. There is
// no input image, so the array's texture is the only one the run binds.
TEST_F(GLSLRuntime, FloatArrayParameters) {
    const RenderCase c{"float arrays",
                       "output pixel4 dst;\nparameter float w[5];\n"
                       "void evaluatePixel() {\n  float acc = 0.0;\n"
                       "  for (int i = 0; i < 5; ++i) { acc += w[i] * float(i); }\n"
                       "  dst = float4(w[0], w[4], acc, outCoord().x);\n}",
                       {},
                       {},
                       [](Tidewire::ParameterSet& p) {
                           p.insert(Tidewire::Parameter<Tidewire::FloatSequence>::create(
                               Tidewire::FloatSequence{0.5f, 1.0f, 2.0f, 4.0f, 8.0f}, "w"));
                       },
                       [](const Output& o, int i, int) {
                           // The third channel is the sum of w[i] * i: 0.5 * 0 + 1 * 1 + 2 * 2 + 4
                           // * 3 + 8 * 4 = 49. An index off by one would change it, as the
                           // elements all differ.
                           return Pixel{0.5f, 8.0f, 1.0f + 4.0f + 12.0f + 32.0f, o.x(i)};
                       }};
    check(c, Float16FilteringInHardware);
}

// The language declares arrays of float only, but the back end and the runtime also carry arrays
// of float4 (a host can hand them over): on a tree whose array holds float4 elements, an element
// reads as one RGBA texel of the array's texture, uploaded from a Float4Sequence.
TEST_F(GLSLRuntime, Float4ArrayElementsOnAnEditedTree) {
    // This text only supplies a valid interface with an output dst and an array w of three
    // elements; its own tree is not turned into GLSL. The tree written by hand below takes its
    // place.
    auto kernel = imageKernelFromText(
        gpuKernelText("output pixel4 dst;\nparameter float w[3];\n"
                      "void evaluatePixel() { dst = float4(w[0], w[1], w[2], 1.0); }"));
    ASSERT_TRUE(kernel && kernel->isValid());
    const KernelInterface& ki = kernel->kernelInterface();
    // Builds w[i] with the array retyped to hold float4 elements, so the node has the type of a
    // whole float4. The index is a constant, hence the direct form of the operator.
    auto element = [](int32_t i) {
        return bin(EOpIndexDirect, var("w", 2, qualified(arrayOf(floatType(4), 3), EvqGlobalParameter)), ints({i}), 0,
                   floatType(4));
    };
    auto tree = seq({function(EOpKernelFunction, "evaluatePixel(", {},
                              seq({assign(var("dst", 1, qualified(floatType(4), EvqGlobalOutputPixel)),
                                          bin(EOpAdd, element(1), element(2), 0, floatType(4)))}))});
    const std::string text = GLSLBackEndCompiler(ki).compile(tree, Float16FilteringInHardware);
    // The half added to the index aims at the middle of texel 1, where neither filtering nor
    // rounding brings in a neighbour. The `.rgba` shows that the element is read as four channels
    // and not as a single float.
    EXPECT_NE(text.find("texture1D(w_sampler, (float(1)+0.5)*w_delta).rgba"), std::string::npos) << text;

    // Handed to run() and not to check(), so the case needs neither a body nor expected pixels;
    // the comparison follows below.
    RenderCase c{"float4 array", "", {}, {}, [](Tidewire::ParameterSet& p) {
                     Tidewire::Float4Sequence w(3);
                     // Multiples of 1/64 are exact in a float, so the upload loses nothing.
                     // Element 1 plus element 2 gives 10/64 + 20/64 = 0.46875 in channel 0 and
                     // 13/64 + 23/64 = 0.5625 in channel 3.
                     for (int e = 0; e < 3; ++e)
                         for (int k = 0; k < 4; ++k) w[std::size_t(e)][k] = float(10 * e + k) / 64.0f;
                     p.insert(Tidewire::Parameter<Tidewire::Float4Sequence>::create(w, "w"));
                 },
                 nullptr};
    const auto pixels =
        run(GLSLPerPixelCompiledFunctionsTestAccess::make(text, ki, Float16FilteringInHardware), c);
    ASSERT_EQ(pixels.size(), std::size_t(c.output.rect.extent.width * c.output.rect.extent.height)) << text;
    for (const Pixel& got : pixels)
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[k], float(10 + k) / 64.0f + float(20 + k) / 64.0f, 1e-5f) << text;
}

// The host's matrix element (row, column) is the kernel's m[column][row], as in the language.
TEST_F(GLSLRuntime, MatrixParameter) {
    const RenderCase c{"matrix",
                       "output pixel4 dst;\nparameter float2x2 m;\n"
                       "void evaluatePixel() { dst = float4(m[0][0], m[0][1], m[1][0], m[1][1]); }",
                       {},
                       {},
                       [](Tidewire::ParameterSet& p) {
                           // Four different values make a transposed upload visible. The kernel's
                           // m[0][1] is column 0, row 1, thus the host's m(1, 0) = 3, and m[1][0]
                           // is the host's m(0, 1) = 2; a missing transpose would swap the two
                           // middle channels.
                           float2x2 m;
                           m(0, 0) = 1.0f;
                           m(0, 1) = 2.0f;
                           m(1, 0) = 3.0f;
                           m(1, 1) = 4.0f;
                           p.insert(Tidewire::Parameter<float2x2>::create(m, "m"));
                       },
                       [](const Output&, int, int) { return Pixel{1.0f, 3.0f, 2.0f, 4.0f}; }};
    check(c, Float16FilteringInHardware);
}

TEST_F(GLSLRuntime, OutputsOfOneToThreeChannels) {
    const Image src = rampImage();
    for (int k = 1; k <= 3; ++k) {
        const std::string n = std::to_string(k);
        // A named string, because the case keeps only a pointer to its characters; a temporary
        // would be gone before check() compiles the text.
        const std::string body = "input image" + n + " src;\noutput pixel" + n + " dst;\n" +
                                 "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * 2.0; }";
        RenderCase c{"channels", body.c_str(), {{"src", src}}, {}, nullptr, [&](const Output& o, int i, int j) {
                         Pixel p = src.nearest(o.x(i), o.y(j));
                         for (float& v : p) v *= 2.0f;
                         return p;
                     }};
        // Limits the comparison to the channels that a pixel1, pixel2 or pixel3 output has.
        c.channels = k;
        check(c, Float16FilteringInHardware);
    }
}

TEST_F(GLSLRuntime, KernelShapes) {
    // Seven columns for an output of five: a shift of up to 2 still ends at column 6, inside the
    // image.
    const Image src = rampImage({{0, 0}, {7, 5}});
    const auto shifted = [&](float dx) {
        // The shift is captured by value because the returned function is called after this
        // lambda's own argument is gone; the image outlives both and is captured by reference.
        return [&src, dx](const Output& o, int i, int j) { return src.nearest(o.x(i) + dx, o.y(j)); };
    };
    // Worked numbers for the cases without an input: with i == 2 skipped, acc is 0 + 1 + 3 + 4 =
    // 8; n gets 1 for k = 0 and 1 and 10 for k = 2 and 3, thus 22. In the early return the second
    // assignment must not show, and the first must reach the output although the end of the
    // function is never reached.
    const RenderCase cases[] = {
        {"two inputs fed by one image",
         "input image4 a;\ninput image4 b;\noutput pixel4 dst;\n"
         "void evaluatePixel() { dst = sampleNearest(a, outCoord()) - sampleNearest(b, outCoord() + float2(1.0, 0.0)); }",
         {{"a", src}, {"b", src}},
         {},
         nullptr,
         [&](const Output& o, int i, int j) {
             // Neighbouring columns differ by -0.1 in red and 0.03 in alpha, so exchanged inputs
             // would show as flipped signs.
             const Pixel p = src.nearest(o.x(i), o.y(j)), q = src.nearest(o.x(i) + 1.0f, o.y(j));
             return Pixel{p[0] - q[0], p[1] - q[1], p[2] - q[2], p[3] - q[3]};
         }},
        {"a helper with an image parameter",
         "input image4 src;\noutput pixel4 dst;\n"
         "float4 right(image4 s, float2 p) { return sampleNearest(s, p + float2(1.0, 0.0)); }\n"
         "void evaluatePixel() { dst = right(src, outCoord()); }",
         {{"src", src}},
         {},
         nullptr,
         shifted(1.0f)},
        {"continue in an if and as a loop's whole body",
         "input image4 src;\noutput pixel4 dst;\n"
         "void evaluatePixel() {\n  float acc = 0.0;\n"
         "  for (int i = 0; i < 5; ++i) { if (i == 2) continue; acc += float(i); }\n"
         "  int n = 0;\n  for (int j = 0; j < 3; ++j) continue;\n"
         "  for (int k = 0; k < 4; ++k) { if (k > 1) { n += 10; continue; } n += 1; }\n"
         "  dst = float4(acc, float(n), 0.0, 1.0);\n}",
         {},
         {},
         nullptr,
         [](const Output&, int, int) { return Pixel{8.0f, 22.0f, 0.0f, 1.0f}; }},
        {"a conditional sampling coordinate",
         "input image4 src;\noutput pixel4 dst;\nparameter float p;\n"
         "void evaluatePixel() { dst = sampleNearest(src, p > 0.5 ? outCoord() + float2(2.0, 0.0) : outCoord()); }",
         {{"src", src}},
         {},
         [](Tidewire::ParameterSet& s) { s.insert(floatParameter("p", 1.0f)); },
         shifted(2.0f)},
        {"an early return",
         "output pixel4 dst;\n"
         "void evaluatePixel() {\n  dst = float4(0.25, 0.5, 0.75, 1.0);\n  return;\n  dst = float4(1.0);\n}",
         {},
         {},
         nullptr,
         [](const Output&, int, int) { return Pixel{0.25f, 0.5f, 0.75f, 1.0f}; }},
        {"a swizzled computed value",
         "input image4 src;\noutput pixel4 dst;\n"
         "void evaluatePixel() {\n  float4 p = sampleNearest(src, outCoord());\n"
         "  float3 s = (p * 2.0).zyx;\n  dst = float4(s.x, s.y, s.z, p.a);\n}",
         {{"src", src}},
         {},
         nullptr,
         [&](const Output& o, int i, int j) {
             // The swizzle applies to the doubled value, so blue, green and red come out doubled
             // and in reverse order, while alpha is taken from the unscaled sample.
             const Pixel p = src.nearest(o.x(i), o.y(j));
             return Pixel{2 * p[2], 2 * p[1], 2 * p[0], p[3]};
         }},
    };
    for (const RenderCase& c : cases) {
        check(c, Float16FilteringInHardware);
        check(c, Float16FilteringInShader);
    }
}

// In mode 1 a helper's image parameter carries the pixel extent its linear samples need.
TEST_F(GLSLRuntime, HelperSamplingLinearlyInBothModes) {
    // One texel larger than the output each way, so the helper's offsets of 0.5 and 0.25 keep the
    // four texels of a sample inside the image.
    const Image src = rampImage({{0, 0}, {6, 5}});
    RenderCase c{"linear helper",
                 "input image4 src;\noutput pixel4 dst;\n"
                 "float4 lin(image4 s, float2 p) { return sampleLinear(s, p + float2(0.5, 0.25)); }\n"
                 "void evaluatePixel() { dst = lin(src, outCoord()); }",
                 {{"src", src}},
                 {},
                 nullptr,
                 [&](const Output& o, int i, int j) { return src.linear(o.x(i) + 0.5f, o.y(j) + 0.25f); }};
    c.tolerance = 1e-4f;
    check(c, Float16FilteringInShader);
    c.tolerance = 4e-3f;
    check(c, Float16FilteringInHardware);
}

// ---- runtime rules ------------------------------------------------------------------------------

class GLSLRuntimeRules : public GpuFixture {
protected:
    // The compiler object is a temporary; the returned shared pointer keeps the compiled functions
    // alive after it.
    std::shared_ptr<const GLSLPerPixelCompiledFunctions> compiled(const std::string& body, Float16Filtering mode) {
        auto kernel = imageKernelFromText(gpuKernelText(body));
        EXPECT_TRUE(kernel && kernel->isValid());
        return GLSLPerPixelFunctionsBackEndCompiler(kernel, mode).perPixelCompiledFunctions();
    }
};

// Reads a parameter of the texture object itself, so it reports what the last run left there. The
// query goes to the texture bound on the active unit, hence the scoped binding around it.
GLint textureParameter(const OGL::Texture2D& texture, GLenum name) {
    ScopedTextureBindRestore<OGL::Texture2D> bound(texture);
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

TEST_F(GLSLRuntimeRules, UnitsFiltersAndWraps) {
    // Two inputs and one array need three texture units, 1 to 3, which the loop over the units
    // below covers. The linear sample is multiplied by w[1], so the array has to be read as well.
    const char* body = "input image4 near;\ninput image4 lin;\noutput pixel4 dst;\nparameter float w[2];\n"
                       "void evaluatePixel() { dst = sampleNearest(near, outCoord()) + sampleLinear(lin, outCoord()) * w[1]; }";
    for (Float16Filtering mode : {Float16FilteringInHardware, Float16FilteringInShader}) {
        GLSLPerPixelRuntime runtime(compiled(body, mode));
        const Image image = rampImage();
        auto near = upload(image), lin = upload(image);
        ImageGPU output({{0, 0}, {5, 4}}, ImageGPU::PIXEL_FORMAT_RGBA32F, {1.0f, 1.0f}, true);
        OGL::Framebuffer framebuffer;
        auto images = std::make_shared<GPUInputOutputImageSet>();
        images->inputImageMap = {{"near", near.get()}, {"lin", lin.get()}};
        images->outputImageMap = {{"dst", &output}};
        images->framebuffer = &framebuffer;
        Tidewire::ParameterSet parameters, dependents;
        parameters.insert(Tidewire::Parameter<Tidewire::FloatSequence>::create(Tidewire::FloatSequence{0.0f, 1.0f}, "w"));
        // Runs without asking willRunInHardware() first, so run() has to prepare the program
        // itself. The second round shows that units and bindings given back by the first can be
        // taken again.
        for (int run = 0; run < 2; ++run) runtime.run(parameters, dependents, images);
        // Everything given back: images unbound, unit 0 active, no program, no framebuffer.
        EXPECT_EQ(near->boundTexUnit(), ImageGPU::unbound);
        EXPECT_EQ(lin->boundTexUnit(), ImageGPU::unbound);
        GLint value = -1;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
        EXPECT_EQ(value, GL_TEXTURE0);
        glGetIntegerv(GL_CURRENT_PROGRAM, &value);
        EXPECT_EQ(value, 0);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(value, 0);
        // The enable flags and the 1D binding belong to the active unit, so each unit is made
        // active before it is asked.
        for (GLenum unit = 1; unit < 4; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << unit;
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_1D)) << unit;
            glGetIntegerv(GL_TEXTURE_BINDING_1D, &value);
            EXPECT_EQ(value, 0) << unit;
        }
        // The queries have moved the active unit; the helpers below bind their textures on
        // whichever unit is active.
        glActiveTexture(GL_TEXTURE0);
        // Nearest for an input only sampled with sampleNearest and for every input in mode 1.
        const GLint linear = mode == Float16FilteringInShader ? GL_NEAREST : GL_LINEAR;
        EXPECT_EQ(textureParameter(*near->texture(), GL_TEXTURE_MIN_FILTER), GL_NEAREST);
        EXPECT_EQ(textureParameter(*lin->texture(), GL_TEXTURE_MAG_FILTER), linear);
        EXPECT_EQ(textureParameter(*lin->texture(), GL_TEXTURE_WRAP_S), GL_CLAMP_TO_BORDER);
        EXPECT_EQ(textureParameter(*near->texture(), GL_TEXTURE_WRAP_T), GL_CLAMP_TO_BORDER);
        // A pixel: nearest plus linear at the pixel centre (the texel itself) times 1.
        const auto pixels = readBack(output);
        // Pixel (2, 1) is entry 1 * 5 + 2 = 7 of the rows. At a texel centre the linear sample
        // equals the texel and w[1] is 1, so red is 2 * 0.25 = 0.5.
        const Pixel r = ramp(2, 1);
        EXPECT_NEAR(pixels[7][0], 2 * r[0], 1e-4);
    }
}

TEST_F(GLSLRuntimeRules, WillRunInHardwareDecidesOnce) {
    // More inputs and array parameters than the context has units (unit 0 is never handed out);
    // the language allows at most 15 inputs, arrays make up the rest.
    const int32_t units = OGL::ExtensionQuery::Instance().numberOfTextureUnits();
    ASSERT_GT(units, 0);
    // Asks for exactly as many textures as there are units, one more than can be handed out. With
    // 16 units that is 15 inputs and 1 array, with 8 units 8 inputs and no array.
    const int32_t inputs = std::min(units, 15), arrays = units - inputs;
    std::ostringstream body;
    for (int32_t i = 0; i < inputs; ++i) body << "input image4 i" << i << ";\n";
    for (int32_t a = 0; a < arrays; ++a) body << "parameter float a" << a << "[2];\n";
    body << "output pixel4 dst;\nvoid evaluatePixel() {\n  float4 s = float4(0.0);\n";
    // Each input and array contributes to the result, so the kernel really uses them all.
    for (int32_t i = 0; i < inputs; ++i) body << "  s += sampleNearest(i" << i << ", outCoord());\n";
    for (int32_t a = 0; a < arrays; ++a) body << "  s.x += a" << a << "[1];\n";
    body << "  dst = s;\n}";
    GLSLPerPixelRuntime tooMany(compiled(body.str(), Float16FilteringInHardware));
    EXPECT_FALSE(tooMany.willRunInHardware());
    ShaderManagerOGL* manager = ShaderManagerOGL::Instance();
    // Empties the shader cache, so the count starts from zero and a program linked by the next
    // call would show up in it.
    manager->clearAll();
    EXPECT_EQ(manager->numberOfPrograms(), 0u);
    EXPECT_FALSE(tooMany.willRunInHardware());
    EXPECT_EQ(manager->numberOfPrograms(), 0u);  // not compiled again

    // A shader Mesa refuses: false instead of an exception, and the same answer again.
    auto good = compiled("output pixel4 dst;\nvoid evaluatePixel() { dst = float4(1.0); }", Float16FilteringInHardware);
    // The interface is borrowed from a kernel that compiles, so the shader text alone is what
    // makes this runtime fail.
    GLSLPerPixelRuntime broken(
        GLSLPerPixelCompiledFunctionsTestAccess::make("void main(void) { undefined_call(); }",
                                                      GLSLPerPixelCompiledFunctionsTestAccess::interfaceOf(*good),
                                                      Float16FilteringInHardware));
    EXPECT_FALSE(broken.willRunInHardware());
    EXPECT_FALSE(broken.willRunInHardware());
    // Asked after the failure on the same context: a refused shader must not keep a good one from
    // linking.
    GLSLPerPixelRuntime fine(good);
    EXPECT_TRUE(fine.willRunInHardware());
    EXPECT_TRUE(fine.willRunInHardware());
}

TEST_F(GLSLRuntimeRules, FramebufferMessage) {
    GLSLPerPixelRuntime runtime(compiled("output pixel4 dst;\nvoid evaluatePixel() { dst = float4(1.0); }",
                                         Float16FilteringInHardware));
    // A texture without texels makes the attachment incomplete.
    ImageGPU output({{0, 0}, {0, 0}}, new (kMemoryTypeObject, __FILE__, __LINE__)
                                          OGL::Texture2D(OGL::Texture::INTERNALFORMAT_RGBA32F_ARB, 0, 0, false),
                    {1.0f, 1.0f});
    OGL::Framebuffer framebuffer;
    auto images = std::make_shared<GPUInputOutputImageSet>();
    images->outputImageMap = {{"dst", &output}};
    images->framebuffer = &framebuffer;
    Tidewire::ParameterSet none;
    try {
        // Expected to throw; getting past this call is the failure recorded on the next line.
        runtime.run(none, none, images);
        ADD_FAILURE() << "rendered into an empty texture";
    } catch (const OGL::ExceptionOGL& e) {
        // The exception carries the framebuffer status as its code. The status for an empty
        // attachment is left to the driver, so the text is checked against the status that was
        // actually reported.
        EXPECT_NE(e.code(), GLenum(GL_FRAMEBUFFER_COMPLETE));
        if (e.code() == GL_FRAMEBUFFER_UNSUPPORTED)
            EXPECT_EQ(e.text(), "Unsupported format (GL_TEXTURE_2D,GL_RGBA32F) for framebuffer object rendering.");
        else
            EXPECT_EQ(e.text(), "Framebuffer attachment error: " + TokenName(e.code()));
    }
    // Leave the context as the fixture expects it.
    framebuffer.detach(*output.texture(), 0);
    framebuffer.unbind();
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace
}  // namespace test
}  // namespace Qor::Kernforge
