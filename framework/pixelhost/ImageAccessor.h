// Per-pixel access to images as four floats (red, green, blue, alpha), for slow paths and tests.
#pragma once

#include "framework/pixelhost/ImageCPU.h"
#include "outside/qor_core/Geometry.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

class ImageAccessorBase {
public:
    ImageAccessorBase() = default;
    ImageAccessorBase(const ImageAccessorBase&) = default;
    ImageAccessorBase& operator=(const ImageAccessorBase&) = default;
    virtual PositionExtentInPixelSpace positionExtent() const = 0;
    virtual PositionInPixelSpace position() const = 0;
    virtual ExtentInPixelSpace extent() const = 0;
    // Row length of the image's memory in pixels.
    virtual int physicalWidth() const = 0;
    virtual ~ImageAccessorBase() {}
};

class ImageReadAccessor : public virtual ImageAccessorBase {
public:
    // (x, y) in absolute pixel-space coordinates.
    virtual float4 getRGBAFloat4PixelAt(int x, int y) const = 0;
};

class ImageWriteAccessor : public virtual ImageAccessorBase {
public:
    // Limits each component to 0..1, then stores in the image's format.
    virtual void writeRGBAFloatPixel4At(const float4& value, int x, int y) = 0;
};

// The image must outlive the accessor. Coordinates are not tested: the caller keeps them
// within the image's capacity.
class ImageCPUReadAccessor : public ImageReadAccessor {
public:
    explicit ImageCPUReadAccessor(const ImageCPU& image) : image_(&image) {}
    PositionExtentInPixelSpace positionExtent() const override { return image_->positionExtent(); }
    PositionInPixelSpace position() const override { return image_->position(); }
    ExtentInPixelSpace extent() const override { return image_->extent(); }
    int physicalWidth() const override { return image_->capacityExtent().width; }
    float4 getRGBAFloat4PixelAt(int x, int y) const override;

private:
    const ImageCPU* image_;
};

class ImageCPUWriteAccessor : public ImageWriteAccessor {
public:
    explicit ImageCPUWriteAccessor(ImageCPU& image) : image_(&image) {}
    PositionExtentInPixelSpace positionExtent() const override { return image_->positionExtent(); }
    PositionInPixelSpace position() const override { return image_->position(); }
    ExtentInPixelSpace extent() const override { return image_->extent(); }
    int physicalWidth() const override { return image_->capacityExtent().width; }
    void writeRGBAFloatPixel4At(const float4& value, int x, int y) override;

private:
    ImageCPU* image_;
};

}  // namespace Qor
