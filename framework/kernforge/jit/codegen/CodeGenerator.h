// The generic code generator of the shader JIT: it turns the expression DAG of one basic block at
// a time into x86-64 instructions on an instruction encoder, for one CPU level: 1 SSE2, 2 SSE4.1,
// 3 AVX ("SSE2", "SSE4", "AVX" in dumps). The three levels share every operation; the bodies
// differ only where a level has instructions the others lack (BLENDVPS and ROUNDPS from level 2,
// three-operand VEX forms and VZEROUPPER at level 3). The same encoder operation is the legacy
// SSE encoding on the level 1-2 encoder and the VEX encoding on the level 3 encoder.
//
// The class is abstract: the layout subclasses (Scalar, Packed, SOA, SOA8) fill the operations
// marked "layout" below (instruction choice, source registers, loads, integer emitters), set the
// value register file and the two value getters in their constructors, and override
// GenerateNode for their own kinds before passing the rest to the generic dispatch.
//
// Generated code is a function of the Windows x64 calling convention whose one argument (rcx) is
// the context pointer. It keeps context pointer 0 in rbx (compute shaders also 1 in rdi and 2 in
// rsi), reaches context memory through the context layout's 48 slots, saves the non-volatile
// registers it uses below its entry rsp and restores them before RET.
//
// Every node emitter returns 1 after emitting; failures are exceptions: VordaException -5 for a
// kind no emitter handles, -1 for a context stride that cannot scale an index.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/kernforge/jit/codegen/CRegisterFile.h"
#include "framework/kernforge/jit/codegen/CodeGenLabels.h"
#include "framework/kernforge/jit/codegen/ContextLayout.h"
#include "framework/kernforge/jit/codegen/ICodeGenerator.h"
#include "framework/kernforge/jit/codegen/LiteralValue.h"
#include "framework/kernforge/jit/codegen/SpillSlotTable.h"
#include "framework/kernforge/jit/codegen/UserListWatch.h"
#include "framework/kernforge/jit/encoder/Encoder.h"

namespace WGFShaderCompiler {

class CDAGContainer;
class ExpressionQuad;
struct RuntimeCallInfo;

template <int Level>
class CodeGenerator : public ICodeGenerator {
    static_assert(Level >= 1 && Level <= 3, "CPU levels are 1 (SSE2), 2 (SSE4.1) and 3 (AVX)");

public:
    using COperand = WGFShaderCompilerEncoder::COperand;
    using IEncoder = WGFShaderCompilerEncoder::IEncoder;

    static constexpr uint8_t kNoRegister = 255;
    // The exit label stands for itself where a node names label -1.
    static constexpr uint32_t kExitLabelMarker = 0xFFFFFFFFu;

    // `layoutCode`: 0 Scalar, 1 Packed, 2 SOA; `vectorWidth`: 1, 4 or 8. The two host objects are
    // kept, not owned. An allocation failure throws kStatusOutOfMemory (an integer exception)
    // after freeing what was made.
    CodeGenerator(IEncoder* encoder, int32_t layoutCode, void* samplerRoutineProvider, int32_t vectorWidth,
                  void* runtimeEnvironment);
    ~CodeGenerator() override;

    // ---- ICodeGenerator ----
    void ResetRegisters() override;
    void Begin(const CDeclarations* declarations, CCodeContainer* container) override;
    void BindLabel(uint32_t label) override;
    void EmitPrologue() override;
    void EmitEpilogue() override;
    void BeginSubroutineFrame() override;
    void EmitSubroutineFrameRelease() override;
    void EndSubroutineFrame(bool flag) override;
    void FinishFrame(bool flag) override;
    int32_t GenerateBasicBlock(CBasicBlock* block) override;
    ShaderEntryPoint Finish() override;
    void SetGeometryShader(bool value) override { isGeometryShader = value ? 1 : 0; }
    void SetPixelShader(bool value) override { isPixelShader = value ? 1 : 0; }
    void SetLayoutFlag1(bool) override {}
    void SetLayoutFlag2(bool) override {}
    uint32_t NewLabel() override;
    int32_t GetCodeType() const override = 0;
    int32_t GetCpuLevel() const override { return Level; }
    int32_t GetVectorWidth() const override = 0;

