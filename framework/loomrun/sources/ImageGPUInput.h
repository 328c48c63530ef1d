// The GPU source of an image graph: holds one ImageGPU and hands it to its output once per
// `emit`. The host gives it a finished image (owned releasably or borrowed) or pixel rows in
// main memory, from which it makes a pooled texture of exactly the region's size.
//
// The constructor, the set, load, release and clear calls and the destructor make, fill or
// free textures and buffer objects: the graph's OpenGL context must be current on the calling
// thread, and none of them may overlap a run of the graph.
#pragma once

#include <cstdint>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/loomrun/sources/PixelFormat.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/pixelhost/TextureUpload.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

class ImageGPUInput : public ImageFilter {
public:
    ImageGPUInput();
    // Lets go of the image (deleted when owned, unreleased and held nowhere else).
    ~ImageGPUInput() override;

    // Arms one hand-out: the next run finds the source ready.
    void emit() override;
    bool canEmit() const override { return true; }
    // Whether an image was set since the last question; the answer resets the flag.
    bool hasBufferChanged() override;
    // Ready while armed and the output is empty.
    bool isReady() const override;
    // The held image's world rectangle (empty without an image) until setGeneratedRegion.
    PositionExtentInWorldSpace generated(const InputDODMap& inputDODs) const override;
    void setGeneratedRegion(const PositionExtentInWorldSpace& region) override;
    bool willRunInHardware() override { return true; }

    // The node owns the image and deletes it when the last holder lets go, unless it was
    // released. Setting the image already held keeps it as it is held.
    void setImageGPU(ImageGPU* image);
    // The caller keeps the image; no holder ever deletes it.
    void setImageGPUWithNoOwnership(ImageGPU* image);
    // Hands the image to the caller: null when none is held; InternalException "wasReleased"
    // when another holder (the output of a run not yet flushed) still shares it, after which
    // the node no longer holds it and the last holder deletes it; "Enforce deleter != NULL"
    // for an image held without ownership (it stays held).
    ImageGPU* releaseImageGPU();
    ImageGPU* getImageGPU() const;
    // Lets go of the image; no flag changes.
    void clear();

    // Of the held image; InternalException "No ImageGPU set yet." without one.
    uint64_t width() const;
    uint64_t height() const;
    int2 size() const;
    int offsetX() const;
    int offsetY() const;
    int2 offset() const;

    // Pixel rows into a new texture of exactly `region`'s size at `region`'s position; rows
    // lie `rowLength` pixels apart in `data` (0: `region` wide), the first row of `data`
    // becomes texture row 0. The texture is four-channel, its precision chosen by the
    // "OutputPrecisionHint" parameter (see recommendedImageGPUPixelFormat). The node keeps its
    // previous image when any step fails.
    void load8BitUnsignedImageData(const uint8_t* data, const PositionExtentInPixelSpace& region,
                                   const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                   uint64_t rowLength);
    void load16BitUnsignedImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                    const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                    uint64_t rowLength);
    // Half-float bit patterns; InternalException "load16BitFloatImageData not supported for this
    // graphic card" without half-float transfers into float textures.
    void load16BitFloatImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                 const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                 uint64_t rowLength);
    void load32BitFloatImageData(const float* data, const PositionExtentInPixelSpace& region,
                                 const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                 uint64_t rowLength);
    // The same, filled with one synchronous sub-image call instead of the strip upload.
    void load8BitUnsignedImageData_DEPRECATED_2_0(const uint8_t* data, const PositionExtentInPixelSpace& region,
                                                  const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                                  uint64_t rowLength);
    void load16BitUnsignedImageData_DEPRECATED_2_0(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                                   const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                                   uint64_t rowLength);
    void load16BitFloatImageData_DEPRECATED_2_0(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                                const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                                uint64_t rowLength);
    void load32BitFloatImageData_DEPRECATED_2_0(const float* data, const PositionExtentInPixelSpace& region,
                                                const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                                uint64_t rowLength);

protected:
    // Shares the image with the output and disarms; InternalException "imageDataPtr_.hasData()"
    // without an image.
    void internalProcess() override;

    // GL_BGRA, GL_RGBA, GL_RGB, GL_LUMINANCE; ParameterException "Invalid pixel format." for
    // any other value.
    static GLenum ConvertToPixelFormatGL(tePixelFormat format);
    // The texture format a load makes from its natural format `base`: RGBA8 for hint 8, RGBA16F
    // for hint 16F, `base` while unspecified; ParameterException "Invalid output precision
    // hint." for the other hints.
    ImageGPU::tePixelFormat recommendedImageGPUPixelFormat(ImageGPU::tePixelFormat base) const;

private:
    // `base`: the texture format the caller's data naturally fills; `type`: its transfer type.
    void load(ImageGPU::tePixelFormat base, OGL::Texture::Type type, bool synchronous, const void* data, const PositionExtentInPixelSpace& region,
              const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format, uint64_t rowLength);
    void holdImage(ImageGPU* image, bool owned);
    const ImageGPU& heldImage() const;

    Tidewire::ConstDataPointer<ImageGPU> imageDataPtr_;
    bool bEmitted_ = true;
    bool bBufferChanged_ = false;
    bool bGeneratedFromImage_ = true;
    Tidewire::ConstOutput<ImageGPU> o_OutputImage;
    TextureUpload textureUpload_;
};

}  // namespace Qor
