// The CPU back-end compiler: walks a prepared IR module, has the translator turn one function
// (with every helper function) into the JIT's instruction records, and compiles them with the
// shader JIT into one VdxFunction.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>

#include "framework/kernforge/backend_vdx/IRtoSM4Instruction.h"
#include "framework/kernforge/backend_vdx/VdxContextInfo.h"
#include "framework/kernforge/utils/WalkTasks.h"

namespace WGFShaderCompiler {
class CCodeContainer;
}

namespace Qor::Kernforge {
namespace ir {
class BasicBlock;
class Block;
class Function;
class Instruction;
class Module;
class Value;
}  // namespace ir

// One compiled function.
struct VdxFunction {
    std::shared_ptr<InstructionVector> spAsm;
    std::shared_ptr<WGFShaderCompiler::CCodeContainer> spCodeContainer;
    int32_t numInstructions = 0;
    std::shared_ptr<SizeList> spArraySizes;
    std::shared_ptr<RegisterMap> spSM4RegMap;
    std::shared_ptr<ImageNameToIndexMap> spImageNameToIndexMap_;
    VdxContextInfo contextInfo;
    bool bCompiledForSIMDOptimizedBuffers = false;

    // Drops the generated code; the records and maps stay.
    void releaseCode() { spCodeContainer.reset(); }
};

// The JIT's text dump of the function's instruction records.
std::ostream& operator<<(std::ostream& os, const VdxFunction& f);

// Whether "VDX_ENABLE_PROFILING" asks for profiling: set and exactly "1".
bool vdxProfilingRequested();

class IR2VdxBackEndCompiler {
public:
    // The image-optimisation flag of the per-pixel back end changes nothing in the compile and
    // is not kept.
    IR2VdxBackEndCompiler(std::shared_ptr<ir::Module> module, const std::string& kernelName, bool imageOptimization);
    explicit IR2VdxBackEndCompiler(std::shared_ptr<ir::Module> module);
    ~IR2VdxBackEndCompiler();

    VdxFunction* compilePerPixelFunction(bool variant, int32_t width);
    VdxFunction* compilePerFrameFunction(int32_t kind);
    VdxFunction* compileGeneralPurposeFunction(const std::string& name);
    static std::string perFrameFunctionName(int32_t kind);
    void resetTranslator();

    // The translator, for tests that look at what a compile translated.
    const IRtoSM4Instruction& translator() const { return translator_; }
    // The code layout and CPU level the last compile asked for.
    int32_t lastCpuLevel() const { return lastCpuLevel_; }
    bool lastProfiling() const { return lastProfiling_; }

private:
    VdxFunction* compile();
    void walkModule();
    void walkFunction(const std::shared_ptr<ir::Function>& function);
    void walkBlock(const std::shared_ptr<ir::Block>& block, int32_t context);
    void walkBlockParts(const std::shared_ptr<ir::Block>& block, int32_t context);
    void visitValue(const std::shared_ptr<ir::Value>& value);
    void visitInstruction(const std::shared_ptr<ir::Instruction>& instruction);
    // The instruction results of the function that are read only in the basic block that
    // computes them, each with the operation that reads it last: their temps go back to the
    // translator once that operation is translated (releaseReadOperands), for later values of
    // the function. A function with phi functions left keeps every temp.
    void findLastReaders(const std::shared_ptr<ir::Function>& function);
    void releaseReadOperands(const std::shared_ptr<ir::Value>& value);

    std::shared_ptr<ir::Module> module_;
    std::string kernelName_;
    IRtoSM4Instruction translator_;
    std::shared_ptr<RegisterMap> paramRegMap_;
    std::shared_ptr<ImageNameToIndexMap> imageNameToIndexMap_;
    bool variant_ = false;
    int32_t vectorWidth_ = 1;
    std::string targetName_;
    bool bIsPerFrame_ = false;
    int32_t lastCpuLevel_ = 0;
    bool lastProfiling_ = false;
    std::unordered_map<const ir::Value*, const ir::Value*> lastReaders_;
    // The basic block of each operation of the function being translated.
    std::unordered_map<const ir::Value*, const ir::BasicBlock*> blockOf_;
    WalkTasks blockWalk_;
};

}  // namespace Qor::Kernforge