    // ---- constants and layout instruction choice ----
    // A vector register holding the literal of the node's entry (GetLiteralRegister of it).
    virtual uint8_t MaterializeConstant(ExpressionQuad* node, int32_t entry);
    // Layout: 1 when whole vector registers are moved (Packed, SOA).
    virtual bool IsVectorLayout() const = 0;
    // Layout: lanes of a value (SOA 4, SOA8 8, Scalar and Packed 1).
    virtual uint32_t GetLaneCount() const = 0;
    // Layout: a node kind with an immediate second operand (CMP for kind 120).
    virtual void EmitKindImmediate(int32_t kind, COperand* destination, COperand* immediate) = 0;
    // Layout: the instruction of a kind, two operands, the destination also the first source.
    virtual void EmitKindOp(int32_t kind, COperand* destination, COperand* source, int32_t extra = 0) = 0;
    // Layout: the same in three-operand form; level 3 only (the others emit a NOP).
    virtual void EmitKindOp3(int32_t kind, COperand* destination, COperand* source1, COperand* source2,
                             int32_t extra = 0) = 0;
    // Layout: a scalar single-precision instruction id (ADDSS, SUBSS, MOVSS, CVTTSS2SI, CVTSI2SS,
    // CMPSS with a predicate) in the layout's form; packed in Packed and SOA.
    virtual void EmitSingleOp3(int32_t id, COperand* destination, COperand* source1, COperand* source2) = 0;
    virtual void EmitSingleOp(int32_t id, COperand* destination, COperand* source) = 0;
    virtual void EmitDoubleOp3(int32_t id, COperand* destination, COperand* source1, COperand* source2) = 0;
    virtual void EmitDoubleOp(int32_t id, COperand* destination, COperand* source) = 0;

    // ---- layout operand access ----
    // The register holding the entry's value, loaded when needed, locked for the node.
    virtual uint8_t GetSourceGeneralRegister(ExpressionQuad* node, int32_t entry, uint8_t wanted = kNoRegister,
                                             int32_t location = -1) = 0;
    virtual COperand* GetSourceAddressOperand(ExpressionQuad* node, int32_t entry) = 0;
    virtual uint8_t GetSourceVectorRegister(ExpressionQuad* node, int32_t entry, uint8_t wanted = kNoRegister,
                                            int32_t location = -1) = 0;
    virtual uint32_t CountAddressUsers(ExpressionQuad* node) = 0;
    virtual uint32_t CountValueUsers(ExpressionQuad* node) = 0;
    virtual bool NeedsLoadInRegister(ExpressionQuad* node, bool force) = 0;
    virtual int32_t CanFoldLoad(ExpressionQuad* node, uint8_t& outRegister, int32_t& outComponentOffset) = 0;
    virtual int32_t GetElementOffset(ExpressionQuad* node) = 0;
    // The component of a register that the entry reads (0 in Scalar and SOA).
    virtual uint32_t GetSourceComponent(ExpressionQuad* node, int32_t entry) = 0;
    virtual int32_t GetSpillOffset(ExpressionQuad* node) = 0;
    virtual const RuntimeCallInfo* GetRuntimeCall(int32_t kind) = 0;

    // ---- layout node emitters ----
    virtual int32_t EmitLoad(ExpressionQuad* node) = 0;         // 4-6, 12-14
    virtual int32_t EmitScalarLoad(ExpressionQuad* node) = 0;   // a 32-bit value into a general register
    virtual int32_t EmitVectorLoad(ExpressionQuad* node) = 0;   // a value into a vector register
    virtual int32_t EmitShift(ExpressionQuad* node) = 0;        // 65-67, 73
    virtual int32_t EmitIntegerMultiply(ExpressionQuad* node) = 0;  // 83, 86
    virtual int32_t EmitIntegerDivide(ExpressionQuad* node) = 0;    // 89, 92
    virtual int32_t EmitIntegerBitwise(ExpressionQuad* node) = 0;   // 59, 69-72, 74, 75, 82
    virtual int32_t EmitKind29(ExpressionQuad* node) = 0;
    virtual int32_t EmitKind135(ExpressionQuad* node) = 0;
    virtual int32_t EmitBitCount(ExpressionQuad* node) = 0;     // 60

