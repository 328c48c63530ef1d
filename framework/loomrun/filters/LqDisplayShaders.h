// The GLSL texts of the photo editor's display filters (checkerboard, tone mapping, gamut-test
// composite): kernel-compiler output kept as text, one shared vertex shader and one fragment
// shader per program.
#pragma once

namespace Qor {
class ShaderProgramProxyOGL;
}

namespace Qor::LqDisplayShaders {

extern const char* const kVertexShader;
extern const char* const kCheckerBoard;
extern const char* const kCheckerBoardGamma;
extern const char* const kToneMapping;
extern const char* const kGamutTestComposite;

// Adds the fragment text, then the shared vertex text, to the proxy and registers it with the
// shader manager of the current context; InternalException when there is none.
void compileProgram(ShaderProgramProxyOGL& proxy, const char* fragment);

}  // namespace Qor::LqDisplayShaders
