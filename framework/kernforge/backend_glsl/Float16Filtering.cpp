/*
 * Turns the OpenGL layer's answer into the generator's mode; nothing is stored here, so each call
 * asks again.
 */
#include "framework/kernforge/backend_glsl/Float16Filtering.h"

#include "outside/qor_ogl/ExtensionQuery.h"

namespace Qor::Kernforge {

Float16Filtering float16Filtering() {
    return OGL::ExtensionQuery::Instance().supportsHalfFiltering() ? Float16FilteringInHardware
                                                                    : Float16FilteringInShader;
}

}  // namespace Qor::Kernforge
