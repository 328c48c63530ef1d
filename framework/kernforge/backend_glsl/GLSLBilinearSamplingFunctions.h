// The GLSL helpers that sample an image linearly in the shader (for GPUs that cannot filter
// half-float textures): their names, result types and texts, one per channel count 1 to 4.
#pragma once

#include <cstdint>
#include <string>

namespace Qor::Kernforge {

// ".r", ".rg", ".rgb", "" for 1 to 4 channels; another count is refused ("false").
std::string sampleLinearSwizzle(int32_t channels);
// "_Qor_SampleLinear" and the count.
std::string sampleLinearFunctionName(int32_t channels);
// "float", "vec2", "vec3", "vec4".
std::string sampleLinearTypeName(int32_t channels);
// The whole definition: the four texels around the world-space position, mixed by the
// position's fraction in pixel units.
std::string sampleLinearFunction(int32_t channels);

}  // namespace Qor::Kernforge
