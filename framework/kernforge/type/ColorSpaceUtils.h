// Names of the framework's colour spaces and the default colour space of a channel count.
#pragma once

#include <cstdint>

#include "outside/qor_core/ColorSpace.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge::ColorSpaceUtils {

// Exact, case-sensitive match with "RGBA", "CMYK", "RGB", "LAB", "GRAY_ALPHA", "GRAY", "NONE";
// any other text is refused ("false").
Qor::ColorSpace colorSpaceFromString(const QorString& name);
bool isColorSpaceString(const QorString& name);
// 1 GRAY, 2 GRAY_ALPHA, 3 RGB, 4 RGBA; other counts are refused ("false").
Qor::ColorSpace defaultColorSpace(int32_t channelCount);

}  // namespace Qor::Kernforge::ColorSpaceUtils
