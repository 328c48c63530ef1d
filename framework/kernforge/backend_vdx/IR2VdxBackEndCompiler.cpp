/*
 * Turns one function of an IR module, along with the helper functions it may call, into
 * shader-assembly instructions and has the JIT compile them to CPU code. The public compile
 * methods only choose the target name and mode; compile() then walks the module, collects what the
 * translator has built up, runs the JIT and returns a VdxFunction owned by the caller. The walk
 * declares all functions before it translates their bodies. For each body it first finds the last
 * reader of every value that stays in one basic block, so that temps can be given back during
 * translation. Structured blocks are walked as scheduled steps, so code that must follow a
 * sub-block has to be scheduled too, not run directly after walkBlock().
 */
#include "framework/kernforge/backend_vdx/IR2VdxBackEndCompiler.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/kernforge/jit/codegen/ContextLayout.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/CpuFeatures.h"
#include "framework/kernforge/jit/core/ShaderDump.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/BasicBlockValue.h"
#include "framework/kernforge/qorir/ConstantValue.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/type/Type.h"
#include "framework/kernforge/utils/WalkTasks.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

using namespace WGFShaderCompiler;

// Prints numInstructions instructions of the listing. A function without an instruction list is an
// internal error, not an empty print.
std::ostream& operator<<(std::ostream& os, const VdxFunction& f) {
    if (!f.spAsm) throw InternalException("backend_vdx/VdxPerFrameRuntime", __LINE__, "f.spAsm");
    PrintShaderAssembly(os, f.spAsm->data(), static_cast<uint32_t>(f.numInstructions));
    return os;
}

namespace {

// The refusal of a kernel whose divergent ifs and loops nest deeper than the JIT's mask stack,
// naming the line the JIT stopped at when it is known.
std::string nestingTooDeepText(uint32_t line) {
    std::string text = "Kernel nests ifs and loops that differ between pixels deeper than the " +
                       std::to_string(kMaskStackLevels) + " lane-mask levels of the CPU path";
    if (line > 0) text += " at line " + std::to_string(line);
    return text;
}

// The first kernel line among the operations of the block's first basic block, 0 when none
// has one.
int32_t firstSourceLine(const std::shared_ptr<ir::Block>& block) {
    const auto first = std::const_pointer_cast<const ir::Block>(block)->firstBasicBlock();
    if (!first) return 0;
    for (const auto& operation : first->operations())
        if (operation->sourceLine() > 0) return operation->sourceLine();
    return 0;
}

// The direct sub-blocks of a structured block, in the order the back end translates them;
// empty ones are left out.
void appendParts(const std::shared_ptr<ir::Block>& block, std::vector<std::shared_ptr<ir::Block>>& parts) {
    const auto add = [&parts](const std::shared_ptr<ir::Block>& part) {
        if (part) parts.push_back(part);
    };
    // A basic block matches none of these cases, so nothing is appended for it.
    if (auto i = std::dynamic_pointer_cast<ir::IfBlock>(block)) {
        add(i->testBlock());
        add(i->trueBlock());
        add(i->falseBlock());
    } else if (auto loop = std::dynamic_pointer_cast<ir::LoopBlock>(block)) {
        add(loop->testBlock());
        add(loop->bodyBlock());
        add(loop->iterationBlock());
    } else if (auto s = std::dynamic_pointer_cast<ir::SelectionBlock>(block)) {
        add(s->testBlock());
        add(s->trueBlock());
        add(s->falseBlock());
        add(s->finalBlock());
    } else if (auto m = std::dynamic_pointer_cast<ir::MultiBlock>(block)) {
        for (const auto& sub : m->subordinateBlocks()) add(sub);
    }
}

// Calls f on the basic blocks under the block, in the order the back end translates them. The
// blocks nested in one another wait on a list, not on the stack; `into(b)` says whether to look
// into the structured block b.
template <class F, class Into>
void forEachBasicBlock(const std::shared_ptr<ir::Block>& top, F&& f, Into&& into) {
    // Used as a stack: the block to look at next is at the back.
    std::vector<std::shared_ptr<ir::Block>> pending;
    std::vector<std::shared_ptr<ir::Block>> parts;
    if (top) pending.push_back(top);
    while (!pending.empty()) {
        const std::shared_ptr<ir::Block> block = std::move(pending.back());
        pending.pop_back();
        if (auto b = std::dynamic_pointer_cast<ir::BasicBlock>(block)) {
            // A true result from f ends the whole walk, not just this block.
            if (f(b)) return;
            continue;
        }
        if (!into(block)) continue;
        parts.clear();
        appendParts(block, parts);
        // Added in reverse because blocks are taken from the back: for test, true, false the list
        // ends in false, true, test, and test comes out first. All of it is finished before the
        // next sibling of the block is reached.
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    }
}

// Visits every basic block: f has no say in stopping, and no structured block is skipped.
template <class F>
void forEachBasicBlock(const std::shared_ptr<ir::Block>& top, F&& f) {
    forEachBasicBlock(
        top,
        [&f](const std::shared_ptr<ir::BasicBlock>& b) {
            f(b);
            return false;
        },
        [](const std::shared_ptr<ir::Block>&) { return true; });
}

// Whether the block holds a continue of the loop around it: one outside the loops inside it.
bool continuesItsLoop(const std::shared_ptr<ir::Block>& block) {
    // A continue inside a block that is itself a loop belongs to that loop. The walk below does
    // not enter nested loops for the same reason.
    if (std::dynamic_pointer_cast<ir::LoopBlock>(block)) return false;
    bool found = false;
    forEachBasicBlock(
        block,
        [&found](const std::shared_ptr<ir::BasicBlock>& b) {
            for (const auto& operation : b->operations())
                if (auto i = std::dynamic_pointer_cast<ir::Instruction>(operation);
                    i && i->opcode() == ir::Instruction::Continue)
                    found = true;
            return found;
        },
        [](const std::shared_ptr<ir::Block>& b) { return !std::dynamic_pointer_cast<ir::LoopBlock>(b); });
    return found;
}

}  // namespace