    // ---- small emitters ----
    // AND, ANDPS, CMOVB, CMOVNB, LEA, MOV, MOVAPD, MOVAPS, MOVD, MOVHPS, MOVSD, MOVSS (MOVAPS
    // between two registers), PMULDQ, PMULUDQ, PSLLD, SAR, SHL, SHR; any other id a NOP.
    virtual void EmitInstructionId(int32_t id, COperand* destination, COperand* source);
    // JBE or JNB to a label operand, SAR, SHL or SHR of the operand by cl; any other id a NOP.
    virtual void EmitBranchOrShiftById(int32_t id, COperand* operand);
    // PSHUFD xmm, xmm, immediate.
    virtual void EmitShuffle(uint8_t reg, uint8_t immediate);
    // Before and after the runtime calls of the geometry emitters; SOA8 emits VZEROUPPER.
    virtual void EmitCallHook() {}

    // ---- frame and dispatch ----
    virtual void EmitNode(ExpressionQuad* node, int32_t mode);
    virtual void GenerateTree(ExpressionQuad* node, int32_t mode);
    virtual int32_t GenerateNode(ExpressionQuad* node, int32_t mode);

    // ---- context operands and register loads ----
    // True, with the constant-buffer number and 16-byte register, when the node reads a
    // constant-buffer register at a constant index.
    virtual bool GetConstantBufferRegister(ExpressionQuad* node, uint32_t& outBuffer, uint32_t& outRegister);
    // [base + index + offset] or [base + offset + k x literal index] of an indexed access.
    virtual COperand* GetIndexedContextOperand(ExpressionQuad* user, ExpressionQuad* load, int32_t extraOffset,
                                               uint32_t bits);
    // The entry's value as an operand: a register, a memory operand (spill slot, context
    // memory, a folded indexed read) or a constant-pool operand; null for an entry without
    // value. The register form reloads a spilled value that two or more nodes still read; its
    // memory and constant operands are 32 bits wide in the Scalar layout, those of
    // PrepareSourceOperand 64 (both the vector width in Packed and SOA).
    virtual COperand* PrepareSourceRegister(ExpressionQuad* node, int32_t entry);
    virtual COperand* PrepareSourceOperand(ExpressionQuad* node, int32_t entry);
    // A literal's four lanes (its first value four times unless distinct, double or address):
    // a vector register holding them already (no instruction), a register cleared by XORPS for
    // zero (then known to hold 0), else a constant-pool operand of 64 bits (Narrow: 32) in the
    // Scalar layout and of the vector width otherwise.
    virtual COperand* GetLiteralOperand(const LiteralValue& literal);
    virtual COperand* GetLiteralOperandNarrow(const LiteralValue& literal);
    // The same in a vector register: a constant-pool value is loaded (MOVAPS, MOVSS in Scalar).
    virtual uint8_t GetLiteralRegister(const LiteralValue& literal);
    // The register of the node's first vector location (class 2) or of its general location of
    // `component` (class 1), locked for the node being generated; 255 when it has none.
    virtual uint8_t RefreshRegister(ExpressionQuad* node, int32_t registerClass, int32_t component);
    // An operand holding a 32-bit value in every lane (a register that holds it, XORPS for 0, or
    // the constant pool); a register is xmm when `bits` is not the encoder's vector width.
    virtual COperand* GetSplatConstantOperand(uint32_t value, uint32_t bits);
    virtual COperand* GetConstantOperand(const uint32_t* lanes, uint32_t bits);
    // MOVD of the entry's value into a new register of the other file: direction 2 into the
    // vector file, 1 into the general file; 255 for another direction.
    virtual uint8_t MoveBetweenRegisterFiles(ExpressionQuad* node, int32_t entry, int32_t direction);
    virtual uint8_t LoadRegisterValue(ExpressionQuad* user, ExpressionQuad* node, int32_t sizeClass,
                                      uint8_t preferred, int32_t id, uint32_t bits, CRegisterFile* file,
                                      int32_t lane);
    virtual int32_t GetArrayBase(int32_t arrayNumber, uint8_t& outBaseRegister);
    virtual COperand* GetTempComponentOperand(ExpressionQuad* node, int32_t lane, uint32_t bits);
    virtual COperand* GetRegisterOperandMemory(ExpressionQuad* node, int32_t extraIndex, uint8_t indexRegister);
    virtual COperand* GetContextSlot23Operand(int32_t component);
    virtual COperand* GetContextSlot20Operand(int32_t extra, uint32_t bits);
    virtual COperand* GetContextSlot21Operand();
    virtual COperand* GetContextSlot22Operand();
    virtual COperand* GetContextSlot24IndexedOperand(uint8_t indexRegister);
    virtual COperand* GetContextSlot15Operand(int32_t component, int32_t extra, uint32_t bits);
    virtual COperand* GetContextSlot8Operand(int32_t component);
    virtual COperand* GetContextSlot8IndexedOperand(uint8_t indexRegister);
    virtual COperand* GetContextSlot8OffsetOperand(int32_t component, int32_t extra, uint32_t bits);
    virtual COperand* GetContextSlot8IndexedOffsetOperand(uint8_t indexRegister, int32_t extra, uint32_t bits);
    virtual COperand* GetContextSlot29Operand(int32_t component);
    virtual COperand* GetContextSlot35Operand(int32_t component);
    virtual COperand* GetResourceTableOperand(int32_t operandType, int32_t component, int32_t table, uint32_t bits,
                                              int32_t lane);
    virtual COperand* GetContextSlot45Operand(int32_t type);
    virtual COperand* GetSharedMemoryOperand(uint32_t sharedMemorySlot);
    virtual COperand* GetThreadLoopOperand(int32_t number);
    virtual COperand* GetContextSlot9Operand(int32_t component);
    virtual COperand* GetContextSlot9IndexedOperand(uint8_t indexRegister);
    virtual COperand* GetGeometryCallOperand(int32_t number, int32_t stream);
    virtual COperand* GetContextSlot16Operand(uint32_t bits);
    virtual COperand* GetContextSlot5Operand(int32_t component, uint32_t bits);
    virtual COperand* GetContextSlot5ScaledOperand(uint8_t indexRegister, uint32_t bits);
    virtual COperand* GetContextSlot5IndexedOperand(uint8_t indexRegister, uint32_t bits);
    virtual COperand* GetFloatControlOperand(int32_t lane);
    virtual int32_t GetContextSlot8Stride();
    virtual int32_t GetContextSlot5Stride();
    virtual uint32_t GetLaneMask();
    virtual uint8_t GetLaneShift();
    virtual uint8_t GetSourceRegisterAnyKind(ExpressionQuad* node, int32_t entry, uint8_t wanted = kNoRegister);

