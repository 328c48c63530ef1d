// Runs one general-purpose function compiled one lane wide (a graph's evaluateParameters):
// inputs loaded by name, the code run once, every output register appended in name order.
#pragma once

#include <memory>

#include "framework/kernforge/backend_vdx/IR2VdxGeneralPurposeBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeBase.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeConstantsBase.h"
#include "framework/tidewire/ParameterSet.h"

namespace Qor::Kernforge {

class IR2VdxGeneralPurposeRuntime : public VdxRuntimeBase {
public:
    // Compiled functions without their function are refused ("pFunction_"). Constants with too
    // few buffers, or none, are replaced by the runtime's own, which the caller never sees.
    IR2VdxGeneralPurposeRuntime(std::shared_ptr<IR2VdxGeneralPurposeCompiledFunctions> compiled,
                                std::shared_ptr<VdxRuntimeConstantsBase> constants);
    ~IR2VdxGeneralPurposeRuntime() override;

    // Inputs without a register are ignored. An array result is refused after the run, with
    // the outputs that sort before it already appended.
    void runFunction(const Tidewire::ParameterSet& inputs, Tidewire::ParameterSet& outputs);

    const std::shared_ptr<VdxRuntimeConstantsBase>& constants() const { return constants_; }

private:
    std::shared_ptr<IR2VdxGeneralPurposeCompiledFunctions> compiled_;
    std::shared_ptr<VdxRuntimeConstantsBase> constants_;
};

}  // namespace Qor::Kernforge
