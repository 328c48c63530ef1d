/*
 * Compiles the region functions found in a kernel's per-frame module and keeps up to four results
 * in one object. A single back-end compiler serves the whole list and has its translator reset
 * after each function. The result object then merges the functions' counts, prints their records
 * and deletes them on destruction.
 */
#include "framework/kernforge/backend_vdx/IR2VdxPerFrameFunctionsBackEndCompiler.h"

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_vdx/VdxModulePreparation.h"
#include "framework/kernforge/qorir/Function.h"

namespace Qor::Kernforge {

VdxPerFrameCompiledFunctions::~VdxPerFrameCompiledFunctions() {
    delete pEvaluateDependents_;
    delete pNeeded_;
    delete pChanged_;
    delete pGenerated_;
}

VdxContextInfo VdxPerFrameCompiledFunctions::getContextInfo() const {
    VdxContextInfo info;
    if (!pEvaluateDependents_ && !pNeeded_ && !pChanged_ && !pGenerated_) return info;
    // Without evaluateDependents the merging starts from the unset counts of `info`.
    if (pEvaluateDependents_) info = pEvaluateDependents_->contextInfo;
    if (pChanged_) info.merge(pChanged_->contextInfo);
    if (pNeeded_) info.merge(pNeeded_->contextInfo);
    if (pGenerated_) info.merge(pGenerated_->contextInfo);
    info.applyDefaults();
    return info;
}

void VdxPerFrameCompiledFunctions::CancelAndDestroy() {
    for (VdxFunction* f : {pEvaluateDependents_, pNeeded_, pChanged_, pGenerated_})
        if (f) f->releaseCode();
}

std::ostream& operator<<(std::ostream& os, const VdxPerFrameCompiledFunctions& f) {
    for (const VdxFunction* g : {f.pEvaluateDependents_, f.pChanged_, f.pNeeded_, f.pGenerated_})
        if (g) os << *g << std::endl;
    return os;
}

IR2VdxPerFrameFunctionsBackEndCompiler::IR2VdxPerFrameFunctionsBackEndCompiler(const std::shared_ptr<Kernel>& kernel) {
    auto module = generateKernelModule(kernel, ir::Module::ImagePerFrame);
    auto backEnd = std::make_unique<IR2VdxBackEndCompiler>(module, kernel->name(), false);
    // The constructor is private and open to this class as a friend; std::make_shared could not
    // reach it, so the object is made with a plain new.
    compiled_.reset(new VdxPerFrameCompiledFunctions());
    for (const auto& function : module->functions()) {
        const auto& name = function->name();
        if (name == "evaluateDependents") compiled_->pEvaluateDependents_ = backEnd->compilePerFrameFunction(11);
        else if (name == "needed") compiled_->pNeeded_ = backEnd->compilePerFrameFunction(8);
        else if (name == "changed") compiled_->pChanged_ = backEnd->compilePerFrameFunction(9);
        else if (name == "generated") compiled_->pGenerated_ = backEnd->compilePerFrameFunction(10);
        // A function with another name is skipped, but the reset still follows it.
        backEnd->resetTranslator();
    }
    backEnd.reset();
    module.reset();
}

}  // namespace Qor::Kernforge
