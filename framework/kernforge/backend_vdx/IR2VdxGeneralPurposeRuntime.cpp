/*
 * Runs a compiled general-purpose function once per call. Inputs go by name through the function's
 * register map into constant buffers, the code then runs on the runtime's context, and the map is
 * walked again to turn output registers into parameters. The constant buffers are held by the
 * runtime and used again by the next call.
 */
#include "framework/kernforge/backend_vdx/IR2VdxGeneralPurposeRuntime.h"

#include "framework/kernforge/backend_vdx/VdxPerFrameRuntime.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/VdxConstantContext.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace WS = WGFShaderCompiler;

// Called while the base class is initialised, before the members, so `compiled` has not been moved
// from yet and a null pointer is refused first.
static VdxContextInfo infoOf(const std::shared_ptr<IR2VdxGeneralPurposeCompiledFunctions>& compiled) {
    QOR_CHECK(compiled != nullptr, "pCompiledFunctions");
    return compiled->getContextInfo();  // refuses a missing function
}

IR2VdxGeneralPurposeRuntime::IR2VdxGeneralPurposeRuntime(std::shared_ptr<IR2VdxGeneralPurposeCompiledFunctions> compiled,
                                                         std::shared_ptr<VdxRuntimeConstantsBase> constants)
    : VdxRuntimeBase(1, infoOf(compiled)), compiled_(std::move(compiled)), constants_(std::move(constants)) {
    const int32_t n = compiled_->getContextInfo().numConstantBuffers;
    // With n of 3, constants with 2 slots are dropped and replaced below, while 3 or more are kept
    // and shared with the caller.
    if (constants_ && constants_->constantContext()->SlotCount() < n) constants_.reset();
    if (!constants_) constants_ = std::make_shared<VdxRuntimeConstantsBase>(n);
}

IR2VdxGeneralPurposeRuntime::~IR2VdxGeneralPurposeRuntime() {
    constants_.reset();
    compiled_.reset();
}

void IR2VdxGeneralPurposeRuntime::runFunction(const Tidewire::ParameterSet& inputs, Tidewire::ParameterSet& outputs) {
    const VdxFunction& f = *compiled_->pFunction_;
    const RegisterMap& regMap = *f.spSM4RegMap;
    for (const auto& p : inputs) {
        const QorString n = p->name();
        auto it = regMap.find(std::string(n.begin(), n.end()));
        if (it != regMap.end()) constants_->SetConstantBuffer(it->second.mStartOffset, p, 0);
    }
    runVdxFunctionOnce(m_pContext, *constants_, f);
    for (auto it = regMap.begin(); it != regMap.end(); ++it) {
        if (it->second.mRegType == WS::OPERAND_TYPE_OUTPUT) outputs.insert(ConstructParameterFromReg(it, true));
        else if (it->second.mRegType == WS::OPERAND_TYPE_INDEXABLE_TEMP) QOR_THROW("false && \"TODO\"");
    }
}

}  // namespace Qor::Kernforge