    // ---- node emitters of the generic dispatch ----
    virtual int32_t EmitDefaultNode(ExpressionQuad* node);
    virtual int32_t RejectNode(ExpressionQuad* node);
    virtual int32_t EmitJump(ExpressionQuad* node);
    virtual int32_t EmitJumpIfZero(ExpressionQuad* node);
    virtual int32_t EmitJumpIfNotZero(ExpressionQuad* node);
    virtual int32_t EmitGeometryEmit(ExpressionQuad* node);
    virtual int32_t EmitGeometryCut(ExpressionQuad* node);
    virtual int32_t EmitCountedBranch(ExpressionQuad* node);
    virtual int32_t EmitBarrier(ExpressionQuad* node);
    virtual int32_t EmitAddress(ExpressionQuad* node);
    virtual int32_t EmitRegisterLoad(ExpressionQuad* node);
    virtual int32_t EmitSignMask(ExpressionQuad* node);
    virtual int32_t EmitBinary(ExpressionQuad* node);
    virtual int32_t EmitBinarySwapped(ExpressionQuad* node);
    virtual int32_t EmitUnary(ExpressionQuad* node);
    virtual int32_t EmitGeneralUnary(ExpressionQuad* node);
    virtual int32_t EmitConditionTest(ExpressionQuad* node);
    virtual int32_t EmitConditionCompare(ExpressionQuad* node);
    virtual int32_t EmitCallLabel(ExpressionQuad* node);
    virtual int32_t EmitReturn(ExpressionQuad* node);
    virtual int32_t EmitControlNode(ExpressionQuad* node);
    virtual int32_t EmitRaiseException(ExpressionQuad* node);
    virtual int32_t EmitRound(ExpressionQuad* node);
    virtual int32_t EmitRoundNearestEven(ExpressionQuad* node);
    virtual int32_t EmitIntToFloat(ExpressionQuad* node);
    virtual int32_t EmitFloatToInt(ExpressionQuad* node);
    virtual int32_t EmitFloatToUint(ExpressionQuad* node);
    virtual int32_t EmitUintToFloat(ExpressionQuad* node);
    virtual int32_t EmitHalfToFloat(ExpressionQuad* node);
    virtual int32_t EmitFloatToHalf(ExpressionQuad* node);
    // Puts the operand into argument register `argument` (1 rcx, 2 rdx, 3 r8, 4 r9) with the
    // instruction id (MOV or LEA); returns the 8 stack bytes the caller counts.
    virtual int32_t PassCallArgument(int32_t argument, int32_t count, COperand* operand, int32_t id);
    virtual int32_t BindPairResult(ExpressionQuad* node, int32_t which);
    virtual int32_t BindPairLow(ExpressionQuad* node) { return BindPairResult(node, 0); }
    virtual int32_t BindPairHigh(ExpressionQuad* node) { return BindPairResult(node, 1); }
    virtual int32_t EmitSamplerResultLoad(ExpressionQuad* node);
    virtual int32_t EmitSamplerArgumentStore(ExpressionQuad* node);
    // Moves the 32-bit component `from` of a 128-bit register to position `to`.
    virtual int32_t ShiftToElementSize(COperand* reg, int32_t from, int32_t to);

