// The draw both host-texture sinks make: the target texture cleared to transparent black and
// the input's pixels at `region` (pixels of the target) drawn there, through a framebuffer
// object of its own; texture unit 0 and 2D texturing are as before afterwards.
#pragma once

#include "framework/pixelhost/ImageGPU.h"
#include "outside/qor_core/Geometry.h"
#include "outside/qor_ogl/Texture.h"

namespace Qor::detail {

void drawIntoHostTexture(ImageGPU& input, const PositionExtentInWorldSpace& region, const OGL::Texture2& target);

}  // namespace Qor::detail
