// The bilateral filter on the GPU through a bilateral grid, entirely in OpenGL. Every pixel of
// the compute region is drawn as one point into a grid whose spatial axes are the pixel position
// over the spatial sigma and whose range axis is its luminance (or its Lab lightness, with
// "colorize") over the range sigma, additive blending summing values and counts; the grid is
// blurred with a 7-tap Gaussian along x, y and range and the sums divided by the counts; the
// output is sliced out of the grid at each pixel's own position and value, interpolated along
// all three axes. Without "colorize" the output is grey; in both modes it keeps the input's
// alpha. Output pixel (x, y) is computed from input pixel (x, y), wherever the input image lies.
//
// The grid is one 2D texture with the range slices side by side: cell (x, y, z) is texel
// (x + gridX z, y); every axis keeps 4 empty cells on each side. Slices that do not fit in one
// row of the texture go on in rows above it, each gridY texels high: cell (x, y, z) is then texel
// (x + gridX (z mod n), y + gridY floor(z / n)) with n slices in a row. The range axis spans 0 to 1,
// or, when a float image holds range values beyond, the image's own smallest to largest value,
// as the CPU grid takes them; in luminance mode it ends 10 range sigmas below 0 and above 1,
// since values beyond change no result but their own (the results are limited to [0, 1]). A
// pixel whose value is off the axis, or not a number, stays out of the grid and keeps its own
// value, as on the CPU. A grid that no texture of the device holds, or whose rows of slices
// beyond the first would take more than the texture pool's size, is refused, naming its size and
// the range values and sigmas that make it so.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/pixelhost/ShaderManagerOGL.h"
#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

namespace OGL {
class Framebuffer;
}

class GLStateStack;

class FastBilateralFilterGPU : public ImageFilter {
public:
    // One pooled texture, exactly sized, given back to the pool when the holder goes.
    class ScopedTexture2D {
    public:
        // InternalException "internalTexture_ != NULL" when the pool gives none.
        ScopedTexture2D(uint32_t width, uint32_t height, OGL::Texture::InternalFormat format);
        ~ScopedTexture2D();
        ScopedTexture2D(const ScopedTexture2D&) = delete;
        ScopedTexture2D& operator=(const ScopedTexture2D&) = delete;
        OGL::Texture2D& texture() const;
        void bind(uint32_t unit) const;
        void unbind(uint32_t unit) const;

    private:
        OGL::Texture2D* internalTexture_ = nullptr;
    };

    static constexpr uint64_t paddingXY_ = 4;
    static constexpr uint64_t paddingZ_ = 4;

    FastBilateralFilterGPU();
    ~FastBilateralFilterGPU() override;

    Tidewire::IntervalParameter<float2>* spatialSigma() { return pSpatialSigma_; }
    const Tidewire::IntervalParameter<float2>* spatialSigma() const { return pSpatialSigma_; }
    Tidewire::IntervalParameter<float>* rangeSigma() { return pRangeSigma_; }
    const Tidewire::IntervalParameter<float>* rangeSigma() const { return pRangeSigma_; }
    Tidewire::Parameter<bool>* colorize() { return pColorize_; }
    const Tidewire::Parameter<bool>* colorize() const { return pColorize_; }

    // Both: the region outset by (ceil(2.146 sigma x), ceil(2.146 sigma y)) on each side.
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;
    // Whether the grid for `region` fits into one texture of this device.
    virtual bool canCreateTextureForRender(const PositionExtentInWorldSpace& region);
    // Float textures, a float render target that passed the probe, and compiled programs.
    bool willRunInHardware() override { return bRunsInHardware_; }

