// Names of OpenGL numbers, for messages.
#pragma once

#include <epoxy/gl.h>

#include <string>

namespace Qor {

// "GL_RGBA8" for 0x8058; numbers without a known name are written as hexadecimal ("0x1234").
std::string TokenName(GLenum token);

}  // namespace Qor
