// The GLSL texts of the bilateral grid on the GPU (legacy fixed-function interface).
#pragma once

namespace Qor::FastBilateralShaders {

extern const char* const kPassThroughVertex;
extern const char* const kLuminanceScatterVertex;
extern const char* const kLabScatterVertex;
extern const char* const kScatterAccumulateFragment;
// The pass that finds the smallest and largest range value (luminance or Lab lightness).
extern const char* const kLuminanceBoundsVertex;
extern const char* const kLabBoundsVertex;
extern const char* const kBoundsFragment;
extern const char* const kSpatialBlurFragment;
extern const char* const kRangeBlurFragment;
// The slice fragment shaders; `hardwareFilter` chooses the variant that reads the grid with
// the hardware's bilinear filter over the one that mixes four nearest reads itself.
const char* sliceFragment(bool lab, bool hardwareFilter);

}  // namespace Qor::FastBilateralShaders
