/*
 * Turns a general-purpose parse tree into one compiled function. The constructor has a module
 * generated, lets a back-end compiler walk its function list, and keeps the result for the
 * function whose name matches; getContextInfo later reads that result's counts.
 */
#include "framework/kernforge/backend_vdx/IR2VdxGeneralPurposeBackEndCompiler.h"

#include "framework/kernforge/backend_vdx/VdxModulePreparation.h"
#include "framework/kernforge/general_purpose/GeneralPurposeParseTree.h"
#include "framework/kernforge/qorir/Function.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

VdxContextInfo IR2VdxGeneralPurposeCompiledFunctions::getContextInfo() const {
    QOR_CHECK(pFunction_ != nullptr, "pFunction_");
    // Works on a copy, so filling in the defaults leaves the counts stored in the function as the
    // compile set them.
    VdxContextInfo info = pFunction_->contextInfo;
    info.applyDefaults();
    return info;
}

IR2VdxGeneralPurposeBackEndCompiler::IR2VdxGeneralPurposeBackEndCompiler(
    const std::shared_ptr<GeneralPurposeParseTree>& parseTree, const std::string& functionName,
    const std::vector<NameTypeMetadata>& parameters, const std::vector<ParserMetadataEntry>& metadata) {
    QOR_CHECK(parseTree != nullptr, "pParseTree");
    auto module = generateGeneralPurposeModule(functionName, parseTree->pParseTree(), parseTree->pKernelData(),
                                               ir::Module::ImagePerFrame, parameters, metadata);
    auto backEnd = std::make_unique<IR2VdxBackEndCompiler>(module);
    compiled_ = std::make_shared<IR2VdxGeneralPurposeCompiledFunctions>();
    for (const auto& function : module->functions()) {
        if (function->name() == functionName.c_str()) compiled_->pFunction_ = backEnd->compileGeneralPurposeFunction(functionName);
        // Runs after each function of the list, matched or not, so the translator starts the next
        // one from a reset state.
        backEnd->resetTranslator();
    }
    backEnd.reset();
    module.reset();
}

}  // namespace Qor::Kernforge
