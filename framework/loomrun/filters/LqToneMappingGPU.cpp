/*
 * Draws the input image through a single tone-mapping program whose uniforms come from four
 * parameters. preProcess binds the image to texture unit 0, locks the program and loads the
 * uniforms; internalProcess renders; postProcess disables and unlocks. bProgramInUse_ is true
 * while a run holds the program, and whichever path releases it, normal or failed, clears the flag
 * first.
 */
#include "framework/loomrun/filters/LqToneMappingGPU.h"

#include <epoxy/gl.h>

#include "framework/loomrun/filters/LqDisplayShaders.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Program.h"

namespace Qor {

LqToneMappingGPU::LqToneMappingGPU() : SimpleFilterGPU("LqToneMappingGPU") {
    ScopedPtr<Tidewire::Parameter<bool>> apCurve(
        QOR_NEW Tidewire::Parameter<bool>(true, QorString("exposureGammaOrHDRCompression"), QorString()));
    ScopedPtr<Tidewire::IntervalParameter<float>> apExposure(
        QOR_NEW Tidewire::IntervalParameter<float>(0.0f, -20.0f, 20.0f, QorString("exposure"), QorString()));
    ScopedPtr<Tidewire::IntervalParameter<float>> apGamma(
        QOR_NEW Tidewire::IntervalParameter<float>(1.0f, 0.1f, 9.99f, QorString("gamma"), QorString()));
    // The default weights add up to 1, so a grey of 0.5 has luminance 0.5. The interval limits
    // each weight separately and nothing here normalises them: (1, 1, 1) would give that grey a
    // luminance of 1.5.
    ScopedPtr<Tidewire::IntervalParameter<float3>> apFactor(QOR_NEW Tidewire::IntervalParameter<float3>(
        float3(0.30f, 0.59f, 0.11f), float3(0.0f, 0.0f, 0.0f), float3(1.0f, 1.0f, 1.0f), QorString("luminanceFactor"),
        QorString()));
    // The raw members take ownership here, and the destructor deletes them.
    pExposureGammaOrHDRCompression_ = apCurve.release();
    registerParameter(pExposureGammaOrHDRCompression_);
    pExposure_ = apExposure.release();
    registerParameter(pExposure_);
    pGamma_ = apGamma.release();
    registerParameter(pGamma_);
    pLuminanceFactor_ = apFactor.release();
    registerParameter(pLuminanceFactor_);
    try {
        compilePrograms();
    } catch (...) {
        bRunsInHardware_ = false;
    }
}

LqToneMappingGPU::~LqToneMappingGPU() {
    deleteTagged(pExposure_);
    deleteTagged(pGamma_);
    deleteTagged(pExposureGammaOrHDRCompression_);
    deleteTagged(pLuminanceFactor_);
}

void LqToneMappingGPU::compilePrograms() { LqDisplayShaders::compileProgram(programProxy_, LqDisplayShaders::kToneMapping); }

void LqToneMappingGPU::preProcess() {
    Node::preProcess();
    ImageGPU& input = o_InputImage.dataReference();
    input.enable(0);
    input.bind(0);
    input.setFilter(GL_NEAREST, GL_NEAREST);
    input.setWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    OGL::Program* program = programProxy_.LockOglProgram();
    bProgramInUse_ = true;
    program->enable();
    // The exposure is passed on as it stands, with no power of two taken: a setting of 3 reaches
    // the shader as 3, not 8.
    program->setUniform_Unsafe("scaling", pExposure_->value());
    program->setUniform_Unsafe("gamma", pGamma_->value());
    // One program holds both curves and this flag selects between them, so exposure and gamma are
    // loaded whatever its value.
    program->setUniform_Unsafe("exposureOrSimple", pExposureGammaOrHDRCompression_->value());
    const float3& factor = pLuminanceFactor_->value();
    program->setUniform_Unsafe("luminanceFactor", factor.x, factor.y, factor.z);
    program->setUniformSampler2D_Unsafe("hdrSrc_sampler", 0);
}

void LqToneMappingGPU::internalProcess() {
    try {
        preRender();
        renderAndTearDown();
    } catch (...) {
        // Without this the program would stay enabled and locked when rendering throws.
        abortRender();
        releaseProgram();
        throw;
    }
}

void LqToneMappingGPU::releaseProgram() {
    if (!bProgramInUse_) return;
    bProgramInUse_ = false;
    programProxy_.LockOglProgram()->disable();
    programProxy_.UnlockOglProgram();
}

void LqToneMappingGPU::postProcess() {
    // The local copy keeps the unlock paired with this run's lock, although the member is already
    // false when the base class runs.
    const bool inUse = bProgramInUse_;
    bProgramInUse_ = false;
    if (inUse) programProxy_.LockOglProgram()->disable();
    ImageFilter::postProcess();
    if (inUse) programProxy_.UnlockOglProgram();
}

}  // namespace Qor
