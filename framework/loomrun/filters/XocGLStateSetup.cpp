/*
 * Puts a draw's OpenGL state in place in the constructor and takes it away in the destructor, so
 * the object's lifetime spans the draw. The constructor locks the adapter's program, then pushes
 * scoped state objects onto a stack while it walks the adapter's textures, and sets the matrices
 * last. The program must be enabled before the uniforms are set, because OpenGL uniform calls act
 * on the program in use. Both teardown paths delete the stack first and unlock the program second.
 */
#include "framework/loomrun/filters/XocGLStateSetup.h"

#include "framework/loomrun/filters/XocDataAdapter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Program.h"

namespace Qor {

XocGLStateSetup::XocGLStateSetup(XocDataAdapter* xocDataAdapter) : xocDataAdapter_(xocDataAdapter) {
    QOR_CHECK(xocDataAdapter_ != nullptr, "Enforce xocDataAdapter_ != NULL");
    // The stack stays in a local owner until the setup is complete, since a constructor that
    // throws does not get its destructor run and a raw member would leak.
    ScopedPtr<GLStateStack> apStateStack(QOR_NEW GLStateStack());
    QOR_CHECK(apStateStack.get() != nullptr, "Enforce apStateStack.get() != NULL");
    OGL::Program* program = nullptr;
    try {
        program = xocDataAdapter_->lockProgramObject();
        apStateStack->push(QOR_NEW ScopedProgramEnable(program));
        apStateStack->push(QOR_NEW ScopedActiveTextureUnitRestore());
        program->setUniformSampler2D_Unsafe(xocDataAdapter_->getInputSamplerName().c_str(), 0);

        for (auto tex1DIter = xocDataAdapter_->begin1DTextures(); tex1DIter != xocDataAdapter_->end1DTextures();
             ++tex1DIter) {
            const uint32_t textureUnit = tex1DIter->second.second;
            // Unit 0 belongs to the input sampler set above, so a lookup texture there would
            // collide with the input image.
            QOR_CHECK(textureUnit > 0, "textureUnit > 0");
            QOR_CHECK(tex1DIter->second.first != nullptr, "Enforce tex1DIter->second.first != NULL");
            QOR_CHECK(tex1DIter->second.first->get() != nullptr, "Enforce tex1DIter->second.first->get() != NULL");
            QOR_CHECK(!tex1DIter->first.empty(), "!tex1DIter->first.empty()");
            apStateStack->push(QOR_NEW ScopedTexture1DEnablerWithActivation(textureUnit));
            apStateStack->push(QOR_NEW ScopedTexture1DBindUnbindWithActivation(textureUnit, *tex1DIter->second.first->get()));
            program->setUniformSampler1D_Unsafe(tex1DIter->first.c_str(), GLint(textureUnit));
        }
        for (auto tex3DIter = xocDataAdapter_->begin3DTextures(); tex3DIter != xocDataAdapter_->end3DTextures();
             ++tex3DIter) {
            const uint32_t textureUnit = tex3DIter->second.second;
            QOR_CHECK(textureUnit > 0, "textureUnit > 0");
            QOR_CHECK(tex3DIter->second.first != nullptr, "Enforce tex3DIter->second.first != NULL");
            QOR_CHECK(tex3DIter->second.first->get() != nullptr, "Enforce tex3DIter->second.first->get() != NULL");
            QOR_CHECK(!tex3DIter->first.empty(), "!tex3DIter->first.empty()");
            apStateStack->push(QOR_NEW ScopedTexture3DEnablerWithActivation(textureUnit));
            apStateStack->push(QOR_NEW ScopedTexture3DBindUnbindWithActivation(textureUnit, *tex3DIter->second.first->get()));
            program->setUniformSampler3D_Unsafe(tex3DIter->first.c_str(), GLint(textureUnit));
        }
        for (auto mat3Iter = xocDataAdapter_->beginMatrix3s(); mat3Iter != xocDataAdapter_->endMatrix3s(); ++mat3Iter) {
            QOR_CHECK(!mat3Iter->first.empty(), "!mat3Iter->first.empty()");
            // The uniform call gets a bare pointer without a length, so a 3 by 3 matrix must bring
            // at least 9 values; 8 would raise here instead of being read past the end.
            QOR_CHECK(mat3Iter->second.size() >= 9, "Enforce &mat3Iter->second[ 0 ] != NULL");
            program->setUniformMatrix3_Unsafe(mat3Iter->first.c_str(), mat3Iter->second.data());
        }
        for (auto mat4Iter = xocDataAdapter_->beginMatrix4s(); mat4Iter != xocDataAdapter_->endMatrix4s(); ++mat4Iter) {
            QOR_CHECK(!mat4Iter->first.empty(), "!mat4Iter->first.empty()");
            QOR_CHECK(mat4Iter->second.size() >= 16, "Enforce &mat4Iter->second[ 0 ] != NULL");
            program->setUniformMatrix4_Unsafe(mat4Iter->first.c_str(), mat4Iter->second.data());
        }
    } catch (...) {
        // The state objects go while the program is still locked. A null program means that the
        // lock gave none, so there is nothing to unlock.
        apStateStack.reset();
        if (program != nullptr) xocDataAdapter_->unlockProgramObject();
        throw;
    }
    apStateStack_ = apStateStack.release();
}

XocGLStateSetup::~XocGLStateSetup() {
    deleteTagged(apStateStack_);
    xocDataAdapter_->unlockProgramObject();
}

}  // namespace Qor
