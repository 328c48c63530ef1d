/*
 * Finds out which functions store into a module global or discard, and spreads that answer
 * backwards along the call edges to their direct and indirect callers. Both constructors hand a
 * start list to summarize, which scans each reachable function once and fills the two sets that
 * the queries read. stillHolds rescans one function against the stored answers, while
 * isCallWithEffects joins a test of the callee's arguments with a summary. The sets hold plain
 * pointers, so a summary is meaningful only while its functions are alive.
 */
#include "framework/kernforge/qorir/CallEffects.h"

#include <unordered_map>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "framework/kernforge/qorir/Utils.h"
#include "framework/kernforge/qorir/VariableValue.h"

namespace Qor::Kernforge::ir {

namespace {

// Every basic block of the function's block tree (reachable or not), without recursion.
std::vector<const BasicBlock*> basicBlocksOf(const Function& function) {
    std::vector<const BasicBlock*> found;
    // Used as a stack, so blocks don't come out in program order: of an if block the false side is
    // visited before the true side. Callers here gather only a flag and a list of callees, for
    // which the order is irrelevant.
    std::vector<const Block*> pending;
    // A function without a body gives an empty result, so it counts as having no writes and no
    // callees of its own.
    if (function.body()) pending.push_back(function.body().get());
    while (!pending.empty()) {
        const Block* block = pending.back();
        pending.pop_back();
        const auto push = [&](const std::shared_ptr<Block>& child) {
            // Absent children are filtered here, so a popped block is never null.
            if (child) pending.push_back(child.get());
        };
        if (auto basic = dynamic_cast<const BasicBlock*>(block)) {
            found.push_back(basic);
        } else if (auto multi = dynamic_cast<const MultiBlock*>(block)) {
            for (const auto& sub : multi->subordinateBlocks()) push(sub);
        } else if (auto branch = dynamic_cast<const IfBlock*>(block)) {
            push(branch->testBlock());
            push(branch->trueBlock());
            push(branch->falseBlock());
        } else if (auto loop = dynamic_cast<const LoopBlock*>(block)) {
            push(loop->testBlock());
            push(loop->bodyBlock());
            push(loop->iterationBlock());
        } else if (auto selection = dynamic_cast<const SelectionBlock*>(block)) {
            push(selection->testBlock());
            push(selection->trueBlock());
            push(selection->falseBlock());
            push(selection->finalBlock());
        }
    }
    return found;
}

// A variable counts as global when it has no parent function. Null and values of other kinds fail
// the cast and give false.
bool isModuleGlobal(const std::shared_ptr<Value>& value) {
    auto variable = std::dynamic_pointer_cast<VariableValue>(value);
    return variable && !variable->parentFunction();
}

bool hasWritableArgument(const Function& function) {
    for (const auto& argument : function.arguments())
        if (Utils::isArgumentWritable(argument)) return true;
    return false;
}

// The callee is the first function pointer among the operands, wherever it stands; null when there
// is none.
std::shared_ptr<Function> calleeOf(const Instruction& call) {
    for (const auto& operand : call.operands())
        if (auto pointer = std::dynamic_pointer_cast<FunctionPointerValue>(operand)) return pointer->targetFunction();
    return nullptr;
}

// What one function's own operations say: whether they store into a module global or discard,
// and the functions they call.
struct OwnEffects {
    bool writes = false;
    std::vector<const Function*> callees;
};

OwnEffects ownEffectsOf(const Function& function) {
    OwnEffects own;
    for (const BasicBlock* block : basicBlocksOf(function)) {
        for (const auto& operation : block->operations()) {
            auto instruction = std::dynamic_pointer_cast<Instruction>(operation);
            if (!instruction) continue;
            switch (instruction->opcode()) {
                case Instruction::Discard:
                    own.writes = true;
                    break;
                case Instruction::MoveToNonSSA:
                case Instruction::MoveArrayElementToNonSSA:
                    // Operand 1 is tested as the storage written to, and the arity check before it
                    // keeps shorter instructions from being indexed past their end. The flag is
                    // sticky: a later store to a local can't clear it.
                    own.writes = own.writes || (instruction->arity() > 1 && isModuleGlobal(instruction->operand(1)));
                    break;
                // Operands aren't matched with the callee's arguments. Once one argument is
                // writable, a global among any of the operands counts as written, even if it is
                // passed as an input, which errs towards keeping the call.
                case Instruction::Call: {
                    auto callee = calleeOf(*instruction);
                    if (!callee) break;
                    // An out argument bound to a global.
                    if (hasWritableArgument(*callee))
                        for (const auto& operand : instruction->operands())
                            own.writes = own.writes || isModuleGlobal(operand);
                    own.callees.push_back(callee.get());
                    break;
                }
                default:
                    break;
            }
        }
    }
    return own;
}

}  // namespace

CallEffects::CallEffects(const Module& module) {
    std::vector<const Function*> roots;
    for (const auto& function : module.functions()) roots.push_back(function.get());
    for (const auto& function : module.functionDeclarations()) roots.push_back(function.get());
    summarize(std::move(roots));
}

CallEffects::CallEffects(const Function& root) { summarize({&root}); }

// Two phases: scan forward to collect call edges and direct writers, then walk the edges
// backwards. If A calls B, B calls C and only C discards, callers holds B:[A] and C:[B], writers
// starts as [C], and the second loop marks C, B and A in turn.
void CallEffects::summarize(std::vector<const Function*> pending) {
    // Each function once: whether its own operations write outside, and whom it calls.
    std::unordered_map<const Function*, std::vector<const Function*>> callers;
    std::vector<const Function*> writers;
    while (!pending.empty()) {
        const Function* function = pending.back();
        pending.pop_back();
        // The insert doubles as the visited test, which ends the walk on recursive functions.
        if (!function || !known_.insert(function).second) continue;
        const OwnEffects own = ownEffectsOf(*function);
        for (const Function* callee : own.callees) {
            // The edge is recorded even if the callee was scanned earlier; otherwise a second
            // caller of a writer would be missed.
            callers[callee].push_back(function);
            pending.push_back(callee);
        }
        if (own.writes) writers.push_back(function);
    }
    // A function writes outside when it reaches a writer through its calls.
    while (!writers.empty()) {
        const Function* writer = writers.back();
        writers.pop_back();
        // A function reached over several paths or a call cycle is expanded only the first time.
        if (!writesOutside_.insert(writer).second) continue;
        const auto it = callers.find(writer);
        if (it != callers.end())
            for (const Function* caller : it->second) writers.push_back(caller);
    }
}

// Looks one call level deep and takes the stored answers for the callees. A callee unknown to the
// summary makes the result false, as there is no stored answer to build on.
bool CallEffects::stillHolds(const Function& function) const {
    if (!knows(function)) return false;
    const OwnEffects own = ownEffectsOf(function);
    bool writes = own.writes;
    for (const Function* callee : own.callees) {
        if (!knows(*callee)) return false;
        writes = writes || writesOutside(*callee);
    }
    return writes == writesOutside(function);
}

bool CallEffects::isCallWithEffects(const Instruction& call) {
    if (call.opcode() != Instruction::Call) return false;
    auto callee = calleeOf(call);
    if (!callee) return false;
    // Tested apart from the summary, because writesOutside says nothing about a callee that only
    // writes through its own arguments.
    if (hasWritableArgument(*callee)) return true;
    std::shared_ptr<Module> module;
    // A callee whose module can't be reached through its weak pointer leaves module null, and the
    // question falls through to the summary made on the spot.
    try {
        module = callee->parentModule();
    } catch (const std::bad_weak_ptr&) {
    }
    // The knows test matters: for a function outside the summary, writesOutside would answer false
    // without having looked at it.
    if (module && module->callEffects() && module->callEffects()->knows(*callee))
        return module->callEffects()->writesOutside(*callee);
    return CallEffects(*callee).writesOutside(*callee);
}

}  // namespace Qor::Kernforge::ir
