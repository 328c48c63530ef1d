// A source that turns a host's displacement map into a two-channel float texture
// (PIXEL_FORMAT_LUMINANCE_ALPHA32F: x displacement, y displacement) at (0, 0), read with the
// edge texels repeated outwards, and hands it to its output once per `emit`.
//
// The constructor and setDeformationMap make and fill a texture: the graph's OpenGL context must
// be current.
#pragma once

#include <cstdint>
#include <string>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/TypedConnectors.h"

// A displacement map as the host fills it: `width` x `height` samples, row after row without
// gaps, each two floats (the displacement in x, then in y).
struct DeformationMap {
    int32_t width;
    int32_t height;
    const float* samples;
};

namespace Qor {

class DeformationSource : public ImageFilter {
public:
    DeformationSource(const std::string& name, const DeformationMap* map);
    ~DeformationSource() override;

    void emit() override { bEmitted_ = false; }
    bool canEmit() const override { return true; }
    // Ready while armed, a texture is held and the output is empty.
    bool isReady() const override;
    // The world rectangle at (0, 0) of the texture's size, whatever region was set.
    PositionExtentInWorldSpace generated(const InputDODMap& inputDODs) const override;
    bool willRunInHardware() override { return true; }

    // A new texture from `map` (a null map: 0 x 0, nothing copied); the previous texture stays
    // when this fails. The emitted state does not change.
    void setDeformationMap(const DeformationMap* map);
    uint64_t width() const;
    uint64_t height() const;
    ExtentInPixelSpace size() const;

protected:
    void internalProcess() override;

private:
    bool bEmitted_ = true;
    Tidewire::ConstDataPointer<ImageGPU> imageDataPtr_;
    Tidewire::ConstOutput<ImageGPU> o_OutputImage;
};

}  // namespace Qor
