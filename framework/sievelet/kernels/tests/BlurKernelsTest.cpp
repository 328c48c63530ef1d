// The blur kernels of the library through the kernel-check harness: each row runs on llvmpipe
// and on the CPU against a plain C++ loop written from the kernel's formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "framework/tidewire/NodeLibrarian.h"

#include "framework/sievelet/kernels/tests/BlurReference.h"
#include "framework/sievelet/kernels/tests/RadialBlurReference.h"
#include "framework/sievelet/tests/KernelCheckHarness.h"

using namespace sievelet_test;

namespace {

// The image is much smaller than the reach of the widest blurs here, 49 or more taps to each side,
// so many taps fall outside it. Kernel and reference loop then have to agree on what an outside
// sample gives, not only on the weights.
constexpr int kW = 24, kH = 7;

using radial_reference::radial;
using radial_reference::radialZoom;

// The accumulator comes in by value and goes back as the result, so callers must assign it, as in
// sum = add(sum, ...). All four channels, alpha included, take the same weight.
Pixel add(Pixel a, const Pixel& b, float w) {
    for (std::size_t k = 0; k < 4; ++k) a[k] += w * b[k];
    return a;
}

// The pattern with every alpha raised to at least `floor`: kernels that unpremultiply after
// bilinear sampling are ill-conditioned near alpha 0 (the GPU's filter weights are not exact).
TestImage alphaFloor(TestImage image, float floor) {
    // Only alpha is raised and the colour channels stay as they are. The image is a copy, and the
    // tests build both the kernel's input and the reference's input from the returned one, so the
    // two sides still see the same pixels.
    for (Pixel& p : image.pixels) p[3] = std::max(p[3], floor);
    return image;
}

// The one-directional Gaussian: sigma from the radius, support, forward-quotient weights.
Pixel singleBlur(const TestImage& src, float x, float y, float radius, int direction, bool unpremultiply) {
    // Radius 3 gives 0.937 + 0.912 = 1.849, and the support below becomes ceil(4.62) = 5 taps to
    // each side. Radius 100 would give about 35.8 and is held at 19.20755.
    double sigma = 0.5412309984495576 * std::sqrt(double(radius)) + 0.30401179571822373 * double(radius);
    sigma = std::clamp(sigma, 0.01, 19.20755);
    // The weight of tap k is a to the power k squared, which equals exp(-k² / (2 sigma²)). At
    // radius 0 sigma is held at 0.01, so a = exp(-5000) underflows to 0 in double precision, every
    // neighbour weighs 0 and only the centre is left.
    const double a = std::exp(-0.5 / (sigma * sigma));
    const int support = std::max(2, int(std::ceil(2.5 * sigma)));
    double total = 0.5;
    for (int k = 1; k <= support; ++k) total += std::pow(a, double(k * k));
    // The total holds half the centre weight plus one side, so c = 0.5 / total makes the centre
    // and both sides add up to 1. No division by the weights is needed after the loop.
    const double c = 0.5 / total;
    // Any direction other than 0 means vertical, which is what the row with direction 7 checks.
    const float dx = direction == 0 ? 1.0f : 0.0f, dy = direction == 0 ? 0.0f : 1.0f;
    Pixel sum = add({0, 0, 0, 0}, src.nearest(x, y), float(c));
    // The largest sigma gives ceil(2.5 * 19.20755) = 49, so the cap and the clamp on sigma agree.
    // If the clamp were raised alone, the total would count taps that this loop skips and the
    // weights would no longer add up to 1.
    for (int k = 1; k <= std::min(support, 49); ++k) {
        const float w = float(c * std::pow(a, double(k * k)));
        sum = add(sum, src.nearest(x + float(k) * dx, y + float(k) * dy), w);
        sum = add(sum, src.nearest(x - float(k) * dx, y - float(k) * dy), w);
    }
    return unpremultiply ? unpremultiplied(sum) : sum;
}

// The fixture adds nothing of its own; it only gives these tests their own suite name.
class BlurKernelsTest : public KernelCheckTest {};

TEST_F(BlurKernelsTest, SingleBlur) {
    const TestImage src = patternImage(kW, kH, 1);
    // The reference lambda stored in the KernelCase is called after row has returned, so it
    // captures radius, direction and the flag by value. The image reaches it through the inputs
    // map under the same name the kernel uses, "src".
    auto row = [&](const std::string& what, float radius, int direction, bool unpremultiply) {
        return KernelCase{what,
                          "TLVO Qor SingleBlur",
                          {param("radius", radius), param("direction", direction),
                           param("doUnpremultiply", unpremultiply)},
                          {{"src", src}},
                          [=](const Inputs& in, float x, float y) {
                              return singleBlur(in.at("src"), x, y, radius, direction, unpremultiply);
                          }};
    };
    checkAll({row("radius 0 returns the input", 0.0f, 0, false),
              row("radius 3 horizontally", 3.0f, 0, false),
              row("radius 3 vertically", 3.0f, 1, false),
              row("radius 5, direction 7 is vertical, unpremultiplied", 5.0f, 7, true),
              row("radius 100: sigma pegged, 49 taps each side", 100.0f, 0, false)});
}

// Radius 0: the neighbour weights underflow and the output is the input exactly as sampled.
TEST_F(BlurKernelsTest, SingleBlurAtRadiusZeroIsTheInput) {
    const TestImage src = patternImage(kW, kH, 2);
    checkAll({KernelCase{"radius 0",
                         "TLVO Qor SingleBlur",
                         {param("radius", 0.0f), param("direction", 0)},
                         {{"src", src}},
                         [](const Inputs& in, float x, float y) { return in.at("src").nearest(x, y); }}});
}


// ---- Simple1DGaussBlur ----------------------------------------------------------------------

Pixel simple1DGauss(const TestImage& src, float x, float y, float radius, int direction) {
    // The 101 taps sit at half-pixel offsets from -50.5 to 49.5, so no tap falls on the centre
    // itself. The two nearest lie half a pixel to either side and share the largest weight.
    Pixel sum{0, 0, 0, 0};
    double total = 0.0;
    for (int i = 0; i <= 100; ++i) {
        // Adding 1 to the radius keeps the division valid at radius 0. The weight falls to 0 just
        // past loc = 1, so about radius + 1 pixels to each side count: radius 4 uses the ten
        // offsets from -4.5 to 4.5. At radius 0 only the offsets -0.5 and 0.5 remain, each with a
        // weight of about 0.506.
        const double loc = std::fabs(i - 50.5) / (double(radius) + 1.0);
        const double w = std::clamp(1.0 - 1.102 * (1.0 - std::exp(-2.378 * loc * loc)), 0.0, 1.0);
        const float o = float(i) - 50.5f;
        sum = add(sum, direction == 0 ? src.nearest(x + o, y) : src.nearest(x, y + o), float(w));
        total += w;
    }
    // The weights are not normalised beforehand, so the sum is divided by what was actually added.
    // For radius 0 and up the total cannot be 0, because the taps at -0.5 and 0.5 always have a
    // positive weight.
    for (float& v : sum) v = float(v / total);
    return sum;
}

TEST_F(BlurKernelsTest, Simple1DGaussBlur) {
    const TestImage src = patternImage(kW, kH, 3);
    auto row = [&](const std::string& what, float radius, int direction) {
        return KernelCase{what, "Qor Simple 1D Gauss Blur", {param("radius", radius), param("direction", direction)},
                          {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              return simple1DGauss(in.at("src"), x, y, radius, direction);
                          }};
    };
    checkAll({row("radius 0", 0.0f, 0), row("radius 2.5 horizontally", 2.5f, 0), row("radius 4 vertically", 4.0f, 1)});
}

// ---- SingleBoxBlur --------------------------------------------------------------------------

// Tap weights k = 0..support of `iterations` boxes of width 2 r + 1 convolved (iterations 1 to
// 4), by direct discrete convolution; the Gaussian of equal variance for five or more.
std::vector<double> boxWeights(int iteration, float radius) {
    // The radius is rounded to the nearest whole pixel for the box cases, so 1.6 gives r = 2 and
    // 24.6 gives r = 25. The Gaussian case below uses the unrounded radius.
    int r = int(radius + 0.5f);
    if (iteration >= 5) {
        // A box of width 2 radius + 1 has variance (radius + 0.5)² / 3, and variances add under
        // convolution, hence the square root of iteration / 3. Five iterations at radius 2 give
        // sigma 3.23 and support 7; 25 iterations at radius 12 give 36.1 and support 78. The upper
        // limit holds the support to about 100 taps.
        const double sigma = std::min(std::sqrt(iteration / 3.0) * (double(radius) + 0.5), 100.0 / 2.146);
        const int support = int(std::ceil(2.146 * sigma));
        std::vector<double> w;
        // These weights start at 1 for the centre and do not add up to 1. That is enough because
        // maskedBlur divides by the weights it used.
        for (int k = 0; k <= support; ++k) w.push_back(std::exp(-0.5 * k * k / (sigma * sigma)));
        return w;
    }
    // An iteration count below 1 is treated as a single box.
    const int n = std::max(iteration, 1);
    // The limits keep n * r, the number of taps to each side, at 100 or less: 100 for one box, 2 *
    // 50 for two, 75 for three and 100 for four.
    r = std::min(r, n == 1 ? 100 : n == 2 ? 50 : 25);
    std::vector<double> kernel{1.0};
    for (int b = 0; b < n; ++b) {
        // Each pass widens the kernel by 2 r entries, so its length stays odd, 2 n r + 1, and
        // there is an exact middle. Two boxes of r = 2 give 1, 2, 3, 4, 5, 4, 3, 2, 1 over 25.
        std::vector<double> next(kernel.size() + std::size_t(2 * r), 0.0);
        for (std::size_t i = 0; i < kernel.size(); ++i)
            for (int j = 0; j <= 2 * r; ++j) next[i + std::size_t(j)] += kernel[i] / (2 * r + 1);
        kernel = next;
    }
    const std::size_t centre = kernel.size() / 2;
    // Only the middle and the right half are returned, since the kernel is symmetric; maskedBlur
    // applies each entry after the first to both sides. For two boxes of r = 2 that is 5, 4, 3, 2,
    // 1 over 25.
    return std::vector<double>(kernel.begin() + std::ptrdiff_t(centre), kernel.end());
}

// The defaults are so wide that every sample counts as inside, so an unset Box means no masking.
// All four edges are inclusive, which is why callers that mask by pixel centres move the boundary
// in by half a pixel.
struct Box {
    float l = -1e30f, t = -1e30f, r = 1e30f, b = 1e30f;
    bool inside(float x, float y) const { return l <= x && t <= y && x <= r && y <= b; }
};

// A masked symmetric blur: the centre always in the colour sum, every weight counted only
// inside the box; divided by the weights used (the weighted sum stays where none is).
Pixel maskedBlur(const TestImage& src, float x, float y, const std::vector<double>& w, int direction, const Box& box,
                 bool centreMasked) {
    const float dx = direction == 0 ? 1.0f : 0.0f, dy = 1.0f - dx;
    const bool centreIn = box.inside(x, y);
    // With centreMasked false, a centre outside the box still adds its colour while its weight
    // stays out of the total. For a 5-pixel box with left edge 4 and x = 3.5, the taps at 4.5 and
    // 5.5 give a total of 0.4, while the sum holds three colours at 0.2 each. With centreMasked
    // true an outside centre adds nothing to either.
    Pixel sum = add({0, 0, 0, 0}, src.nearest(x, y), float(centreMasked && !centreIn ? 0.0 : w[0]));
    double total = centreIn ? w[0] : 0.0;
    for (std::size_t k = 1; k < w.size(); ++k)
        for (float s : {1.0f, -1.0f}) {
            const float px = x + s * float(k) * dx, py = y + s * float(k) * dy;
            if (!box.inside(px, py)) continue;
            sum = add(sum, src.nearest(px, py), float(w[k]));
            total += w[k];
        }
    // When no weight was counted the sum is left undivided: the centre times w[0], or zero if the
    // centre is masked as well.
    if (total != 0.0)
        for (float& v : sum) v = float(v / total);
    return sum;
}

TEST_F(BlurKernelsTest, SingleBoxBlur) {
    const TestImage src = patternImage(kW, kH, 4);
    auto row = [&](const std::string& what, int iteration, float radius, int direction, bool repeat,
                   Qor::float4 boundary = Qor::float4(0, 0, 512, 512)) {
        Box box;
        // The half-pixel inset turns the edges into the first and last pixel centres: a boundary
        // from 4 to 20 accepts 4.5 to 19.5, which is pixels 4 to 19. Without repeat the box stays
        // unlimited although the boundary parameter is still set, so the row also checks that the
        // kernel ignores it then.
        if (repeat) box = Box{boundary[0] + 0.5f, boundary[1] + 0.5f, boundary[2] - 0.5f, boundary[3] - 0.5f};
        return KernelCase{what, "TLVO Qor SingleBoxBlur",
                          {param("iteration", iteration), param("radius", radius), param("direction", direction),
                           param("repeatEdgePixels", repeat), param("boundary", boundary)},
                          {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              return maskedBlur(in.at("src"), x, y, boxWeights(iteration, radius), direction, box, false);
                          }};
    };
    // The rows take each branch of boxWeights: one to four boxes, then the Gaussian. Radius 60 and
    // the 25-iteration case, with support 78, need more than 50 taps to each side.
    checkAll({row("box", 1, 1.0f, 0, false), row("tent", 2, 2.0f, 0, false), row("quadratic", 3, 2.0f, 1, false),
              row("cubic", 4, 1.6f, 0, false), row("Gaussian of five boxes", 5, 2.0f, 0, false),
              row("Gaussian beyond the first 50 taps", 25, 12.0f, 0, false),
              row("box beyond the first 50 taps", 1, 60.0f, 0, false),
              row("masked at the layer's left edge", 1, 2.0f, 0, true, Qor::float4(4, 0, 20, 7)),
              row("quadratic masked", 3, 2.0f, 0, true, Qor::float4(4, 0, 20, 7)),
              row("masked vertically", 2, 1.0f, 1, true, Qor::float4(0, 2, 24, 5))});
}

// One iteration of radius 2 averages 5 pixels with equal weights; with repeatEdgePixels the
// taps left of the layer's edge are left out and the rest averaged.
TEST_F(BlurKernelsTest, SingleBoxBlurAveragesFivePixels) {
    const TestImage src = patternImage(kW, kH, 5);
    // Taps between `left` and `right` count; the centre's colour is always in the sum (weight
    // 1/5) but its weight in the normaliser only inside the layer.
    auto mean = [](const TestImage& s, float x, float y, float left, float right = 1e9f) {
        // Inside the range the sum starts at zero because k = 0 adds the centre below; starting
        // from the centre there would count it twice. Outside the range k = 0 is skipped, so the
        // centre is put in here without being counted in n.
        Pixel sum = x >= left && x < right ? Pixel{0, 0, 0, 0} : s.nearest(x, y);
        int n = 0;
        for (int k = -2; k <= 2; ++k)
            if (x + float(k) >= left && x + float(k) < right) {
                sum = add(sum, s.nearest(x + float(k), y), 1.0f);
                ++n;
            }
        // With no tap in range the sum holds only the centre, and dividing by 5 leaves it at its
        // plain box weight. For left = 3 this happens at x = 0.5, whose furthest tap is at 2.5.
        for (float& v : sum) v /= float(n == 0 ? 5 : n);
        return sum;
    };
    checkAll({{"equal weights", "TLVO Qor SingleBoxBlur", {param("iteration", 1), param("radius", 2.0f)}, {{"src", src}},
               [=](const Inputs& in, float x, float y) { return mean(in.at("src"), x, y, -1e9f); }},
              {"renormalised at the edge", "TLVO Qor SingleBoxBlur",
               {param("iteration", 1), param("radius", 2.0f), param("repeatEdgePixels", true),
                param("boundary", Qor::float4(3, 0, 24, 7))},
               {{"src", src}}, [=](const Inputs& in, float x, float y) { return mean(in.at("src"), x, y, 3.0f, 24.0f); }}});
}

// Three iterations at radius 40 are capped to radius 25: support 75.
TEST_F(BlurKernelsTest, SingleBoxBlurCapsThreeIterationsAtRadius25) {
    // The image is wider than the full kernel of 151 taps, so some pixels are computed without any
    // tap leaving it. That makes a wrong cap show in the weights themselves and not only at the
    // borders.
    const TestImage src = patternImage(180, 2, 6);
    checkAll({{"radius 40 taken as 25", "TLVO Qor SingleBoxBlur", {param("iteration", 3), param("radius", 40.0f)},
               {{"src", src}}, [](const Inputs& in, float x, float y) {
                   // The reference gets 24.6, which rounds to 25, and no masking, while the kernel
                   // gets 40. They can match only if the kernel lowers its radius.
                   return maskedBlur(in.at("src"), x, y, boxWeights(3, 24.6f), 0, Box{}, false);
               },
               0, 0, 4, 1e-4f}});
    EXPECT_EQ(boxWeights(3, 24.6f).size(), 76u);  // the oracle's support: 3 * 25
}

// ---- SingleChannelBlur ----------------------------------------------------------------------

Pixel channelBlur(const TestImage& src, float x, float y, Qor::float4 radius, int direction, const Box& box,
                  bool clampPixels, bool unpremultiply) {
    double a[4];
    int support = 2;
    for (int c = 0; c < 4; ++c) {
        const double r = radius[c];
        const double sigma = std::clamp(0.541231 * std::sqrt(r) + 0.304012 * r, 0.01, 19.23467);
        a[c] = std::exp(-0.5 / (sigma * sigma));
        // One support is shared by all channels and set by the widest. With radii 0, 1, 3 and 6
        // the last has sigma 3.15 and asks for 8 taps; narrower channels run through the same taps
        // with weights that have already faded, down to 0 for radius 0.
        support = std::max(support, int(std::ceil(2.5 * sigma)));
    }
    const float dx = direction == 0 ? 1.0f : 0.0f, dy = 1.0f - dx;
    Pixel out;
    for (int c = 0; c < 4; ++c) {
        // The centre has weight 1 and is always in the sum, but counts in the total only inside
        // the box, as in maskedBlur with centreMasked false.
        double sum = src.nearest(x, y)[std::size_t(c)], total = box.inside(x, y) ? 1.0 : 0.0;
        for (int k = 1; k <= std::min(support, 49); ++k)
            for (float s : {1.0f, -1.0f}) {
                const float px = x + s * float(k) * dx, py = y + s * float(k) * dy;
                if (!box.inside(px, py)) continue;
                const double w = std::pow(a[c], double(k) * k);
                sum += w * src.nearest(px, py)[std::size_t(c)];
                total += w;
            }
        out[std::size_t(c)] = float(total != 0.0 ? sum / total : sum);
    }
    if (clampPixels)
        for (std::size_t c = 0; c < 3; ++c) out[c] = std::clamp(out[c], 0.0f, std::max(out[3], 0.0f));
    return unpremultiply ? unpremultiplied(out) : out;
}

TEST_F(BlurKernelsTest, SingleChannelBlur) {
    const TestImage src = patternImage(kW, kH, 7);
    auto row = [&](const std::string& what, Qor::float4 radius, int direction, bool repeat, bool clampPixels,
                   bool unpremultiply) {
        const Qor::float4 boundary(2, 1, 21, 6);
        Box box;
        // This is the boundary above moved in by half a pixel on each side, written out by hand,
        // so the two must be changed together.
        if (repeat) box = Box{2.5f, 1.5f, 20.5f, 5.5f};
        return KernelCase{what, "TLVO Qor SingleChannelBlur",
                          {param("radius", radius), param("direction", direction), param("boundary", boundary),
                           param("repeatEdgePixels", repeat), param("doClampPixels", clampPixels),
                           param("doUnpremultiply", unpremultiply)},
                          {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              return channelBlur(in.at("src"), x, y, radius, direction, box, clampPixels, unpremultiply);
                          }};
    };
    checkAll({row("radius 0 everywhere returns the input", Qor::float4(0, 0, 0, 0), 0, false, false, false),
              row("one radius per channel", Qor::float4(0, 1, 3, 6), 0, false, false, false),
              row("vertical, masked", Qor::float4(2, 0.5f, 4, 1), 1, true, false, false),
              row("clipped to alpha, unpremultiplied", Qor::float4(5, 1, 0, 2), 0, true, true, true)});
}

// ---- SinglePassFastBlur ---------------------------------------------------------------------

TEST_F(BlurKernelsTest, SinglePassFastBlur) {
    const TestImage src = patternImage(kW, kH, 8);
    auto row = [&](const std::string& what, float radius, int direction, bool repeat) {
        Box box;
        if (repeat) box = Box{3, 1, 20, 6};  // the boundary itself, no half-pixel inset
        return KernelCase{what, "TLVO Qor SinglePassFastBlur",
                          {param("radius", radius), param("direction", direction), param("repeatEdgePixels", repeat),
                           param("boundary", Qor::float4(3, 1, 20, 6))},
                          {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              // Unlike the box blur rows, the last argument is true: a centre
                              // outside the boundary is left out of the sum as well as the total,
                              // so a pixel with no tap inside comes out as zero.
                              return maskedBlur(in.at("src"), x, y, fastBlurWeights(radius), direction, box, true);
                          }};
    };
    checkAll({row("radius 1 (the small-radius line)", 1.0f, 0, false), row("radius 4", 4.0f, 0, false),
              row("radius 3 vertically, masked", 3.0f, 1, true), row("radius 2.5 masked", 2.5f, 0, true)});
    // Radius 0: the outer coefficients are 0 and only the centre counts.
    checkAll({{"radius 0 returns the input", "TLVO Qor SinglePassFastBlur", {param("radius", 0.0f)}, {{"src", src}},
               [](const Inputs& in, float x, float y) { return in.at("src").nearest(x, y); }}});
}

// ---- Radial blurs ---------------------------------------------------------------------------

TEST_F(BlurKernelsTest, RadialBlurAndSpin) {
    const TestImage src = alphaFloor(patternImage(16, 12, 9), 0.25f);
    const Qor::float4 b(0, 0, 16, 12);
    auto row = [&](const std::string& id, const std::string& what, float amount, Qor::float2 c, int type, float tol) {
        std::vector<ParamValue> p{param("amount", amount), param("center", c), param("boundary", b)};
        // Only the combined kernel is given blur_type; the spin kernel is checked against the same
        // reference function with type 0.
        if (id == "TLVO Qor Radial Blur") p.push_back(param("blur_type", type));
        return KernelCase{what, id, p, {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              return radial(in.at("src"), x, y, amount, c, b, type == 1);
                          }, 0, 0, 4, tol};
    };
    // Spin of amount 0: one sample at the unrotated position.
    int samples = 0;
    // This call checks the reference itself, not a kernel: if it took more than one sample at
    // amount 0, the rows named for one sample would compare against the wrong thing.
    radial(src, 3.5f, 2.5f, 0.0f, Qor::float2(8, 6), b, false, &samples);
    EXPECT_EQ(samples, 1);
    checkAll({row("TLVO Qor Radial Blur", "spin 0 is one sample", 0.0f, Qor::float2(8, 6), 0, 0.0f),
              row("TLVO Qor Radial Blur Spin", "spin 0 is one sample", 0.0f, Qor::float2(8, 6), 0, 0.0f),
              row("TLVO Qor Radial Blur", "spin 10 degrees", 10.0f, Qor::float2(7, 5), 0, 0.01f),
              row("TLVO Qor Radial Blur Spin", "spin 25 degrees", 25.0f, Qor::float2(4, 9), 0, 0.01f),
              row("TLVO Qor Radial Blur", "zoom 0 is one sample", 0.0f, Qor::float2(8, 6), 1, 0.0f),
              row("TLVO Qor Radial Blur", "zoom 60", 60.0f, Qor::float2(8, 6), 1, 0.01f)});
}

TEST_F(BlurKernelsTest, RadialBlurZoom) {
    const TestImage src = alphaFloor(patternImage(16, 12, 10), 0.25f);
    const Qor::float4 b(0, 0, 16, 12);
    // The boundary is the same for every row and matches the 16 by 12 image, so the rows differ
    // only in amount, centre and tolerance.
    auto row = [&](const std::string& what, float amount, Qor::float2 c, float tol) {
        return KernelCase{what, "TLVO Qor Radial Blur Zoom",
                          {param("amount", amount), param("center", c), param("boundary", b)},
                          {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              return radialZoom(in.at("src"), x, y, amount, c, b);
                          }, 0, 0, 4, tol};
    };
    // At the centre (d near 0) 4 samples.
    int samples = 0;
    radialZoom(src, 6.5f, 4.5f, 300.0f, Qor::float2(8, 6), b, &samples);
    EXPECT_EQ(samples, 4);
    checkAll({row("amount 300", 300.0f, Qor::float2(8, 6), 0.01f), row("amount 40", 40.0f, Qor::float2(3, 2), 0.01f),
              // Far from the centre the count reaches 255; the 254 samples taken are averaged.
              row("amount 1000, centre far outside", 1000.0f, Qor::float2(-900, -900), 0.01f)});
}

// ---- directionalBlur ------------------------------------------------------------------------

TEST_F(BlurKernelsTest, DirectionalBlur) {
    const TestImage src = alphaFloor(patternImage(kW, kH, 11), 0.25f);
    auto row = [&](const std::string& what, float direction, float length, float tol) {
        return KernelCase{what, "TLVO Qor Motion Blur", {param("Direction", direction), param("Blur_Length", length)},
                          {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              return motionBlur(in.at("src"), x, y, direction, length);
                          }, 0, 0, 4, tol};
    };
    // Directions are in degrees, with 90 pointing towards larger y. At 30 degrees the taps fall
    // between pixel positions and depend on filtering, so that row is given a tolerance of 0.01.
    checkAll({row("length 0 returns the input, unpremultiplied", 0.0f, 0.0f, 0.0f),
              row("to the right", 0.0f, 4.0f, 0.0f), row("downwards", 90.0f, 3.0f, 0.0f),
              row("at 30 degrees", 30.0f, 5.0f, 0.01f), row("360 is 0", 360.0f, 4.0f, 0.0f)});
}

// ---- Bilateral2D ----------------------------------------------------------------------------

Pixel bilateral(const TestImage& src, float x, float y, Qor::float2 spatial, float range, bool colorize) {
    // Both axes share one falloff built from the product of the two sigmas, so the spatial weight
    // is round even when they differ; only the window below is stretched. A sigma of 0 or less
    // switches the factor to 1 and avoids dividing by zero.
    const double sD = spatial[0] > 0 && spatial[1] > 0 ? 1.0 / (2.0 * spatial[0] * spatial[1]) : 1.0;
    const double sR = range > 0 ? 1.0 / (2.0 * double(range) * range) : 1.0;
    // The window follows each sigma by itself: (1.5, 1.0) gives ceil(3.219) = 4 columns and
    // ceil(2.146) = 3 rows to each side.
    const int rx = int(std::ceil(2.146 * spatial[0])), ry = int(std::ceil(2.146 * spatial[1]));
    const Pixel o = src.nearest(x, y);
    // The three factors add up to 1, so a grey colour keeps its value.
    auto lum = [](double r, double g, double b) { return 0.3279 * r + 0.6557 * g + 0.0164 * b; };
    double sum[4] = {0, 0, 0, 0}, total = 0;
    for (int j = -ry; j <= ry; ++j)
        for (int i = -rx; i <= rx; ++i) {
            Pixel s = src.nearest(x + float(i), y + float(j));
            // The differences have to be taken before s is replaced by its grey value below,
            // because they compare the original colours.
            const double d[3] = {std::fabs(o[0] - s[0]), std::fabs(o[1] - s[1]), std::fabs(o[2] - s[2])};
            double distance;
            if (colorize) {
                distance = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            } else {
                // Without colorize the distance is the weighted sum of absolute differences and is
                // not squared, unlike the colour case, so the same rangeSigma acts differently in
                // the two modes. A difference of 0.1 in each channel gives 0.1 here and 0.03 with
                // colorize.
                distance = lum(d[0], d[1], d[2]);
                const float g = float(lum(s[0], s[1], s[2]));
                s = {g, g, g, s[3]};
            }
            const double w = std::exp(-(i * i + j * j) * sD) * std::exp(-distance * sR);
            for (std::size_t c = 0; c < 4; ++c) sum[c] += w * s[c];
            total += w;
        }
    // The centre tap has distance 0 in both space and colour and so weighs exactly 1, which keeps
    // the total away from 0.
    return {float(sum[0] / total), float(sum[1] / total), float(sum[2] / total), float(sum[3] / total)};
}

TEST_F(BlurKernelsTest, Bilateral2D) {
    const TestImage src = patternImage(14, 9, 12);
    auto row = [&](const std::string& what, Qor::float2 spatial, float range, bool colorize) {
        return KernelCase{what, "TLVO Qor Simple Bilateral",
                          {param("spatialSigma", spatial), param("rangeSigma", range), param("colorize", colorize)},
                          {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              return bilateral(in.at("src"), x, y, spatial, range, colorize);
                          }, 0, 0, 4, 1e-4f};
    };
    checkAll({row("grey without colorize", Qor::float2(1.5f, 1.0f), 0.15f, false),
              row("colour distance with colorize", Qor::float2(1.0f, 2.0f), 0.3f, true)});
    // Without colorize the output is grey.
    KernelCase grey = row("grey", Qor::float2(1.2f, 1.2f), 0.2f, false);
    // This compares the kernel's own channels with each other and does not use the reference, so
    // an error shared by both would still show. It runs once on the GPU and once on the CPU.
    for (bool gpu : {true, false}) {
        const std::vector<Pixel> out = runKernel(grey, gpu);
        for (const Pixel& p : out) {
            EXPECT_NEAR(p[0], p[1], 2e-3f);
            EXPECT_NEAR(p[1], p[2], 2e-3f);
        }
    }
}

// ---- Region functions -----------------------------------------------------------------------

class BlurRegionsTest : public KernelCheckTest {
protected:
    // Creates the node by its id, sets the parameters and asks it for a region: with changed false
    // the input needed to produce r, with changed true the output affected when r of the input
    // changes. The unique_ptr owns the node and releases it through QorDeleter on return.
    Qor::PositionExtentInWorldSpace needed(const std::string& id, const std::vector<ParamValue>& params,
                                           const Qor::PositionExtentInWorldSpace& r, bool changed = false) {
        std::unique_ptr<Qor::ImageFilter, Qor::QorDeleter> node(dynamic_cast<Qor::ImageFilter*>(
            Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(Qor::QorString(id.c_str()),
                                                                           Qor::Tidewire::eNodeTargetGPU)));
        EXPECT_NE(node, nullptr) << id;
        // EXPECT_NE does not stop the test, so this return avoids using a null node. The caller
        // then gets r back and goes on to its next check.
        if (!node) return r;
        // The parameters have to be set before the region call, since the expected regions depend
        // on radius, direction and boundary.
        for (const ParamValue& p : params) p.set(*node);
        // The input's domain is larger than the rectangles expected below, so cutting a result to
        // the domain would not alter them.
        const Qor::ImageFilter::InputDODMap doms{{"src", rect(0, 0, 64, 64)}};
        return changed ? node->changed(r, "src", doms) : node->needed(r, "src", doms);
    }
};

TEST_F(BlurRegionsTest, SupportsAndBoundaries) {
    // Rectangles are given as position and size, so r covers x from 10 to 40 and y from 20 to 60.
    // An outset of 3 along x therefore gives position 7 and width 36.
    const auto r = rect(10, 20, 30, 40);
    // Both questions expect the same rectangles: the blurs reach equally far to either side, and
    // the radial ones answer from their boundary.
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "needed");
        // Simple1DGaussBlur: outset by the radius along the direction.
        EXPECT_EQ(needed("Qor Simple 1D Gauss Blur", {param("radius", 3.0f), param("direction", 0)}, r, changed),
                  rect(7, 20, 36, 40));
        EXPECT_EQ(needed("Qor Simple 1D Gauss Blur", {param("radius", 2.5f), param("direction", 1)}, r, changed),
                  rect(10, 17.5f, 30, 45));
        // directionalBlur: |support * (cos t, sin t)|; length 4: sigma 1.6986, support 4.
        const auto m = needed("TLVO Qor Motion Blur", {param("Direction", 90.0f), param("Blur_Length", 4.0f)}, r, changed);
        // These are compared with a tolerance because the cosine of 90 degrees does not come out
        // as exactly 0 in floating point. The support of 4 moves the top from 20 to 16 and adds 8
        // to the height.
        EXPECT_NEAR(m.position().x, 10.0f, 1e-4f);
        EXPECT_NEAR(m.position().y, 16.0f, 1e-4f);
        EXPECT_NEAR(m.extent().height, 48.0f, 1e-4f);
        // Bilateral2D: (ceil(2.146 sx), ceil(2.146 sy)) = (3, 5).
        EXPECT_EQ(needed("TLVO Qor Simple Bilateral", {param("spatialSigma", Qor::float2(1.0f, 2.0f))}, r, changed),
                  rect(7, 15, 36, 50));
        // The radial blurs: the boundary's region, RadialBlurZoom cut to the given region.
        EXPECT_EQ(needed("TLVO Qor Radial Blur", {param("boundary", Qor::float4(2, 3, 50, 60))}, r, changed),
                  rect(2, 3, 48, 57));
        // The boundary holds left, top, right and bottom, so (2, 3, 50, 60) becomes a size of 48
        // by 57. The result reaches beyond r, since it is the whole boundary and not its overlap
        // with r.
        EXPECT_EQ(needed("TLVO Qor Radial Blur Spin", {param("boundary", Qor::float4(2, 3, 50, 60))}, r, changed),
                  rect(2, 3, 48, 57));
        // Here the boundary is intersected with r: x from 15 to 40 and y from 20 to 50, which
        // gives a size of 25 by 30.
        EXPECT_EQ(needed("TLVO Qor Radial Blur Zoom", {param("boundary", Qor::float4(15, 3, 50, 50))}, r, changed),
                  rect(15, 20, 25, 30));
    }
}

}  // namespace
