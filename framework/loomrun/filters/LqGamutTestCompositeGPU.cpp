/*
 * Draws the input image and a gamut-test result together through one program that mixes in a
 * warning colour. preProcess puts the test result on texture unit 1 and the image on unit 0, then
 * locks the program and loads its uniforms; internalProcess renders, and postProcess clears both
 * units and gives the program back. bProgramInUse_ records that the run holds the program, so that
 * the error path in releaseState and the normal path in postProcess release it once between them.
 */
#include "framework/loomrun/filters/LqGamutTestCompositeGPU.h"

#include <epoxy/gl.h>

#include "framework/loomrun/filters/GLStateUtils.h"
#include "framework/loomrun/filters/LqDisplayShaders.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Program.h"

namespace Qor {

LqGamutTestCompositeGPU::LqGamutTestCompositeGPU()
    : SimpleFilterGPU("LqGamutTestCompositeGPU"), o_GamutTestResultImage(QorString("GamutTestResultInputImage"), this) {
    addImageInput(&o_GamutTestResultImage);
    ScopedPtr<Tidewire::IntervalParameter<float4>> apColor(QOR_NEW Tidewire::IntervalParameter<float4>(
        float4(1.0f, 0.0f, 0.0f, 1.0f), float4(0.0f, 0.0f, 0.0f, 0.0f), float4(1.0f, 1.0f, 1.0f, 1.0f),
        QorString("color"), QorString()));
    ScopedPtr<Tidewire::IntervalParameter<float>> apOpacity(
        QOR_NEW Tidewire::IntervalParameter<float>(1.0f, 0.0f, 1.0f, QorString("opacity"), QorString()));
    // Ownership passes from the scoped pointers to the raw members, which the destructor frees.
    pColor_ = apColor.release();
    registerParameter(pColor_);
    pOpacity_ = apOpacity.release();
    registerParameter(pOpacity_);
    // A filter whose program cannot be registered is still constructed; callers learn of it
    // through willRunInHardware.
    try {
        compilePrograms();
    } catch (...) {
        bRunsInHardware_ = false;
    }
}

LqGamutTestCompositeGPU::~LqGamutTestCompositeGPU() {
    deleteTagged(pColor_);
    deleteTagged(pOpacity_);
}

void LqGamutTestCompositeGPU::compilePrograms() {
    LqDisplayShaders::compileProgram(programProxy_, LqDisplayShaders::kGamutTestComposite);
}

void LqGamutTestCompositeGPU::preProcess() {
    Node::preProcess();
    ImageGPU& result = o_GamutTestResultImage.dataReference();
    ImageGPU& input = o_InputImage.dataReference();
    {
        // OpenGL applies texture binding, filtering and wrapping to the active unit, so unit 1
        // must be current while the test result is set up. The guard then brings back whichever
        // unit was active before, which need not be 0, hence the explicit switch to unit 0 for the
        // image.
        ScopedActiveTextureUnitRestore restore;
        OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(1));
        result.enable(1);
        result.bind(1);
        result.setFilter(GL_NEAREST, GL_NEAREST);
        result.setWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    }
    OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(0));
    input.enable(0);
    input.bind(0);
    input.setFilter(GL_NEAREST, GL_NEAREST);
    input.setWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    OGL::Program* program = programProxy_.LockOglProgram();
    bProgramInUse_ = true;
    program->enable();
    const float4& color = pColor_->value();
    program->setUniform_Unsafe("color", color.x, color.y, color.z, color.w);
    program->setUniform_Unsafe("opacity", pOpacity_->value());
    program->setUniform_Unsafe("_outOffset", 0.0f, 0.0f);
    program->setUniform_Unsafe("_outPixelExtent", 1.0f, 1.0f);
    // Both sources get the same offset 0 and delta 1, so neither is shifted or scaled against the
    // other.
    program->setUniform_Unsafe("src_offset", 0.0f, 0.0f);
    program->setUniform_Unsafe("src_delta", 1.0f, 1.0f);
    program->setUniform_Unsafe("gamutResult_offset", 0.0f, 0.0f);
    program->setUniform_Unsafe("gamutResult_delta", 1.0f, 1.0f);
    // These numbers must match the units bound above; swapping them would make the shader read the
    // image as the gamut mask.
    program->setUniformSampler2D_Unsafe("src_sampler", 0);
    program->setUniformSampler2D_Unsafe("gamutResult_sampler", 1);
}

void LqGamutTestCompositeGPU::internalProcess() {
    try {
        preRender();
        renderAndTearDown();
    } catch (...) {
        // Rendering is aborted first, then the textures and the program are released, and the
        // caller still sees the original exception.
        abortRender();
        releaseState();
        throw;
    }
}

void LqGamutTestCompositeGPU::releaseState() {
    {
        ScopedActiveTextureUnitRestore restore;
        OGL::TextureUnit::Unit(1).disable2D();
        // The connector may hold no image at this point, so the pointer is tested, and the unit
        // itself is reset to the default texture either way.
        if (ImageGPU* result = o_GamutTestResultImage.dataPointer()) result->bindDefault();
        OGL::TextureUnit::Unit(1).bind2DDefault();
    }
    {
        ScopedActiveTextureUnitRestore restore;
        if (ImageGPU* input = o_InputImage.dataPointer()) input->bindDefault();
        OGL::TextureUnit::Unit(0).bind2DDefault();
    }
    if (bProgramInUse_) {
        // Cleared before the calls, so a second pass through here or through postProcess does not
        // release the program again.
        bProgramInUse_ = false;
        programProxy_.LockOglProgram()->disable();
        programProxy_.UnlockOglProgram();
    }
}

void LqGamutTestCompositeGPU::postProcess() {
    // Copied because the member is cleared before the base call, while the unlock after that call
    // still depends on it.
    const bool inUse = bProgramInUse_;
    {
        ScopedActiveTextureUnitRestore restore;
        OGL::TextureUnit::Unit(1).disable2D();
        if (ImageGPU* result = o_GamutTestResultImage.dataPointer()) result->bindDefault();
        OGL::TextureUnit::Unit(1).bind2DDefault();
    }
    {
        ScopedActiveTextureUnitRestore restore;
        OGL::TextureUnit::Unit(0).bind2DDefault();
    }
    bProgramInUse_ = false;
    if (inUse) programProxy_.LockOglProgram()->disable();
    ImageFilter::postProcess();
    if (inUse) programProxy_.UnlockOglProgram();
}

}  // namespace Qor