bool vdxProfilingRequested() {
    const char* value = std::getenv("VDX_ENABLE_PROFILING");
    // The comparison covers the terminating zero, so only the exact text "1" turns profiling on;
    // "10" or "true" do not.
    return value != nullptr && std::strncmp(value, "1", 64) == 0;
}

IR2VdxBackEndCompiler::IR2VdxBackEndCompiler(std::shared_ptr<ir::Module> module, const std::string& kernelName,
                                             bool /*imageOptimization*/)
    : module_(module), kernelName_(kernelName), translator_(module) {}

IR2VdxBackEndCompiler::IR2VdxBackEndCompiler(std::shared_ptr<ir::Module> module)
    : module_(module), translator_(module) {}

IR2VdxBackEndCompiler::~IR2VdxBackEndCompiler() = default;

// Sets the mode fields that compile() reads. In this mode the walk takes in every kernel function
// of the module, not just the target.
VdxFunction* IR2VdxBackEndCompiler::compilePerPixelFunction(bool variant, int32_t width) {
    targetName_ = "evaluatePixel";
    bIsPerFrame_ = false;
    variant_ = variant;
    vectorWidth_ = width;
    return compile();
}

// Translates a single kernel function and the helpers. vectorWidth_ is not touched and keeps the
// value it had.
VdxFunction* IR2VdxBackEndCompiler::compilePerFrameFunction(int32_t kind) {
    targetName_ = perFrameFunctionName(kind);
    bIsPerFrame_ = true;
    variant_ = false;
    return compile();
}

// Compiles a function chosen by name in the per-frame mode, so it gets the same packed code type
// and width 1.
VdxFunction* IR2VdxBackEndCompiler::compileGeneralPurposeFunction(const std::string& name) {
    targetName_ = name;
    bIsPerFrame_ = true;
    variant_ = false;
    return compile();
}

// Maps a kind to the name by which the walk finds the function in the module: 8 gives "needed". A
// kind outside 8 to 11 throws.
std::string IR2VdxBackEndCompiler::perFrameFunctionName(int32_t kind) {
    switch (kind) {
        case 8: return "needed";
        case 9: return "changed";
        case 10: return "generated";
        case 11: return "evaluateDependents";
        default: QOR_THROW("false");
    }
}

// compile() does not call this, so clearing the translator between two compiles is up to the
// caller.
void IR2VdxBackEndCompiler::resetTranslator() { translator_.reset(true); }

