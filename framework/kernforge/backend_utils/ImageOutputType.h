// What the compiler knows about one output image of a kernel: its position among the kernel's
// output images, channel count, colour space and whether the kernel asks for its pixel size or
// pixel aspect ratio.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "outside/qor_core/ColorSpace.h"

namespace Qor::Kernforge {

class ImageOutputType {
public:
    // Both flags start false.
    ImageOutputType(int32_t index, int32_t channelCount, Qor::ColorSpace colorSpace)
        : index_(uint64_t(int64_t(index))), nChannels_(channelCount), colorSpace_(colorSpace) {}

    uint64_t index() const { return index_; }
    int32_t nChannels() const { return nChannels_; }
    Qor::ColorSpace colorSpace() const { return colorSpace_; }
    bool usedInPixelExtent() const { return usedInPixelExtent_; }
    bool usedInPAR() const { return usedInPAR_; }

    void setUsedInPixelExtent(bool used) { usedInPixelExtent_ = used; }
    void setUsedInPAR(bool used) { usedInPAR_ = used; }

private:
    uint64_t index_;
    int32_t nChannels_;
    bool usedInPixelExtent_ = false;
    bool usedInPAR_ = false;
    Qor::ColorSpace colorSpace_;
};

// Output name to description, in byte-wise name order.
using ImageOutputTypeMap = std::map<std::string, ImageOutputType>;

// Five lines: channels, index, colorSpace, used in pixelSize, used in PAR.
std::ostream& operator<<(std::ostream& os, const ImageOutputType& output);
// Per entry in key order: "name: " and the name, the entry's five lines, then the separator.
std::ostream& printOutputMap(std::ostream& os, const ImageOutputTypeMap& outputs, const std::string& separator);

}  // namespace Qor::Kernforge
