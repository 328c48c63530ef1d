#include "framework/kernforge/backend_vdx/VdxModulePreparation.h"

#include <string>

#include "framework/kernforge/backend_vdx/IRtoSM4Instruction.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/PhiFunction.h"

#include "framework/kernforge/qorir/AssignmentPathReduction.h"
#include "framework/kernforge/qorir/DeadAllocationElimination.h"
#include "framework/kernforge/qorir/DeadCodeElimination.h"
#include "framework/kernforge/qorir/DeadStoreElimination.h"
#include "framework/kernforge/qorir/FrontEndToIRConverter.h"
#include "framework/kernforge/qorir/OptimizationCoordinator.h"
#include "framework/kernforge/qorir/OptimizationSequence.h"
#include "framework/kernforge/qorir/PhiRemover.h"

namespace Qor::Kernforge {

namespace {

// Every phi function left after the first stage becomes a variable (phi removal), kept through
// the second stage (its allocation is looked at once, while it still has its stores and load),
// and the translator gives each variable temps of its own that it never gives back. When the
// phi functions of one function that every compile of the module translates need more than
// the translator's temps, the refusal is certain: it is made here, before phi removal and
// translation (a nest of hundreds of loops has hundreds of thousands of phi functions, each
// loop one for every counter of the loops inside it). The line is that of the block in which
// they run out, in the order the blocks are translated.
void refuseWhenPhiFunctionsExceedTheTemps(const std::shared_ptr<ir::Module>& module) {
    for (const auto& function : module->functions()) {
        if (IRtoSM4Instruction::isKernelFunctionName(std::string(function->name())) &&
            module->moduleType() != ir::Module::ImagePerPixel)
            continue;  // a per-frame module's compile translates only its own kernel function
        ir::Function::BasicBlocks blocks;
        function->calculateBasicBlockVector(blocks);
        int64_t temps = 0;
        for (const auto& block : blocks) {
            for (const auto& operation : block->operations())
                if (std::dynamic_pointer_cast<ir::PhiFunction>(operation))
                    temps += IRtoSM4Instruction::registerCount(operation->type());
            if (temps <= IRtoSM4Instruction::kMaxTemps) continue;
            int32_t line = 0;
            for (const auto& operation : block->operations())
                if (operation->sourceLine() > 0) {
                    line = operation->sourceLine();
                    break;
                }
            throw InternalException("backend_vdx/VdxModulePreparation", __LINE__, IRtoSM4Instruction::tempLimitText(line));
        }
    }
}

}  // namespace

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
    refuseWhenPhiFunctionsExceedTheTemps(module);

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
