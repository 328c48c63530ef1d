// The translator from one prepared IR module (SSA form, phi functions removed) to the shader
// JIT's instruction records: register allocation and the register maps the runtimes read, the
// operand records, the emitters, the module set-up, the per-opcode translation and the assembly
// of the finished instruction list.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"

namespace Qor::Kernforge {
class Type;
class GlintworkType;
namespace ir {
class Argument;
class ConstantValue;
class Identifier;
class Instruction;
class Module;
class Value;
}  // namespace ir

// One named value's registers.
struct RegInfo {
    int32_t mRegType = 0;
    TType mType;
    int32_t mStartOffset = 0;
    int32_t mNumReg = 0;
    int32_t mSecondIndex = 0;
    bool mWritable = false;

    RegInfo() = default;
    // Refuses more than four registers for a type that is not an array.
    RegInfo(int32_t regType, int32_t startOffset, int32_t numReg, const TType& type, int32_t secondIndex,
            bool writable);
};

using RegisterMap = std::map<std::string, RegInfo>;
using ImageNameToIndexMap = std::map<std::string, int32_t>;
using SizeList = std::vector<uint32_t>;
using InstructionVector = std::vector<WGFShaderCompiler::DovrShaderInstruction>;

// The translator's operand: the JIT's operand record with a test flag and a component list.
class ShaderOperand : public WGFShaderCompiler::SwizzledOperand {
public:
    ShaderOperand();
    int32_t test = 1;  // 1 non-zero, 0 zero
    int32_t OperandType() const { return GetOperand().type; }

    void SetComponents(int32_t a);
    void SetComponents(int32_t a, int32_t b);
    void SetComponents(int32_t a, int32_t b, int32_t c);
    void SetComponents(int32_t a, int32_t b, int32_t c, int32_t d);
    void SetComponentList(const std::vector<int32_t>& list);
    // 0 .. n-1, at most four entries.
    void SetComponentRange(int32_t n);
    std::vector<int32_t> Components() const;
    bool IsNotInOrder() const;
    bool IsNotPermutation() const;

    static ShaderOperand makeImmediateInt(int32_t v);
    static ShaderOperand makeImmediateFloat(float v);
    static ShaderOperand makeImmediateInt4(int32_t a, int32_t b, int32_t c, int32_t d);
    static ShaderOperand makeImmediateFloat4(float a, float b, float c, float d);
    static ShaderOperand makeSourceOperand(int32_t type, int32_t index);
    static ShaderOperand makeDestinationOperand(int32_t type, int32_t index);
    static ShaderOperand makeTwoIndexOperand(int32_t type, int32_t index0, int32_t index1);
    static ShaderOperand makeRelativeOperand(int32_t type, int32_t index0, int32_t offset, int32_t relType,
                                             int32_t relIndex, int32_t relSecondIndex, int32_t relComponent);
    // The register of a map entry (two indices for constant buffers and indexable temps).
    static ShaderOperand fromRegInfo(const RegInfo& info);
};

class IRtoSM4Instruction {
public:
    explicit IRtoSM4Instruction(std::shared_ptr<ir::Module> module);
    ~IRtoSM4Instruction();
    IRtoSM4Instruction(const IRtoSM4Instruction&) = delete;
    IRtoSM4Instruction& operator=(const IRtoSM4Instruction&) = delete;

    void reset(bool full);

    int32_t numTemps() const { return m_numTemps; }
    int32_t numInputs() const { return m_numInputs; }
    int32_t numOutputs() const { return m_numOutputs; }
    int32_t numConstantBuffers() const { return m_numConstantBuffers; }
    int32_t numInstructions() const { return m_numOfSM4Instr; }
    std::shared_ptr<SizeList> indexableTempSizes() const { return m_pIndexableTempSizes; }
    void setVectorWidth(int32_t w) { m_vectorWidth = w; }
    int32_t vectorWidth() const { return m_vectorWidth; }
    // The kernel line the code being translated comes from (0 unknown): every instruction
    // appended from now on carries it as its JIT source tag, and a register limit that runs out
    // names it.
    void setSourceLine(int32_t line) { m_sourceLine = line; }
    std::list<int32_t>& contextStack() { return m_contextStack; }
    const RegisterMap& registers() const { return registerMap; }
    const RegisterMap& outputCopyMap() const { return m_outputCopyMap; }
    const std::list<int32_t>& constantBufferSizes() const { return m_constantBufferSizes; }