VdxFunction* IR2VdxBackEndCompiler::compile() {
    translator_.setVectorWidth(vectorWidth_);
    // New maps for each compile: the VdxFunction returned earlier shares the old ones and must not
    // see the registers of this function.
    paramRegMap_ = std::make_shared<RegisterMap>();
    imageNameToIndexMap_ = std::make_shared<ImageNameToIndexMap>();
    walkModule();

    // The container is reference counted, so the shared pointer gives it back through Release()
    // instead of delete.
    std::shared_ptr<CCodeContainer> container(CreateCodeContainer(), [](CCodeContainer* c) {
        if (c) c->Release();
    });
    auto instructions = translator_.buildInstructionList(bIsPerFrame_);
    const int32_t count = translator_.numInstructions();

    // Held by a unique_ptr until the end, so that each throw below also frees the half-built
    // function.
    std::unique_ptr<VdxFunction> function(new VdxFunction);
    function->spAsm = instructions;
    function->spCodeContainer = container;
    function->numInstructions = count;
    function->spArraySizes = translator_.indexableTempSizes();
    function->spSM4RegMap = paramRegMap_;
    function->spImageNameToIndexMap_ = imageNameToIndexMap_;
    // The counts are final only now, after the walk has declared all registers and temps.
    function->contextInfo = VdxContextInfo(translator_.numInputs(), translator_.numOutputs(),
                                           translator_.numConstantBuffers(), translator_.numTemps());
    function->bCompiledForSIMDOptimizedBuffers = false;

    std::unique_ptr<CompileOptions> options = CreateCompileOptions();
    if (bIsPerFrame_) options->SetCodeType(CODE_TYPE_PACKED);
    // Per-frame code handles one element at a time, per-pixel code four. This is the width given
    // to the JIT, separate from the vectorWidth_ given to the translator.
    options->SetVectorWidth(bIsPerFrame_ ? 1 : 4);
    lastCpuLevel_ = CpuSupportsSSE4() ? CPU_LEVEL_SSE41 : CPU_LEVEL_SSE2;
    options->SetCpuLevel(lastCpuLevel_);

    ICompiler* compiler = CreateCompiler(nullptr);
    lastProfiling_ = vdxProfilingRequested();
    compiler->SetProfiling(lastProfiling_);
    const int32_t result =
        compiler->Compile(container.get(), instructions->data(), static_cast<uint32_t>(count), SHADER_TYPE_CUSTOM, options.get());
    // The code type and the failure line are read before Release(), since the compiler object may
    // be gone after it. Releasing it ahead of the checks keeps the throws below from leaking it.
    const uint32_t compiledCodeType = container->GetCodeType();
    const uint32_t failureLine = compiler->FailureTag();  // the translator tags instructions with kernel lines
    compiler->Release();
    // A failed compile leaves no code to run: it is reported, never handed out.
    if (result == kErrorNestingTooDeep)
        throw InternalException("backend_vdx/IR2VdxBackEndCompiler", __LINE__, nestingTooDeepText(failureLine));
    if (result != 0)
        throw InternalException("backend_vdx/IR2VdxBackEndCompiler", __LINE__,
                                "JIT compile failed with result " + std::to_string(result));
    // Per-pixel code has to come out in SOA form; any other code type is refused even though the
    // JIT reported success.
    if (!bIsPerFrame_ && compiledCodeType != CODE_TYPE_SOA)
        throw InternalException("backend_vdx/IR2VdxBackEndCompiler", __LINE__,
                                "!(!bIsPerFrame_ && (compiledCodeType != SOA))");
    if (compiledCodeType == CODE_TYPE_SCALAR)
        throw InternalException("backend_vdx/IR2VdxBackEndCompiler", __LINE__, "compiledCodeType != Scalar");
    // Ownership passes to the caller as a raw pointer.
    return function.release();
}

// Works in two passes over the functions, so that a body can call a function that stands later in
// the module: its name, arguments and return value are already declared.
void IR2VdxBackEndCompiler::walkModule() {
    translator_.setUpModuleRegisters(paramRegMap_, imageNameToIndexMap_, bIsPerFrame_, targetName_);
    for (const auto& f : module_->functions()) {
        const std::string name(f->name());
        if (IRtoSM4Instruction::isKernelFunctionName(name)) {
            // The second pass repeats this condition. The two must agree, or a body would be
            // translated without its arguments having been declared.
            if (bIsPerFrame_ && name != targetName_) continue;
            for (const auto& a : f->arguments()) translator_.declareEntryArgument(a);
        } else {
            translator_.declareFunction(name);
            for (const auto& a : f->arguments()) translator_.declareFunctionArgument(a);
            if (!f->returnType()->isVoid()) translator_.declareReturnValue(name, f->returnType());
        }
    }
    for (const auto& f : module_->functions()) {
        const std::string name(f->name());
        if (bIsPerFrame_ && IRtoSM4Instruction::isKernelFunctionName(name) && name != targetName_) continue;
        walkFunction(f);
    }
}