    // The large emitters.
    virtual int32_t EmitResourceLoad(ExpressionQuad* node);
    virtual int32_t EmitMultisampleLoad(ExpressionQuad* node);
    virtual int32_t EmitSample(ExpressionQuad* node);
    virtual int32_t EmitFilteredSample(ExpressionQuad* node);
    virtual int32_t EmitRawAccess(ExpressionQuad* node);
    virtual int32_t EmitStructuredAccess(ExpressionQuad* node);
    virtual int32_t EmitTypedUAVAccess(ExpressionQuad* node);
    virtual int32_t EmitAtomic(ExpressionQuad* node);
    virtual int32_t EmitAtomicCounter(ExpressionQuad* node);
    virtual int32_t EmitMathCall(ExpressionQuad* node);
    virtual int32_t EmitBinaryMathCall(ExpressionQuad* node);
    virtual int32_t EmitMinMax(ExpressionQuad* node);
    virtual int32_t EmitFraction(ExpressionQuad* node);
    virtual int32_t EmitSamplePosition(ExpressionQuad* node);
    virtual int32_t EmitBufferInfo(ExpressionQuad* node);
    virtual int32_t EmitDerivative(ExpressionQuad* node);
    virtual int32_t EmitDoubleBinary(ExpressionQuad* node);
    virtual int32_t EmitDoubleGreaterEqual(ExpressionQuad* node);
    virtual int32_t EmitDoubleSquareRoot(ExpressionQuad* node);
    virtual int32_t EmitDoubleMinMax(ExpressionQuad* node);
    virtual int32_t EmitDoubleSourceModifier(ExpressionQuad* node);
    virtual int32_t EmitDoubleToFloat(ExpressionQuad* node);
    virtual int32_t EmitFloatToDouble(ExpressionQuad* node);
    virtual int32_t EmitDoubleConditionalMove(ExpressionQuad* node);
    virtual int32_t EmitDoubleRound(ExpressionQuad* node);
    virtual int32_t EmitDoubleFraction(ExpressionQuad* node);
    virtual int32_t EmitBitReverse(ExpressionQuad* node);
    virtual int32_t EmitFirstBit(ExpressionQuad* node);
    virtual int32_t EmitIntegerCompare(ExpressionQuad* node);
    virtual int32_t EmitReciprocalSquareRoot(ExpressionQuad* node);
    virtual int32_t EmitIntegerMinMax(ExpressionQuad* node);
    virtual int32_t EmitConditionalMove(ExpressionQuad* node);
    virtual int32_t EmitNotOrNegate(ExpressionQuad* node);
    // Kinds 12-14: 1 when the load was emitted, 0 when it was left to its user or declined.
    virtual int32_t EmitIndexedLoad(ExpressionQuad* node, uint8_t force = 0);
    virtual int32_t EmitBufferElementAddress(ExpressionQuad* node);
    // Kind 81: source 2 where the sign bit of source 1 is set, else source 3, per 32-bit lane;
    // the condition's other bits do not count (unlike movc, kind 80, where any set bit does).
    // Level 2 selects by BLENDVPS with the condition in register 0 (a value living there moves
    // away first), level 3 by VBLENDVPS with the condition's own register, level 1 spreads the
    // sign bit over the lane (PSRAD 31) and selects bit by bit. Sources 2 and 3 that are one
    // value emit nothing.
    virtual int32_t EmitSelect(ExpressionQuad* node);

