#include "framework/kernforge/backend_vdx/VdxModulePreparation.h"

#include <string>
#include <vector>

#include "framework/kernforge/backend_vdx/IRtoSM4Instruction.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/PhiFunction.h"

#include "framework/kernforge/qorir/AssignmentPathReduction.h"
#include "framework/kernforge/qorir/DeadAllocationElimination.h"
#include "framework/kernforge/qorir/DeadCodeElimination.h"
#include "framework/kernforge/qorir/DeadStoreElimination.h"
#include "framework/kernforge/qorir/FrontEndToIRConverter.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/OptimizationCoordinator.h"
#include "framework/kernforge/qorir/OptimizationSequence.h"
#include "framework/kernforge/qorir/PhiRemover.h"

namespace Qor::Kernforge {

namespace {

// Every phi function left after the first stage becomes a variable (phi removal), kept through
// the second stage (its allocation is looked at once, while it still has its stores and load),
// and the translator gives each variable temps of its own that it never gives back. When the
// phi functions of one function that every compile of the module translates need more than
// the translator's temps, the refusal is certain (a nest of hundreds of loops has hundreds of
// thousands of phi functions, each loop one for every counter of the loops inside it). The line
// is that of the block in which they run out, in the order the blocks are translated.
bool translatedByEveryCompile(const ir::Module& module, const ir::Function& function) {
    // A per-frame module's compile translates only its own kernel function.
    return !IRtoSM4Instruction::isKernelFunctionName(std::string(function.name())) ||
           module.moduleType() == ir::Module::ImagePerPixel;
}

// The first block of `blocks` at whose end the phi functions `kept` marks (all when it is null)
// need more than the temps; -1 when none.
int64_t blockWherePhiFunctionsRunOut(const ir::Function::BasicBlocks& blocks,
                                     const std::vector<std::vector<bool>>* kept) {
    int64_t temps = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& operations = blocks[b]->operations();
        for (std::size_t k = 0; k < operations.size(); ++k) {
            const bool counted = kept == nullptr || (*kept)[b][k];
            if (counted && dynamic_cast<const ir::PhiFunction*>(operations[k].get()) != nullptr)
                temps += IRtoSM4Instruction::registerCount(operations[k]->type());
        }
        if (temps > IRtoSM4Instruction::kMaxTemps) return static_cast<int64_t>(b);
    }
    return -1;
}

[[noreturn]] void refuse(int32_t line) {
    throw InternalException("backend_vdx/VdxModulePreparation", __LINE__, IRtoSM4Instruction::tempLimitText(line));
}

// After the first stage: the line of the block is that of its first operation with a line.
void refuseWhenPhiFunctionsExceedTheTemps(const std::shared_ptr<ir::Module>& module) {
    for (const auto& function : module->functions()) {
        if (!translatedByEveryCompile(*module, *function)) continue;
        ir::Function::BasicBlocks blocks;
        function->calculateBasicBlockVector(blocks);
        const int64_t b = blockWherePhiFunctionsRunOut(blocks, nullptr);
        if (b < 0) continue;
        int32_t line = 0;
        for (const auto& operation : blocks[b]->operations())
            if (operation->sourceLine() > 0) {
                line = operation->sourceLine();
                break;
            }
        refuse(line);
    }
}

// Right after SSA form, with the uses computed, the phi functions the first stage leaves are
// known already: the ones dead-code elimination keeps (assignment-path reduction puts a phi
// function in the place of an assignment of one, as many as before). The refusal is made then,
// before the stage, when the line it names is as certain: the block's first operation with a
// line that the stage keeps must not be an assignment (which the reduction may replace by a copy
// of what it assigns, without line) nor what an assignment of the block assigns (which it may
// move into the assignment's place). Otherwise the check after the stage decides.
void refuseEarlyWhenPhiFunctionsExceedTheTemps(const std::shared_ptr<ir::Module>& module) {
    for (const auto& function : module->functions()) {
        if (!translatedByEveryCompile(*module, *function)) continue;
        ir::Function::BasicBlocks blocks;
        function->calculateBasicBlockVector(blocks);
        // Kept or not, the phi functions are too few: nothing to find out.
        if (blockWherePhiFunctionsRunOut(blocks, nullptr) < 0) continue;
        const auto kept = ir::DeadCodeElimination::keptOperations(blocks);
        const int64_t b = blockWherePhiFunctionsRunOut(blocks, &kept);
        if (b < 0) continue;
        const auto& operations = blocks[b]->operations();
        const auto isAssignment = [](const std::shared_ptr<ir::Value>& value) {
            const auto instruction = std::dynamic_pointer_cast<ir::Instruction>(value);
            return instruction && instruction->opcode() == ir::Instruction::Assign;
        };
        std::size_t first = operations.size();
        for (std::size_t k = 0; k < operations.size() && first == operations.size(); ++k)
            if (kept[b][k] && operations[k]->sourceLine() > 0) first = k;
        if (first == operations.size()) refuse(0);
        if (isAssignment(operations[first])) return;
        for (std::size_t k = 0; k < operations.size(); ++k) {
            if (!kept[b][k] || !isAssignment(operations[k])) continue;
            const auto& assigned = std::static_pointer_cast<ir::Instruction>(operations[k])->operands();
            if (!assigned.empty() && assigned.front() == operations[first]) return;
        }
        refuse(operations[first]->sourceLine());
    }
}

}  // namespace

void prepareModule(const std::shared_ptr<ir::Module>& module) {
    module->convertToSSAForm();
    module->calculateUses();
    refuseEarlyWhenPhiFunctionsExceedTheTemps(module);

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