    // The grid size (x, y, range) of the last run, and its slices in one row of the texture.
    uint64_t gridX() const { return gridX_; }
    uint64_t gridY() const { return gridY_; }
    uint64_t gridZ() const { return gridZ_; }
    uint64_t slicesPerRow() const { return slicesPerRow_; }
    // The slice program reads the grid with the hardware's bilinear filter (devices whose
    // half-float textures filter linearly: vendor value 2 of the OpenGL layer).
    bool slicesWithHardwareFilter() const { return bHardwareSlice_; }

protected:
    void internalProcess() override;

private:
    enum Program {
        LuminanceScatter, LabScatter, LuminanceSlice, LabSlice, SpatialBlur, RangeBlur, LuminanceBounds, LabBounds,
        ProgramCount
    };

    void compilePrograms();
    void copyDataFromTextureObjectToVBO(ImageGPU& input, GLStateStack& stack);
    // The range axis, as the CPU grid sets it: 0 to 1 when every range value (luminance, or Lab
    // lightness) that is a number lies within, otherwise from the smallest such value to the
    // largest (in luminance mode no further than kLuminanceReach range sigmas beyond 0 and 1,
    // which then are the limits of the values placed on the grid). Found by a pass over the
    // input's points unless the input's format holds values from 0 to 1 only.
    void findRangeAxis(const ImageGPU& input, GLStateStack& stack);
    // gridZ and the rows of slices, for the range axis found: one row when the slices fit side
    // by side in one texture, more only within the texture pool's size; otherwise refused,
    // naming the texture's size and what makes it so.
    void layOutGrid();
    // RGBA16F over the range axis of 0 to 1, RGBA32F over a wider one.
    OGL::Texture::InternalFormat gridFormat() const;
    // The uniforms of the grid's layout: gridSizes, slicesPerRow, gridTexture.
    void setLayout(OGL::Program& program) const;
    uint64_t textureWidth() const { return gridX_ * slicesPerRow_; }
    uint64_t textureHeight() const { return gridY_ * sliceRows_; }
    ScopedTexture2D* scatterInput(GLStateStack& stack);
    ScopedTexture2D* blurSpace1D(const ScopedTexture2D& grid, float2 delta, float2 twoDelta, GLStateStack& stack);
    ScopedTexture2D* blurRange(const ScopedTexture2D& grid, GLStateStack& stack);
    void slice(ImageGPU& input, const ScopedTexture2D& quotientGrid, GLStateStack& stack);
    // The pass over the whole grid: viewport, projection and one textured quad.
    void drawGridQuad();
    // The quad over the output's pixel rectangle with the input's texture coordinates there.
    void drawOutputQuad(const ImageGPU& input);
    ScopedTexture2D* newGrid() const;
    OGL::Program* program(Program which);
    void deleteBuffers();

    Tidewire::IntervalParameter<float2>* pSpatialSigma_ = nullptr;
    Tidewire::IntervalParameter<float>* pRangeSigma_ = nullptr;
    Tidewire::Parameter<bool>* pColorize_ = nullptr;
    bool bRunsInHardware_ = true;
    bool bHardwareSlice_ = false;
    Tidewire::ConstInput<ImageGPU> o_InputImage;
    Tidewire::ConstOutput<ImageGPU> o_OutputImage;
    OGL::Framebuffer* pFramebuffer_ = nullptr;
    ImageGPU* pOutputImage_ = nullptr;
    ShaderProgramProxyOGL programs_[ProgramCount];
    ExtentInPixelSpace sourceExtent_{0, 0};
    uint64_t gridY_ = 0, gridX_ = 0, gridZ_ = 0;
    uint64_t slicesPerRow_ = 0, sliceRows_ = 1;
    float rangeSigma_ = 0.0f, spatialSigmaX_ = 0.0f, spatialSigmaY_ = 0.0f;
    // The lowest range value of the range axis and its span, and the range values a pixel's
    // must lie within to be placed on the grid (findRangeAxis).
    float rangeLow_ = 0.0f, rangeSpan_ = 1.0f;
    float rangeLowest_ = 0.0f, rangeHighest_ = 0.0f;
    GLuint colorBuffer_ = 0;
    GLuint positionBuffer_ = 0;
};

}  // namespace Qor