void IR2VdxBackEndCompiler::walkFunction(const std::shared_ptr<ir::Function>& function) {
    const std::string name(function->name());
    // The target counts as an entry even when its name is not one of the kernel function names, as
    // can happen with a general purpose function.
    const bool entry = name == targetName_ || IRtoSM4Instruction::isKernelFunctionName(name);
    translator_.beginFunction(name, entry, variant_);
    // Has to come before the walk, which uses both tables filled here: lastReaders_ to give back
    // temps and blockOf_ to find values that a loop test reads.
    findLastReaders(function);
    walkBlock(function->body(), 0);
    // These lines rely on the outermost walkBlock() having run all its scheduled steps: the
    // outputs are copied and the return is emitted after the last operation of the body.
    if (entry) translator_.copyOutputs();
    translator_.emitRet();
}

// The walk keeps its steps on a list, not on the stack (a body of any depth needs no stack
// depth): a block schedules the walks of its parts and what it emits after them, which then run
// in the order of a recursive walk (see utils/WalkTasks.h).
void IR2VdxBackEndCompiler::walkBlock(const std::shared_ptr<ir::Block>& block, int32_t context) {
    if (!block) return;
    blockWalk_.schedule([this, block, context] { walkBlockParts(block, context); });
}

// Translates one block. The context is 1 within the test of an if or selection, 2 within a loop
// test and 0 elsewhere. It is handed down only to where the result of a test is formed: the last
// part of a MultiBlock and the final block of a selection.
void IR2VdxBackEndCompiler::walkBlockParts(const std::shared_ptr<ir::Block>& block, int32_t context) {
    auto& stack = translator_.contextStack();
    const auto later = [this](WalkTasks::Task step) { blockWalk_.schedule(std::move(step)); };
    if (auto b = std::dynamic_pointer_cast<ir::BasicBlock>(block)) {
        for (const auto& v : b->operations()) {
            visitValue(v);
            // Only after the operation has been translated, since its operands are still read by
            // it.
            releaseReadOperands(v);
        }
    } else if (auto i = std::dynamic_pointer_cast<ir::IfBlock>(block)) {
        // Pushed at once, because the steps of the test run only after this one has returned. For
        // the same reason the pop must be a scheduled step: done here, it would take the context
        // away before the test is translated.
        stack.push_back(1);
        walkBlock(i->testBlock(), 1);
        later([this, i] {
            translator_.contextStack().pop_back();
            walkBlock(i->trueBlock(), 0);
        });
        later([this, i] {
            // Without a false block no else is emitted.
            if (i->falseBlock()) {
                translator_.emitElse();
                walkBlock(i->falseBlock(), 0);
            }
        });
        later([this] { translator_.emitEndIf(); });
    } else if (auto l = std::dynamic_pointer_cast<ir::LoopBlock>(block)) {
        // "loop" comes before the code of its test: it takes the line of the loop statement,
        // which the first operation of the loop carries.
        if (const int32_t line = firstSourceLine(l); line > 0) translator_.setSourceLine(line);
        const auto organization = l->loopOrganization();
        if (organization != ir::LoopBlock::ForOrWhileDo && organization != ir::LoopBlock::DoWhile)
            QOR_THROW("false && \"Unknown loop type\"");
        // A JIT "continue" goes to the top of its loop, where a continue of a do-while loop
        // has to reach the loop's test. Such a loop gets its test at the top, skipped on the
        // first round, so that every round runs the body and then the test, as the loop reads:
        //   mov first, 1; loop; if_z first; <test, breakc>; endif; mov first, 0; <body>; endloop
        const bool testOnTop = organization == ir::LoopBlock::DoWhile && continuesItsLoop(l->bodyBlock());
        ShaderOperand firstRound;
        if (testOnTop) {
            firstRound = ShaderOperand::makeSourceOperand(OPERAND_TYPE_TEMP, static_cast<int32_t>(translator_.allocateTemps(1)));
            // A flag needs a single component of the new temp.
            firstRound.SetComponents(0);
            translator_.emitMov(firstRound, ShaderOperand::makeImmediateInt(1));
        }
        translator_.emitLoop();
        // The push is scheduled as well, unlike for an if: in a do-while loop the body runs before
        // the test and must not see the test's context.
        auto walkTest = [this, l] {
            blockWalk_.schedule([this, l] {
                translator_.contextStack().push_back(2);
                walkBlock(l->testBlock(), 2);
            });
            blockWalk_.schedule([this] { translator_.contextStack().pop_back(); });
        };
        if (organization == ir::LoopBlock::ForOrWhileDo) {
            // Scheduled in the order of the emitted code: test, body, iteration.
            walkTest();
            if (l->bodyBlock()) walkBlock(l->bodyBlock(), 0);
            if (l->iterationBlock()) walkBlock(l->iterationBlock(), 0);
        } else if (testOnTop) {
            // The test reads values of the body, whose code now comes after it.
            std::unordered_set<const ir::BasicBlock*> testBlocks;
            // Collected first, so that values computed within the test itself can be told from
            // those that come from outside it.
            forEachBasicBlock(l->testBlock(), [&](const std::shared_ptr<ir::BasicBlock>& b) { testBlocks.insert(b.get()); });
            forEachBasicBlock(l->testBlock(), [&](const std::shared_ptr<ir::BasicBlock>& b) {
                for (const auto& operation : b->operations())
                    if (const auto instruction = std::dynamic_pointer_cast<ir::Instruction>(operation))
                        for (const auto& operand : instruction->operands()) {
                            const auto read = std::dynamic_pointer_cast<ir::Instruction>(operand);
                            const auto defined = read ? blockOf_.find(read.get()) : blockOf_.end();
                            // Gives the value its register ahead of its translation. If the body
                            // computes v and the test checks v < 10, the test is translated first
                            // and needs a place to read v from; the body later writes to that same
                            // place.
                            if (defined != blockOf_.end() && !testBlocks.count(defined->second))
                                translator_.reserveResult(read);
                        }
            });
            ShaderOperand laterRound = firstRound;
            // Turns the if into one that is entered when the flag is zero. The flag is 1 in the
            // first round, which skips the test, and 0 from then on.
            laterRound.test = 0;
            translator_.emitIf(laterRound);
            walkTest();
            // The flag is cleared before the body, not after it, because a continue in the body
            // jumps to the top and would miss a later mov.
            later([this, l, firstRound] {
                translator_.emitEndIf();
                translator_.emitMov(firstRound, ShaderOperand::makeImmediateInt(0));
                if (l->bodyBlock()) walkBlock(l->bodyBlock(), 0);
            });
        } else {
            // No continue aims at this loop, so the test can stay in its natural place after the
            // body.
            if (l->bodyBlock()) walkBlock(l->bodyBlock(), 0);
            walkTest();
        }
        later([this] { translator_.emitEndLoop(); });
    } else if (auto s = std::dynamic_pointer_cast<ir::SelectionBlock>(block)) {
        stack.push_back(1);
        walkBlock(s->testBlock(), 1);
        later([this, s] {
            translator_.contextStack().pop_back();
            walkBlock(s->trueBlock(), 0);
        });
        later([this, s] {
            // Unlike for an IfBlock, the else is emitted even when there is no false block.
            translator_.emitElse();
            walkBlock(s->falseBlock(), 0);
        });
        later([this, s, context] {
            translator_.emitEndIf();
            if (context != 0) {
                // The final block yields the value of the selection. If the selection is part of a
                // test, its operations need the context of that test, which is pushed again after
                // the pop of the selection's own 1. Example: in a loop test the stack gains 1 for
                // the inner test, loses it, then gains 2 for the final block.
                translator_.contextStack().push_back(context);
                walkBlock(s->finalBlock(), 0);
                blockWalk_.schedule([this] { translator_.contextStack().pop_back(); });
            } else {
                walkBlock(s->finalBlock(), 0);
            }
        });
    } else if (auto m = std::dynamic_pointer_cast<ir::MultiBlock>(block)) {
        const auto last = m->finalBlock();
        // Only the final sub-block ends the test; the ones before it are ordinary code and get 0.
        for (const auto& sub : m->subordinateBlocks()) walkBlock(sub, sub == last ? context : 0);
    }
}

