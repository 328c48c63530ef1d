// The kernel-check harness: one table row per kernel and case (client id, parameter values,
// input images made in the test and a reference written as a plain C++ loop). Each row runs
// through a real graph (source -> kernel node created by client id -> sink) on llvmpipe with
// the half-float precision hint and on the CPU (between the SIMD converters); both results are
// compared with the reference and with each other.
//
// Coordinates: pixel (i, j) covers [i, i + 1) x [j, j + 1); outCoord() of that pixel is its
// centre (i + 0.5, j + 0.5), which is what a reference receives. Sampling outside an input's
// rectangle gives transparent black (0, 0, 0, 0) for nearest and linear sampling alike, as the
// kernel language reads an input outside its domain of definition.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/Parameter.h"

namespace sievelet_test {

using Pixel = std::array<float, 4>;

// An RGBA float image placed at (0, 0), row by row.
struct TestImage {
    int width = 0, height = 0;
    std::vector<Pixel> pixels;

    TestImage() = default;
    TestImage(int w, int h, Pixel fill = {0, 0, 0, 0});
    // Pixel (i, j) from f(i, j).
    static TestImage generate(int w, int h, const std::function<Pixel(int, int)>& f);

    Pixel& at(int i, int j) { return pixels[std::size_t(j * width + i)]; }
    // Pixel (i, j), transparent black outside the image.
    Pixel texel(int i, int j) const;
    // sampleNearest at the position (x, y): the pixel holding it.
    Pixel nearest(float x, float y) const;
    // sampleLinear at (x, y): bilinear between the four pixel centres around it.
    Pixel linear(float x, float y) const;
};

// rgb times alpha, and its inverse (rgb divided by a nonzero alpha; alpha 0 leaves rgb).
inline Pixel premultiplied(Pixel p) {
    for (std::size_t k = 0; k < 3; ++k) p[k] *= p[3];
    return p;
}
inline Pixel unpremultiplied(Pixel p) {
    if (p[3] != 0.0f)
        for (std::size_t k = 0; k < 3; ++k) p[k] /= p[3];
    return p;
}

// A deterministic image of varied straight colours and alphas (seed picks the pattern); every
// channel lies in 0..1, a few alphas are 0 and a few 1.
TestImage patternImage(int w, int h, int seed);

// One parameter value of a row: its name and the setter that gives it to the node (the
// parameter must exist with exactly this value type).
struct ParamValue {
    std::string name;
    std::function<void(Qor::ImageFilter&)> set;
    std::string text;  // the value as written, for messages
};
template <typename T>
ParamValue param(const std::string& name, const T& value);

using Inputs = std::map<std::string, TestImage>;
// The reference: the output pixel whose centre is (x, y), from the inputs.
using Reference = std::function<Pixel(const Inputs&, float x, float y)>;

struct KernelCase {
    std::string what;      // the case, for messages
    std::string clientID;  // the node type created
    std::vector<ParamValue> parameters;
    Inputs inputs;         // by input name
    Reference reference;
    int width = 0, height = 0;   // output rectangle at (0, 0); 0: the first input's size
    int channels = 4;            // output channels compared
    float tolerance = 0.0f;      // extra absolute tolerance on both targets (kernels with
                                 // long sums or transcendental functions)
    // A variant compiled for the row from the kernel's text with preprocessor definitions (the
    // switches a compiling filter sets) instead of the start-up kernel of clientID; clientID
    // then only names the row.
    const char* text = nullptr;
    std::map<std::string, std::string> definitions{};
};

// Runs rows on the test's started library and llvmpipe context.
class KernelCheckTest : public SieveletStartedTest {
protected:
    // The output of the row's kernel for the given target (true: GPU), one pixel per output
    // position row by row; empty after a failure (reported).
    std::vector<Pixel> runKernel(const KernelCase& row, bool gpu);
    // Runs the row on both targets and compares with the reference and with each other.
    void check(const KernelCase& row);
    void checkAll(const std::vector<KernelCase>& rows) {
        for (const KernelCase& row : rows) check(row);
    }
};

// ---------------------------------------------------------------------------------------------

template <typename T>
ParamValue param(const std::string& name, const T& value) {
    std::ostringstream text;
    if constexpr (std::is_same_v<T, bool>) text << (value ? "true" : "false");
    else text << value;
    return ParamValue{name,
                      [name, value](Qor::ImageFilter& node) {
                          auto* p = dynamic_cast<Qor::Tidewire::Parameter<T>*>(node.parameter(Qor::QorString(name.c_str())));
                          ASSERT_NE(p, nullptr) << "no parameter " << name << " of this type";
                          p->setValue(value);
                      },
                      text.str()};
}

}  // namespace sievelet_test
