// A small JPEG 2000 decoder for the code-streams the JPEG 2000 engine on OpenJPEG cannot take:
// those that declare their wavelet kernel with an arbitrary-transformation-kernel (ATK) segment.
// It decodes what the camera kit's rebuilt streams use and nothing more:
//   - any tile grid, tile-parts in any number, POC segments in the main or a tile's first header;
//   - the progressions LRCP, RLCP, RPCL, PCRL and CPRL, precincts, SOP and EPH markers;
//   - code-blocks with the style bits "reset", "terminate every pass", "vertically causal",
//     "predictable termination" and "segmentation symbols" (no bypass), and the camera's
//     packet-header convention in bit 0x40 (Lblock starts at 4; not high-throughput coding);
//   - scalar derived and expounded quantisation (irreversible transforms only);
//   - the 9/7 irreversible kernel and two-step whole-sample-symmetric ATK kernels applied in
//     floating point (the camera's 5/3 kernel: steps 0.25 and -0.5, scale 1);
//   - components of 1 to 16 bits, resolution reduction and a quality-layer limit.
// Everything else (reversible transforms, ROI, packed headers, multiple-component transforms) is
// refused with an Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace j2k {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A two-step lifting kernel: synthesis applies X(even) -= steps[0] × (left + right odd), then
// X(odd) -= steps[1] × (left + right even), after scaling even samples by K and odd ones by 1/K.
// The 9/7 kernel has four steps (its synthesis order).
struct Kernel {
    std::vector<float> steps;
    float k = 1.0f;
    static Kernel NineSeven();
};

// One-dimensional synthesis of the interleaved samples x[0 .. i1 - i0), whose first sample sits at
// coordinate i0 (even coordinates are low-pass), with whole-sample symmetric extension.
void Synthesize1D(const Kernel& kernel, float* x, int64_t i0, int64_t i1);
// Two-dimensional synthesis of interleaved samples, `height` rows of `width`, whose first sample
// sits at (u0, v0): every row, then every column, as Synthesize1D does it.
void Synthesize2D(const Kernel& kernel, float* data, size_t width, size_t height, int64_t u0, int64_t v0);

struct ComponentInfo {
    uint32_t precision = 0;
    bool isSigned = false;
    uint32_t dx = 1, dy = 1;
};

// Decoded samples of one component of one tile (or of the image).
struct Plane {
    uint32_t x0 = 0, y0 = 0;  // origin on the component's (reduced) grid
    uint32_t width = 0, height = 0;
    std::vector<int32_t> samples;  // rounded, level-shifted back and clamped to the precision
};

// Where a decode's time went (wall seconds, added up over the calls given it): decoding the
// code-blocks, and the wavelet synthesis with the samples' conversion.
struct DecodeTiming {
    double entropySeconds = 0;
    double waveletSeconds = 0;
};

class Codestream {
public:
    // Parses the main header and finds every tile-part; throws Error on anything malformed or
    // outside what this decoder handles. The bytes must outlive the object.
    Codestream(const uint8_t* data, size_t size);
    ~Codestream();
    Codestream(const Codestream&) = delete;
    Codestream& operator=(const Codestream&) = delete;

    uint32_t X0() const { return x0_; }
    uint32_t Y0() const { return y0_; }
    uint32_t X1() const { return x1_; }
    uint32_t Y1() const { return y1_; }
    uint32_t TileX0() const { return tx0_; }
    uint32_t TileY0() const { return ty0_; }
    uint32_t TileWidth() const { return tdx_; }
    uint32_t TileHeight() const { return tdy_; }
    uint32_t TilesWide() const { return tw_; }
    uint32_t TilesHigh() const { return th_; }
    const std::vector<ComponentInfo>& Components() const { return comps_; }
    // The main header's layer count and the smallest level count of the components.
    uint32_t Layers() const;
    uint32_t MinLevels() const;

    // Decodes tile `tile` (raster index): components 0..components-1, `discard` finest levels
    // left out, at most `layers` quality layers (0: all). The code-blocks, and then the
    // components' syntheses, are shared out among up to `threads` threads (the caller's one of
    // them); `timing`, when given, receives the time of the two stages.
    std::vector<Plane> DecodeTile(uint32_t tile, uint32_t components, uint32_t discard, uint32_t layers,
                                  uint32_t threads = 1, DecodeTiming* timing = nullptr) const;
    // Every tile, put together: one plane per component.
    std::vector<Plane> Decode(uint32_t components, uint32_t discard = 0, uint32_t layers = 0,
                              uint32_t threads = 1, DecodeTiming* timing = nullptr) const;

    struct Impl;

private:
    uint32_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
    uint32_t tx0_ = 0, ty0_ = 0, tdx_ = 0, tdy_ = 0, tw_ = 0, th_ = 0;
    std::vector<ComponentInfo> comps_;
    Impl* impl_ = nullptr;
};

// True when the main header of the code-stream carries an ATK segment (before the first SOT).
bool DeclaresKernel(const uint8_t* data, size_t size);
// True when the main coding style marks the camera's packet-header convention (code-block
// style bit 0x40: Lblock starts at 4), which OpenJPEG reads as high-throughput code-blocks.
bool UsesCameraLblock(const uint8_t* data, size_t size);

}  // namespace j2k