    // ---- the routines of resources, samplers and buffers ----
    // The call of the sampling routine of the node's resource (or of its recorded-site routine);
    // `resourceIndex` holds the resource index already scaled by slot 8's stride, `samplerIndex`
    // the plain sampler index (255: a literal index).
    virtual int32_t EmitSampleRoutineCall(ExpressionQuad* node, uint8_t resourceIndex, uint8_t samplerIndex);
    // The call of a routine that the sampler-routine provider chose, held in `routine`.
    virtual int32_t EmitProviderRoutineCall(ExpressionQuad* node, uint8_t routine, uint8_t resourceIndex);
    // Byte offset of the routine of a sample, gather, filtered-sample or sample-position kind in
    // the descriptor's routine table at the generator's lane count; 0 when there is none.
    virtual uint32_t GetSampleRoutineOffset(int32_t kind, bool recordedSite, bool zeroLevelOfDetail);
    // Fills the next sampler parameter record of the container for a qualifying "sample_l";
    // true when the recorded-site routine can be used.
    virtual bool RecordSampleSite(ExpressionQuad* node);
    // Classifies the value `producer` passes on (4 words: kind 0 constant, 1 constant-buffer
    // value, 3 unknown); true for kinds 0 and 1.
    virtual bool DescribeSampleSiteParameter(ExpressionQuad* producer, uint32_t* descriptor);
    // Kinds 141-144 through the buffer routines (the only form at levels 1 and 2).
    virtual int32_t EmitBufferRoutineCall(ExpressionQuad* node);
    virtual int32_t EmitSharedMemoryAccess(ExpressionQuad* node);
    virtual int32_t EmitSharedMemoryConstantLoad(ExpressionQuad* node);
    // The read-modify-write of a 32-bit memory operand: `locked` the LOCK forms and CMPXCHG loop
    // of views, else the plain form of shared memory. value, second and result are 32-bit
    // general registers or null; the locked loop works in EAX.
    virtual void EmitAtomicInstruction(int32_t operation, COperand* memory, COperand* value, COperand* second,
                                       COperand* result, bool locked);

    // ---- sequences on registers (128-bit at every level), shared with the layouts ----
    // Reverses the bits of every 32-bit lane of the register in place.
    virtual void EmitBitReverseSequence(uint8_t reg);
    // The first-bit search of kind 61 (lowest set bit), 62 (zero bits above the highest set
    // bit) or 63 (the same for the first bit that differs from the sign) of every lane of
    // `source` into `result`; 0xFFFFFFFF where no such bit exists. `source` is only read. At
    // levels 1 and 2 register 0 holds the masks: the caller claims it before reading its sources.
    virtual void EmitFirstBitSequence(uint8_t source, uint8_t result, int32_t kind);
    // destination = mask ? source : destination per 32-bit lane; the mask and the source are
    // kept. Level 1 masks and combines through a temporary, level 2 uses BLENDVPS with the mask
    // moved into register 0 when it is not there, level 3 VBLENDVPS.
    virtual void BlendByMask(uint8_t destination, COperand* source, uint8_t mask);
    // The number of set bits of the 32-bit general register `value`, left in `value`. Levels 1
    // and 2 (which assume no POPCNT) add neighbouring bits, pairs and nibbles in place, sum the
    // bytes with an IMUL by 0x01010101 and clobber the general register `scratch`; level 3 emits
    // POPCNT value, value and leaves `scratch` alone. The registers are the caller's.
    virtual void EmitBitCountSequence(uint8_t value, uint8_t scratch);

