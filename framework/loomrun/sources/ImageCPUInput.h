// The CPU source of an image graph: feeds one ImageCPU into the graph, handing it to its output
// once per `emit`. It never copies pixels: its load calls wrap the caller's rows in an ImageCPU
// that borrows them, so that memory must stay valid and unchanged until the wrapper is let go
// (replaced, cleared or the node destroyed, and every run that shared it flushed).
//
// Emitting, readiness, the changed-buffer flag and the generated region behave as the GPU
// source's (ImageGPUInput).
#pragma once

#include <cstdint>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/loomrun/sources/PixelFormat.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

class ImageCPUInput : public ImageFilter {
public:
    ImageCPUInput();
    ~ImageCPUInput() override;

    void emit() override;
    bool canEmit() const override { return true; }
    bool hasBufferChanged() override;
    // The node's flush only: a source keeps no CPU result of its own.
    void flush() override;
    bool isReady() const override;
    PositionExtentInWorldSpace generated(const InputDODMap& inputDODs) const override;
    void setGeneratedRegion(const PositionExtentInWorldSpace& region) override;
    // The channel count of the held image's format; InternalException "im" without an image.
    uint64_t getNumChannelsOutput() const override;

    // Every set call first refuses, with InternalException "ImageCPU already set on input",
    // while a releasable image (set with setImageCPU and not released) is held.
    // Owned releasably: the node deletes it unless it is released.
    void setImageCPU(ImageCPU* image);
    // Owned: the node deletes it when the last holder lets go; it cannot be released.
    void setImageCPUWithRegularOwnership(ImageCPU* image);
    // The caller keeps the image.
    void setImageCPUWithNoOwnership(ImageCPU* image);
    // As ImageGPUInput::releaseImageGPU.
    ImageCPU* releaseImageCPU();
    ImageCPU* getImageCPU();
    const ImageCPU* getImageCPU() const;
    // The image the last run handed out; InternalException "Enforce spData_.get() != NULL" when
    // the output holds none.
    const ImageCPU* operator->() const;
    void clear();

    // Of the held image; InternalException "No ImageCPU set yet." without one.
    uint64_t width() const;
    uint64_t height() const;
    ExtentInPixelSpace size() const;
    int offsetX() const;
    int offsetY() const;
    PositionInPixelSpace offset() const;

    // Wrap the caller's rows (`rowLength` pixels apart, 0: `region` wide) in an ImageCPU of
    // the format the data and `format` give, owned by the node (the rows stay the caller's).
    // The graph only reads them. A row length below the width, or a format outside
    // tePixelFormat (ParameterException "Invalid pixel format."), is refused and the node keeps
    // its image.
    void load8BitUnsignedImageData(const uint8_t* data, const PositionExtentInPixelSpace& region,
                                   const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                   uint64_t rowLength);
    void load16BitUnsignedImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                    const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                    uint64_t rowLength);
    void load32BitFloatImageData(const float* data, const PositionExtentInPixelSpace& region,
                                 const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                 uint64_t rowLength);
    // Always InternalException "load16BitFloatImageData not supported for the CPU input
    // connector"; nothing changes.
    void load16BitFloatImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                 const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                 uint64_t rowLength);

protected:
    // Shares the held image (if any) with the output and disarms.
    void internalProcess() override;

private:
    void checkReleasable() const;
    // Holds `image` with `deleter`; the image already held stays held as it is.
    template <typename Deleter>
    void holdImage(ImageCPU* image, Deleter deleter);
    void wrap(int depth, const void* data, const PositionExtentInPixelSpace& region,
              const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format, uint64_t rowLength);
    const ImageCPU& heldImage() const;

    Tidewire::ConstDataPointer<ImageCPU> imageDataPtr_;
    bool bEmitted_ = true;
    bool bBufferChanged_ = false;
    bool bGeneratedFromImage_ = true;
    Tidewire::ConstOutput<ImageCPU> o_OutputImage;
};

}  // namespace Qor
