#include "framework/kernforge/backend_vdx/VdxModulePreparation.h"

#include "framework/kernforge/qorir/AssignmentPathReduction.h"
#include "framework/kernforge/qorir/DeadAllocationElimination.h"
#include "framework/kernforge/qorir/DeadCodeElimination.h"
#include "framework/kernforge/qorir/DeadStoreElimination.h"
#include "framework/kernforge/qorir/FrontEndToIRConverter.h"
#include "framework/kernforge/qorir/OptimizationCoordinator.h"
#include "framework/kernforge/qorir/OptimizationSequence.h"
#include "framework/kernforge/qorir/PhiRemover.h"

namespace Qor::Kernforge {

void prepareModule(const std::shared_ptr<ir::Module>& module) {
    module->convertToSSAForm();
    module->calculateUses();

    // One dead-code pass object serves both stages.
    auto c1 = ir::OptimizationCoordinator::create();
    auto s1 = ir::OptimizationSequence::create();
    auto d = ir::DeadCodeElimination::create();
    auto a = ir::AssignmentPathReduction::create();
    s1->addNonRepeatableOptimization(a);
    s1->addRepeatUntilDoneOptimization(d);
    c1->addRepeatUntilDoneOptimization(d);
    c1->addRepeatUntilDoneOptimization(s1);
    c1->optimize(module);

    ir::PhiRemover::create()->transform(module);

    auto c2 = ir::OptimizationCoordinator::create();
    auto e = ir::DeadAllocationElimination::create();
    auto s2 = ir::OptimizationSequence::create();
    auto f = ir::DeadStoreElimination::create();
    c2->addNonRepeatableOptimization(e);
    s2->addNonRepeatableOptimization(f);
    s2->addRepeatUntilDoneOptimization(d);
    c2->addRepeatUntilDoneOptimization(s2);
    c2->optimize(module);
}

std::shared_ptr<ir::Module> generateKernelModule(const std::shared_ptr<Kernel>& kernel, ir::Module::Type kind) {
    std::shared_ptr<ir::Module> module;
    {
        ir::FrontEndToIRConverter converter;
        module = converter.generateIRFromParseTree(kernel, kind);
    }
    prepareModule(module);
    return module;
}

std::shared_ptr<ir::Module> generateGeneralPurposeModule(const std::string& name,
                                                         const std::shared_ptr<ParseTreeNode>& parseTree,
                                                         const std::shared_ptr<KernelData>& kernelData,
                                                         ir::Module::Type kind,
                                                         const std::vector<NameTypeMetadata>& parameters,
                                                         const std::vector<ParserMetadataEntry>& metadata) {
    std::shared_ptr<ir::Module> module;
    {
        ir::FrontEndToIRConverter converter;
        module = converter.generateIRFromParseTree(name, parseTree, kernelData, kind, parameters, metadata);
    }
    prepareModule(module);
    return module;
}

}  // namespace Qor::Kernforge