    // Register allocation; each returns the first register, buffer or array handed out.
    uint32_t allocateTemps(uint32_t n);
    // Temps handed back for reuse, when the back-end compiler asks for it (setTempReuse): the
    // scratch temps of one instruction's sequence go back when that instruction is translated;
    // an instruction result goes back through releaseResult once the back-end compiler knows it
    // is read no more. Given-back temps serve the scratch temps and the results the back-end
    // compiler marks (setNextResultReusesTemps) of the same function only, so a subroutine
    // never writes a temp its caller still holds, and only once kFreshTemps temps are handed
    // out: a temp written again in code that runs for some lanes only costs the JIT a blend
    // with its old value, so a kernel that fits takes fresh temps as it always did, and only a
    // larger one (a sum of thousands of terms) goes on in the temps it gave back. Without
    // reuse every temp is a fresh one.
    static constexpr int32_t kFreshTemps = 1024;
    void setTempReuse(bool on) { m_tempReuse = on; }
    uint32_t allocateScratchTemps(uint32_t n);
    void setNextResultReusesTemps(bool on) { m_nextResultReusesTemps = on; }
    void releaseResult(const std::shared_ptr<ir::Value>& value);
    uint32_t allocateInputs(uint32_t n);
    uint32_t allocateOutputs(uint32_t n);
    uint32_t allocateConstantBuffer(uint32_t n);
    uint32_t allocateIndexableTemp(uint32_t n);
    uint32_t allocateUAV(uint32_t n);

    // Type functions.
    static int32_t registerCount(const std::shared_ptr<Type>& type);
    static int32_t registerCount(const std::shared_ptr<ir::Value>& value);
    static int32_t componentCount(const std::shared_ptr<Type>& type);
    static TBasicType frontEndBasicType(const std::shared_ptr<Type>& type);
    static bool isIntType(const std::shared_ptr<Type>& type);
    static bool isFloatType(const std::shared_ptr<Type>& type);
    static bool isBoolType(const std::shared_ptr<Type>& type);
    static TType makeTType(const std::shared_ptr<Type>& type, TypeQualifier qualifier);
    static int32_t glintworkBasicType(const TType& type);
    static GlintworkType glintworkType(const TType& type);

    // Names shared with the runtimes.
    static std::string vdxPixelSizeImageRefMapName() { return "_vdx_pixelSize_ImageRefMap"; }
    static std::string vdxDeltaImageRefMapName() { return "_vdx_delta_ImageRefMap"; }
    static std::string vdxOffsetImageRefMapName() { return "_vdx_offset_ImageRefMap"; }
    static std::string vdxDODImageRefMapName() { return "_vdx_DOD_ImageRefMap"; }
    static std::string vdxAsInputName(const std::string& n) { return "_vdx_AsInput_" + n; }
    static std::string vdxOffsetName(const std::string& n) { return "_vdx_offset_" + n; }
    static std::string vdxDeltaName(const std::string& n) { return "_vdx_delta_" + n; }
    static std::string vdxPixelSizeName(const std::string& n) { return "_vdx_pixelSize_" + n; }
    static std::string vdxDODName(const std::string& n) { return "_vdx_DOD_" + n; }
    static bool isKernelFunctionName(const std::string& name);
    static RegisterMap::iterator findRegister(RegisterMap& map, const ir::Identifier& id);

    // Values to registers.
    void declareVariable(const std::shared_ptr<ir::Value>& value);
    bool addResultOperand(std::vector<ShaderOperand>& operands, const std::shared_ptr<ir::Value>& value);
    // Gives an instruction result its temps before the instruction is translated, for code
    // that reads it placed ahead of it; addResultOperand then takes these temps.
    void reserveResult(const std::shared_ptr<ir::Value>& value);
    void addResultOperand(const std::shared_ptr<ir::Value>& phi);
    void declareEntryArgument(const std::shared_ptr<ir::Argument>& argument);
    void declareFunctionArgument(const std::shared_ptr<ir::Argument>& argument);
    void declareReturnValue(const std::string& functionName, const std::shared_ptr<Type>& returnType);

