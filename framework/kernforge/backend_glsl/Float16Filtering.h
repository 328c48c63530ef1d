// Whether the GPU filters half-float textures itself (0) or the generated program interpolates
// linearly sampled inputs itself from unfiltered texels (1); the mode travels from the GLSL
// generator to the GLSL per-pixel runtime.
#pragma once

#include <cstdint>

namespace Qor::Kernforge {

enum Float16Filtering : int32_t {
    Float16FilteringInHardware = 0,
    Float16FilteringInShader = 1,
};

// 1 when the OpenGL layer reports that half-float textures cannot be filtered in the current
// context, else 0.
Float16Filtering float16Filtering();

}  // namespace Qor::Kernforge