    // ---- helpers shared with the layouts ----
    // Size class of a value: byte sizes 0, 1, 2, 4, 8 as 0-4 (none 0; float and integer 4 bytes;
    // double and address 8 bytes).
    static int32_t GetSizeClass(const LiteralValue& value);
    // The 32-bit word of a literal that component `component` reads (lane 0 unless distinct).
    static uint32_t LiteralWord(const LiteralValue& literal, uint32_t component);
    static bool IsLiteralEntry(const ExpressionQuad* node, int32_t entry);
    // The label a control node names in entry 0; the exit label for -1.
    uint32_t NodeLabel(const ExpressionQuad* node) const;
    uint32_t GetExitLabel() const { return exitLabel; }
    // The spill area of the main function in bytes (valid after EmitEpilogue).
    uint32_t GetSpillAreaSize() const { return spillAreaSize; }

    // [base register of the slot + GetOffset(slot, component, lane) + extra].
    COperand* SlotOperand(int32_t slot, int32_t component, int32_t lane, int32_t extra, uint32_t bits);
    // A register number as an operand of the file's class: 32-bit general or the encoder's
    // vector width.
    COperand* RegisterOperand(const CRegisterFile& file, uint8_t reg);

    // ---- state ----
    // The register, memory or constant operand of an entry of the value class (set by the
    // layout: PrepareSourceRegister in Packed and SOA, GetSourceAddressOperand in Scalar).
    using OperandGetter = COperand* (CodeGenerator::*)(ExpressionQuad*, int32_t);
    // The register of an entry of the value class (GetSourceVectorRegister in Packed and SOA,
    // GetSourceGeneralRegister in Scalar).
    using RegisterGetter = uint8_t (CodeGenerator::*)(ExpressionQuad*, int32_t, uint8_t, int32_t);