// Values of other kinds, such as constants and arguments, need no step of their own here.
void IR2VdxBackEndCompiler::visitValue(const std::shared_ptr<ir::Value>& value) {
    if (auto inst = std::dynamic_pointer_cast<ir::Instruction>(value)) {
        visitInstruction(inst);
    } else if (std::dynamic_pointer_cast<ir::PhiFunction>(value)) {
        translator_.addResultOperand(value);
    } else if (std::dynamic_pointer_cast<ir::VariableValue>(value)) {
        translator_.declareVariable(value);
    }
}

// Fills lastReaders_ with, for each instruction result read only in its own basic block, the last
// instruction that reads it. A value also read in another block is left out, because the order of
// the code does not tell which read is the last to run when loops and branches are involved.
void IR2VdxBackEndCompiler::findLastReaders(const std::shared_ptr<ir::Function>& function) {
    lastReaders_.clear();
    blockOf_.clear();
    // Stays off for a function with phi functions, which leaves early below.
    translator_.setTempReuse(false);
    auto& blockOf = blockOf_;
    bool phis = false;
    forEachBasicBlock(function->body(), [&](const std::shared_ptr<ir::BasicBlock>& b) {
        for (const auto& operation : b->operations()) {
            // Recorded for every operation even if phi functions are present, since the do-while
            // case of the walk needs the table in any event.
            blockOf[operation.get()] = b.get();
            if (std::dynamic_pointer_cast<ir::PhiFunction>(operation)) phis = true;
        }
    });
    // The phi functions' own reads are not followed: a function that still has any keeps
    // every temp.
    if (phis) return;
    std::unordered_set<const ir::Value*> readElsewhere;
    forEachBasicBlock(function->body(), [&](const std::shared_ptr<ir::BasicBlock>& b) {
        for (const auto& operation : b->operations()) {
            const auto instruction = std::dynamic_pointer_cast<ir::Instruction>(operation);
            if (!instruction) continue;
            for (const auto& operand : instruction->operands()) {
                const auto read = std::dynamic_pointer_cast<ir::Instruction>(operand);
                if (!read) continue;
                const auto defined = blockOf.find(read.get());
                if (defined == blockOf.end() || defined->second != b.get()) {
                    readElsewhere.insert(read.get());
                } else {
                    // Each later reader overwrites the one before. If the third and the fifth
                    // operation read v, the fifth remains.
                    lastReaders_[read.get()] = instruction.get();
                }
            }
        }
    });
    // Done after all blocks have been seen, because a read in another block may turn up before or
    // after the one in the value's own block.
    for (auto it = lastReaders_.begin(); it != lastReaders_.end();) {
        if (readElsewhere.count(it->first))
            it = lastReaders_.erase(it);
        else
            ++it;
    }
    translator_.setTempReuse(true);
}