    // Module set-up, labels and assembly.
    void setUpModuleRegisters(std::shared_ptr<RegisterMap> paramRegMap,
                              std::shared_ptr<ImageNameToIndexMap> imageNameToIndexMap, bool regionMode,
                              const std::string& principalFunction);
    void declareFunction(const std::string& name);
    std::shared_ptr<InstructionVector> buildInstructionList(bool regionMode);

    // Function level and control flow.
    void beginFunction(const std::string& name, bool isEntry, bool simdVariant);
    void emitLabel();
    void emitRet();
    void copyOutputs();
    void emitLoop();
    void emitEndLoop();
    void emitBreak();
    void emitContinue();
    void emitElse();
    void emitEndIf();
    void emitEndSwitch();
    void emitIf(ShaderOperand operand);
    void emitBreakc(int32_t test, ShaderOperand operand);
    void emitSwitch(ShaderOperand operand);
    void emitCase(int32_t value);
    void emitExceptc(ShaderOperand a, ShaderOperand b);

    // Arithmetic emitters.
    void emitUnary(int32_t op, ShaderOperand dst, ShaderOperand src, bool saturate);
    void emitBinary(int32_t op, ShaderOperand dst, ShaderOperand src1, ShaderOperand src2, bool saturate);
    void emitTernary(int32_t op, ShaderOperand dst, ShaderOperand src1, ShaderOperand src2, ShaderOperand src3);
    void emitTwoResults(int32_t op, ShaderOperand dstHI, ShaderOperand dstLO, ShaderOperand src1,
                        ShaderOperand src2);
    void emitMov(ShaderOperand dst, ShaderOperand src);

    // Declarations.
    void declareTemps(int32_t n);
    void declareIndexableTemp(int32_t index, int32_t count);
    void declareUAV(int32_t index);
    void declareRegisters(int32_t count, bool isInput);
    void declareIndexRange(int32_t kind, int32_t count);
    void declareConstantBuffers();
    void declareSampler(int32_t index);
    void declareResource(int32_t index, int32_t returnType);

    // Composite emitters.
    void emitLength(const std::shared_ptr<Type>& type, const ShaderOperand& dst, const ShaderOperand& src);
    void emitMatrixColumnOp(int32_t op, std::vector<ShaderOperand>& operands);
    void emitMatrixScalarOp(int32_t op, int32_t columns, const ShaderOperand& dst, const ShaderOperand& matrix,
                            const ShaderOperand& scalar);
    void emitScalarMatrixOp(int32_t op, int32_t columns, const ShaderOperand& dst, const ShaderOperand& scalar,
                            const ShaderOperand& matrix);
    void emitReduce(int32_t op, ShaderOperand& dst, const ShaderOperand& src);
    void emitImageCompare(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& operands);
    void emitImageRefCompare(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& operands);
    void emitMatrixCompare(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& operands);
    void emitMatrixVectorProduct(int32_t n, ShaderOperand& dst, const ShaderOperand& matrix,
                                 const ShaderOperand& vector, ShaderOperand& scratch);
    ShaderOperand emitMatrix2Product(const ShaderOperand& matrix, const ShaderOperand& src, int32_t c0, int32_t c1,
                                     const ShaderOperand& scratch, const ShaderOperand& tmp);
    void emitConstantSwizzle(ShaderOperand dst, ShaderOperand src, const ShaderOperand& constSwizzle);
    void emitReturnValue(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& operands,
                         int32_t count);
    void setUpOutCoord(ShaderOperand dst);
    void emitSample(const std::shared_ptr<ir::Instruction>& inst, ShaderOperand dst, ShaderOperand texCoord,
                    ShaderOperand resource, ShaderOperand sampler);

    // Translation of one IR instruction.
    bool translateInstruction(const std::shared_ptr<ir::Instruction>& inst);
    bool translateOpcode(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& operands,
                         int32_t numOperands);
    void appendConstantOperand(const std::shared_ptr<ir::ConstantValue>& constant,
                               std::vector<ShaderOperand>& operands);

    // A register limit's text, with " (limit) at line N" when the kernel line is known (N > 0).
    static std::string limitText(const char* text, int32_t limit, int32_t line);
    // The refusal of a kernel that needs more than the 4096 temps, at the kernel line given.
    static std::string tempLimitText(int32_t line) {
        return limitText("Kernel exceeded D3D10_SB_COMMONSHADER_TEMP_REGISTER_COUNT temp registers", kMaxTemps, line);
    }
    static constexpr int32_t kMaxTemps = 4096;