    CDAGContainer* container = nullptr;
    CRegisterFile generalFile;
    CRegisterFile vectorFile;
    CRegisterFile* valueFile = nullptr;
    OperandGetter valueOperandGetter = nullptr;
    RegisterGetter valueRegisterGetter = nullptr;
    std::unique_ptr<SpillSlotTable> spillSlots;
    // What the register files and the spill slots learn of the users lists while a block is
    // generated (GenerateBasicBlock watches).
    UserListWatch userListWatch;
    IEncoder* encoder;
    std::unique_ptr<CodeGenLabels> frameRecorder;
    CBasicBlock* currentBlock = nullptr;
    uint32_t spillAreaSize = 0;
    uint8_t isGeometryShader = 0;
    uint8_t isPixelShader = 0;
    void* samplerRoutineProvider;
    void* runtimeEnvironment;
    uint32_t compilationCounter = 0;
    CCodeContainer* codeContainer = nullptr;
    const CDeclarations* declarations = nullptr;
    std::unique_ptr<ContextLayout> contextLayout;
    uint32_t exitLabel = 0;
    int32_t layoutCode;
    int32_t vectorWidth;
    // The spill-slot maxima in 4-byte units of the main function (kept at EmitEpilogue) and of
    // the current subroutine; the slot table's high-water mark is the running measure of the
    // function being generated.
    int32_t mainSpillMaximum = 0;
    int32_t subroutineSpillMaximum = 0;
    // Sampler parameter records used in this compile (the container keeps the count).
    uint32_t sampleSiteCount = 0;

protected:
    // The four lanes a literal stands for.
    static void LiteralLanes(const LiteralValue& literal, uint32_t* lanes);
    // Width of a memory or constant operand: the vector width, `scalarBits` in Scalar.
    uint32_t OperandWidth(uint32_t scalarBits);
    // A register holding the lanes, XORPS for zero, else a constant-pool operand of `poolBits`.
    COperand* MaterializeLanes(const uint32_t* lanes, uint32_t poolBits);
    // An indexed access to a declared x# array at a computed index, which a bounds test guards.
    bool IsCheckedArrayRead(const ExpressionQuad* node) const;
    // PrepareSourceRegister (`preferRegister`) and PrepareSourceOperand.
    COperand* PrepareSource(ExpressionQuad* node, int32_t entry, bool preferRegister);
    int32_t FloatingPointUsage() const;
    bool IsCompute() const;
    // A register of the file with no node, locked for the node being generated.
    uint8_t TakeTemporary(CRegisterFile& file, uint8_t wanted = kNoRegister);
    // The value register: XMM, or the YMM register when `wideValues` is set (the eight-lane
    // layout, whose values fill all 256 bits; it names 128-bit halves with GetRegisterXmm).
    COperand* Xmm(uint8_t reg);
    bool wideValues = false;
    COperand* Vec(uint8_t reg);
    COperand* Gpr32(uint8_t reg);
    COperand* Gpr64(uint8_t reg);
    // Compile flag 8: the NaN rules of min and max and the special cases of rsq are left out.
    bool SkipsSpecialCases() const;
    // A register holding the entry's value (read into `reg`) that the emitter may overwrite:
    // `reg` itself when its value is needed by no other node and it holds no constant (the
    // producer leaves it), else a temporary with a copy. Call it after every other source of
    // the node has been read.
    uint8_t WritableCopy(ExpressionQuad* node, int32_t entry, uint8_t reg);
    // The node's result in `reg`, the register of the entry, without a copy when the entry's
    // value is needed by no other node (also when the node reads it in several entries).
    uint8_t TakeOverRegister(ExpressionQuad* node, int32_t entry, uint8_t reg);
    // The entry's value into vector register `target` before a routine call; a value that other
    // nodes still need stays available outside `target`.
    void PlaceRoutineArgument(ExpressionQuad* node, int32_t entry, uint8_t target);
    int32_t EmitRoutineCall(ExpressionQuad* node, int32_t operandCount);
    // A general register outside the argument registers rcx, rdx, r8, r9, locked.
    uint8_t TakeScratchGeneral();
    // Register `reg` of the general file for the node being generated, its value moved away.
    void ClaimGeneral(uint8_t reg);
    // The register index of `entry` multiplied by the element stride of `slot`, in a register
    // outside the argument registers (a copy when the value is still needed); 255 for a literal.
    uint8_t ScaledIndex(ExpressionQuad* node, int32_t entry, int32_t slot);
    // The entry of `slot` for the index of `entry`: [slot at the literal index] or
    // [slot base + scaled + slot offset], plus `extra`.
    COperand* IndexedSlotOperand(ExpressionQuad* node, int32_t entry, int32_t slot, uint8_t scaled, int32_t extra,
                                 uint32_t bits);
    // Exchange block `block`, row (component) `row`, plus `extra` bytes.
    COperand* ExchangeOperand(int32_t block, int32_t row, int32_t extra, uint32_t bits);
    // CALL [descriptor + offset (+ 8 x index)] with rsp lowered by `stackBytes` and the call
    // hook around it, when the descriptor and the routine slot are not 0; `stackArguments`
    // stores the stack arguments once rsp is lowered. Otherwise no call, and with `zeroResult`
    // exchange block 0 reads 0.
    void EmitCheckedRoutineCall(uint8_t descriptor, int32_t offset, uint8_t index, int32_t stackBytes,
                                bool zeroResult, const std::function<void()>& stackArguments = {},
                                uint8_t routineRegister = kNoRegister);
    // The width-1 "ld" mip index of the node's resource in a scratch register: 0-14.
    uint8_t EmitMipIndex(ExpressionQuad* node, uint8_t scaled);
    // Registers a sample node took for its descriptor-routine call before its paths part.
    uint8_t reservedScratch[2] = {kNoRegister, kNoRegister};

    // Filtered-sample routines that the main function of four-lane code calls at more than one
    // place, or in a loop: the function finds each once, on entry, and keeps it in a frame slot
    // that its calls go through. The slot holds the descriptor's routine, or SampleNothing4
    // where the descriptor or its routine slot is 0, which gives what the checked call gives.
    struct FrameRoutine {
        int32_t resource;
        uint32_t offset;                // of the routine slot in the descriptor
        std::vector<COperand*> calls;   // CALL operands [rsp + slot], set at EmitEpilogue
    };
    std::vector<FrameRoutine> frameRoutines;
    // The (resource, routine offset) pairs that qualify, found in the main function's blocks
    // when its first block is generated.
    std::vector<std::pair<int32_t, uint32_t>> repeatedRoutines;
    bool routineSitesScanned = false;
    bool inMainFunction = false;
    // Byte offset of the first frame routine slot from rsp (behind the spill slots).
    int32_t frameRoutineBase = 0;
    void ScanRoutineSites(CBasicBlock* first);
    // The CALL operand of a frame routine for this call, or null when the call is a checked one.
    COperand* FrameRoutineCall(int32_t resource, uint32_t offset);
    // The routine look-ups of the frame routines, at the function's entry (rcx the context).
    void InsertFrameRoutineLookups();
};

}  // namespace WGFShaderCompiler
