/*
 * Draws the input image through one of two checkerboard programs, chosen anew for each run.
 * preProcess binds the image to texture unit 0, locks the chosen program and loads its uniforms;
 * internalProcess renders; postProcess disables and unlocks the program. pActiveProxy_ carries the
 * locked program between these steps and is null when the run holds none, which lets the error
 * path and postProcess share the clean-up without doing it twice.
 */
#include "framework/loomrun/filters/LqCheckerBoardGPU.h"

#include <epoxy/gl.h>

#include "framework/loomrun/filters/LqDisplayShaders.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Program.h"

namespace Qor {

LqCheckerBoardGPU::LqCheckerBoardGPU() : SimpleFilterGPU("LqCheckerBoardGPU") {
    ScopedPtr<Tidewire::Parameter<float4>> apColorA(
        QOR_NEW Tidewire::Parameter<float4>(float4(1.0f, 1.0f, 1.0f, 1.0f), QorString("colorA"), QorString()));
    QOR_CHECK(apColorA.get() != nullptr, "apColorA.get() != NULL");
    ScopedPtr<Tidewire::Parameter<float4>> apColorB(
        QOR_NEW Tidewire::Parameter<float4>(float4(0.8f, 0.8f, 0.8f, 1.0f), QorString("colorB"), QorString()));
    QOR_CHECK(apColorB.get() != nullptr, "apColorB.get() != NULL");
    ScopedPtr<Tidewire::Parameter<float2>> apCheckerSize(
        QOR_NEW Tidewire::Parameter<float2>(float2(16.0f, 16.0f), QorString("checkerSize"), QorString()));
    QOR_CHECK(apCheckerSize.get() != nullptr, "apCheckerSize.get() != NULL");
    ScopedPtr<Tidewire::IntervalParameter<float>> apGamma(
        QOR_NEW Tidewire::IntervalParameter<float>(1.0f, 0.1f, 9.99f, QorString("compositeGamma"), QorString()));
    // From here the raw members own the parameters and the destructor frees them. All four are
    // allocated before the first release, so a failed allocation leaves the earlier ones to their
    // scoped pointers.
    pColorA_ = apColorA.release();
    registerParameter(pColorA_);
    pColorB_ = apColorB.release();
    registerParameter(pColorB_);
    pCheckerSize_ = apCheckerSize.release();
    registerParameter(pCheckerSize_);
    pCompositeGamma_ = apGamma.release();
    registerParameter(pCompositeGamma_);
    // A failure in the first program also skips the second, so one flag covers both.
    try {
        compilePrograms();
    } catch (...) {
        bRunsInHardware_ = false;
    }
}

LqCheckerBoardGPU::~LqCheckerBoardGPU() {
    deleteTagged(pColorA_);
    deleteTagged(pColorB_);
    deleteTagged(pCheckerSize_);
    deleteTagged(pCompositeGamma_);
}

void LqCheckerBoardGPU::compilePrograms() {
    LqDisplayShaders::compileProgram(programProxy_, LqDisplayShaders::kCheckerBoard);
    LqDisplayShaders::compileProgram(gammaProgramProxy_, LqDisplayShaders::kCheckerBoardGamma);
}

void LqCheckerBoardGPU::preProcess() {
    Node::preProcess();
    ImageGPU& input = o_InputImage.dataReference();
    input.enable(0);
    input.bind(0);
    input.setFilter(GL_NEAREST, GL_NEAREST);
    input.setWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    const float gamma = pCompositeGamma_->value();
    const bool inGamma = usesGammaProgram(gamma);
    ShaderProgramProxyOGL& proxy = inGamma ? gammaProgramProxy_ : programProxy_;
    OGL::Program* program = proxy.LockOglProgram();
    // Remembering the proxy, not the gamma, means the clean-up reaches the program that was locked
    // even if "compositeGamma" changes during the run.
    pActiveProxy_ = &proxy;
    program->enable();
    if (inGamma) program->setUniform_Unsafe("gamma", gamma);
    const float4& a = pColorA_->value();
    const float4& b = pColorB_->value();
    program->setUniform_Unsafe("colorA", a.x, a.y, a.z, a.w);
    program->setUniform_Unsafe("colorB", b.x, b.y, b.z, b.w);
    const ExtentInPixelSpace capacity = input.capacityExtent();
    const float2& size = pCheckerSize_->value();
    // The cell size becomes a fraction of the input's capacity, separately per axis: 16 by 16
    // pixels in a capacity of 512 by 256 gives 0.03125 and 0.0625.
    program->setUniform_Unsafe("checkerSize", size.x / float(capacity.width), size.y / float(capacity.height));
    program->setUniformSampler2D_Unsafe("source_sampler", 0);
}

void LqCheckerBoardGPU::internalProcess() {
    try {
        preRender();
        renderAndTearDown();
    } catch (...) {
        // The program is given up before the exception travels on; releaseProgram leaves
        // pActiveProxy_ null, so a later postProcess would not touch the program again.
        abortRender();
        releaseProgram();
        throw;
    }
}

void LqCheckerBoardGPU::releaseProgram() {
    if (pActiveProxy_ == nullptr) return;
    ShaderProgramProxyOGL* proxy = pActiveProxy_;
    pActiveProxy_ = nullptr;
    proxy->LockOglProgram()->disable();
    proxy->UnlockOglProgram();
}

void LqCheckerBoardGPU::postProcess() {
    ShaderProgramProxyOGL* proxy = pActiveProxy_;
    pActiveProxy_ = nullptr;
    // The program is disabled before the base class finishes the run but stays locked until that
    // has returned.
    if (proxy != nullptr) proxy->LockOglProgram()->disable();
    ImageFilter::postProcess();
    if (proxy != nullptr) proxy->UnlockOglProgram();
}

}  // namespace Qor