    // The instructions appended so far to a code stream (0-4) and to the declarations.
    const InstructionVector& stream(int32_t i) const { return m_streams[i]; }
    const InstructionVector& declarations() const { return m_declarations; }

private:
    void append(const WGFShaderCompiler::DovrShaderInstruction& record);
    std::string limitText(const char* text, int32_t limit) const { return limitText(text, limit, m_sourceLine); }
    // In a loop of four- or eight-lane code, a parameter (a constant-buffer register at a fixed
    // index) read by an operation on each component is read from a temp that the program's
    // start fills once, a negated or absolute parameter added by an add or mad from a temp that
    // holds it negated (or absolute): the loop then reads the lanes from memory instead of
    // spreading the parameter over them (and negating it) in every pass, with the same values.
    void readLoopParametersFromTemps(WGFShaderCompiler::DovrShaderInstruction& record);
    void translateComparison(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& ops);
    void translateMatrixAndAccess(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& ops,
                                  int32_t numOperands);
    void translateCall(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& ops);
    void translateReturn(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& ops,
                         int32_t numOperands);
    void translateArrayAccess(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& ops,
                              int32_t numOperands);
    void translateRegionAndImage(const std::shared_ptr<ir::Instruction>& inst, std::vector<ShaderOperand>& ops);
    void switchOnIndex(const ShaderOperand& index, int32_t n, const std::function<void(int32_t)>& body);
    ShaderOperand freshTemp(int32_t components);
    // A given-back block of n temps, else a fresh one (with reuse on and n at most 4).
    uint32_t reusedOrFreshTemps(uint32_t n);
    void giveBackTemps(uint32_t first, uint32_t n);
    RegInfo addReserved(const std::string& name, const RegInfo& info);

public:
    int32_t m_numOfSM4Instr = 0;
    int32_t m_vectorWidth = 1;
    std::list<int32_t> m_contextStack;
    InstructionVector m_streams[5];
    InstructionVector m_declarations;
    int32_t m_curStream = 0;
    RegisterMap registerMap;
    RegisterMap m_outputCopyMap;
    std::shared_ptr<RegisterMap> m_pParamRegMap;
    std::shared_ptr<ImageNameToIndexMap> m_pImageNameToIndexMap;
    std::string m_outputName;
    std::map<std::string, int32_t> labelMap;
    std::vector<std::vector<std::pair<std::string, RegInfo>>> m_functionSignatures;
    std::shared_ptr<ir::Module> m_pModule;
    bool m_isEntryFunction = false;
    bool m_simdBufferVariant = false;
    bool m_outCoordReady = false;
    int32_t m_outCoordTemp = -1;  // the program's outCoord register, once m_outCoordReady
    int32_t m_numLabels = 0;
    int32_t m_numConstantBuffers = 0;
    std::list<int32_t> m_constantBufferSizes;
    int32_t m_numTemps = 0;
    bool m_tempReuse = false;
    bool m_nextResultReusesTemps = false;
    // Given-back temps by register count (1 to 4), and the scratch temps of the instruction
    // being translated.
    std::vector<uint32_t> m_freeTemps[5];
    std::vector<std::pair<uint32_t, uint32_t>> m_scratchTemps;
    std::set<std::string> m_reservedResults;
    int32_t m_sourceLine = 0;
    int32_t m_numInputs = 0;
    int32_t m_numArrayRegisters = 0;
    int32_t m_numImages = 0;
    int32_t m_numOutputs = 0;
    std::shared_ptr<SizeList> m_pIndexableTempSizes;
    std::shared_ptr<SizeList> m_pUAVSizes;
    std::string m_curFunctionName;
    // Constant buffers read at a computed index (parameter arrays).
    std::set<int32_t> m_dynamicallyIndexedBuffers;
    // Loops open around the code being appended, and the temps the program's start fills with
    // parameters read in loops: by buffer, register and modifier, the temp and the components
    // it holds (bit c for component c).
    int32_t m_loopDepth = 0;
    std::map<std::tuple<int32_t, int32_t, uint32_t>, std::pair<int32_t, uint32_t>> m_loopParameterTemps;
};

}  // namespace Qor::Kernforge