// Gives back the temps of the operands for which this instruction is the last reader.
void IR2VdxBackEndCompiler::releaseReadOperands(const std::shared_ptr<ir::Value>& value) {
    const auto instruction = std::dynamic_pointer_cast<ir::Instruction>(value);
    if (!instruction || lastReaders_.empty()) return;
    for (const auto& operand : instruction->operands()) {
        const auto it = lastReaders_.find(operand.get());
        if (it == lastReaders_.end() || it->second != instruction.get()) continue;
        translator_.releaseResult(operand);
        // Removing the entry makes sure that an operand used twice, as in x * x, is released only
        // once.
        lastReaders_.erase(it);
    }
}

void IR2VdxBackEndCompiler::visitInstruction(const std::shared_ptr<ir::Instruction>& instruction) {
    // An operation without a line keeps the line of the one before it, so its instructions still
    // carry a usable tag for error messages.
    if (instruction->sourceLine() > 0) translator_.setSourceLine(instruction->sourceLine());
    // The first outCoord sets up the program's outCoord register, written at the program's
    // start: a fresh temp, which the translator never gives back. Every later outCoord copies it.
    const bool setsUpOutCoord =
        instruction->opcode() == ir::Instruction::OutCoord && translator_.registers().count("outCoord") == 0;
    // Must be set before the translation, which allocates the result. Only a result with a known
    // last reader may take a returned temp; one that is read in another block, or not at all, is
    // not in the table.
    translator_.setNextResultReusesTemps(!setsUpOutCoord && lastReaders_.count(instruction.get()) > 0);
    for (const auto& operand : instruction->operands()) {
        // Operands that are instructions were translated at their own place in the block. Visiting
        // them again would emit their code twice.
        if (std::dynamic_pointer_cast<ir::Instruction>(operand)) continue;
        if (std::dynamic_pointer_cast<ir::PhiFunction>(operand)) QOR_THROW("false && \"Phi should be removed already\"");
        // Declares a variable on its use as an operand, before the instruction that needs its
        // register is translated.
        visitValue(operand);
    }
    translator_.translateInstruction(instruction);
}

}  // namespace Qor::Kernforge
