// What the compiler knows about one input image of a kernel: channel count, sampling, colour
// space and whether the kernel asks for its pixel size or pixel aspect ratio.
#pragma once

#include <cstdint>
#include <ostream>

#include "outside/qor_core/ColorSpace.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

enum SampleType : int32_t { sampleNone = 0, sampleNearest = 1, sampleLinear = 2 };

class ImageInputType {
public:
    // Both flags start false.
    ImageInputType(int32_t channelCount, SampleType sampleType, Qor::ColorSpace colorSpace)
        : nChannels_(channelCount), sampleType_(sampleType), colorSpace_(colorSpace) {}

    int32_t nChannels() const { return nChannels_; }
    SampleType sampleType() const { return sampleType_; }
    Qor::ColorSpace colorSpace() const { return colorSpace_; }
    bool usedInPixelExtent() const { return usedInPixelExtent_; }
    bool usedInPAR() const { return usedInPAR_; }

    void setSampleType(SampleType t) { sampleType_ = t; }
    void setUsedInPixelExtent(bool used) { usedInPixelExtent_ = used; }
    void setUsedInPAR(bool used) { usedInPAR_ = used; }

private:
    int32_t nChannels_;
    SampleType sampleType_;
    bool usedInPixelExtent_ = false;
    bool usedInPAR_ = false;
    Qor::ColorSpace colorSpace_;
};

using ImageInputTypeMap = QorMap<QorString, ImageInputType>;

// The name ("sampleNone", "sampleNearest", "sampleLinear"); other values are refused ("false").
std::ostream& operator<<(std::ostream& os, SampleType type);
// Five lines: channels, type, colorSpace, used in pixelSize, used in PAR.
std::ostream& operator<<(std::ostream& os, const ImageInputType& input);
// Per entry in key order: "name: " and the name, the entry's five lines, an empty line.
std::ostream& operator<<(std::ostream& os, const ImageInputTypeMap& inputs);

}  // namespace Qor::Kernforge
