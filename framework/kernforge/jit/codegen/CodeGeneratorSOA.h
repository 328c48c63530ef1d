// The structure-of-arrays layout of the code generator: one component of four lanes (pixels)
// per vector register, at CPU levels 1-3. A node's value is a vector register; temps, inputs and
// outputs live in context memory, four lanes of one component side by side; a constant-buffer
// component is one value for every lane and is read once and spread over the four lanes.
//
// What this layout emits so far: straight-line float code (moves, arithmetic, compares, the
// sign-mask operations, min/max, the math routines of the runtime-call table per lane), the
// integer nodes (CodeGeneratorSOAInteger.cpp), the resource queries and the lane discard
// (CodeGeneratorSOAQueries.cpp), uniform control flow, whose conditions are taken from lane 0,
// and control flow whose decision differs between lanes (CodeGeneratorSOAMasks.cpp): every lane
// runs the blocks of such a construct under a lane mask kept in context memory, register stores
// keep the old contents of the inactive lanes, and a jump is taken only when no lane is left for
// the code it skips. Doubles are pairs of registers, moved by reads and stores and computed by
// the double nodes (CodeGeneratorSOADouble.cpp). The lane select of bit-field extraction (kind
// 81) goes to the shared sign-bit select. What would give wrong lanes ends the compile with
// VordaException -5 instead: a constant-buffer number of each lane (one number serves every
// lane), a subroutine call under a partial mask and a subroutine's return under the mask scheme
// (a subroutine's blocks run under their own levels), a discard in a context without a
// live-lane word, the double dot product (the builder expands "ddp2" for this layout), and an
// instruction-choice kind without a form (it would be a NOP and leave the node without value).
// Reads and stores at a computed index are in CodeGeneratorSOAIndexed.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/core/CompileOptions.h"

namespace WGFShaderCompiler {

template <int Level>
class CodeGeneratorSOA : public CodeGenerator<Level> {
public:
    using Base = CodeGenerator<Level>;
    using typename Base::COperand;
    using typename Base::IEncoder;

    CodeGeneratorSOA(IEncoder* encoder, void* samplerRoutineProvider, void* runtimeEnvironment);

    int32_t GetCodeType() const override;
    int32_t GetVectorWidth() const override { return 4; }
    bool IsVectorLayout() const override { return true; }
    uint32_t GetLaneCount() const override { return 4; }
    void SetLayoutFlag1(bool value) override;
    void SetLayoutFlag2(bool value) override;
    int32_t GenerateBasicBlock(CBasicBlock* block) override;

    void EmitKindImmediate(int32_t kind, COperand* destination, COperand* immediate) override;
    void EmitKindOp(int32_t kind, COperand* destination, COperand* source, int32_t extra = 0) override;
    void EmitKindOp3(int32_t kind, COperand* destination, COperand* source1, COperand* source2,
                     int32_t extra = 0) override;
    void EmitSingleOp3(int32_t id, COperand* destination, COperand* source1, COperand* source2) override;
    void EmitSingleOp(int32_t id, COperand* destination, COperand* source) override;
    void EmitDoubleOp3(int32_t id, COperand* destination, COperand* source1, COperand* source2) override;
    void EmitDoubleOp(int32_t id, COperand* destination, COperand* source) override;

    uint8_t GetSourceGeneralRegister(ExpressionQuad* node, int32_t entry, uint8_t wanted = Base::kNoRegister,
                                     int32_t location = -1) override;
    COperand* GetSourceAddressOperand(ExpressionQuad* node, int32_t entry) override;
    uint8_t GetSourceVectorRegister(ExpressionQuad* node, int32_t entry, uint8_t wanted = Base::kNoRegister,
                                    int32_t location = -1) override;
    uint32_t CountAddressUsers(ExpressionQuad* node) override;
    uint32_t CountValueUsers(ExpressionQuad* node) override;
    bool NeedsLoadInRegister(ExpressionQuad* node, bool force) override;
    int32_t CanFoldLoad(ExpressionQuad* node, uint8_t& outRegister, int32_t& outComponentOffset) override;
    int32_t GetElementOffset(ExpressionQuad* node) override;
    uint32_t GetSourceComponent(ExpressionQuad*, int32_t) override { return 0; }
    int32_t GetSpillOffset(ExpressionQuad*) override { return 0; }
    const RuntimeCallInfo* GetRuntimeCall(int32_t kind) override;

    int32_t EmitLoad(ExpressionQuad* node) override;
    int32_t EmitIndexedLoad(ExpressionQuad* node, uint8_t force = 0) override;
    // Kinds 4 and 6: one value for every lane into a general register (lane 0), or all lanes into
    // a vector register.
    int32_t EmitScalarLoad(ExpressionQuad* node) override;
    int32_t EmitVectorLoad(ExpressionQuad* node) override;
    int32_t EmitShift(ExpressionQuad* node) override;
    int32_t EmitIntegerMultiply(ExpressionQuad* node) override;
    int32_t EmitIntegerDivide(ExpressionQuad* node) override;
    int32_t EmitIntegerBitwise(ExpressionQuad* node) override;
    int32_t EmitKind29(ExpressionQuad* node) override;
    int32_t EmitKind135(ExpressionQuad* node) override;
    int32_t EmitBitCount(ExpressionQuad* node) override;
    int32_t GenerateNode(ExpressionQuad* node, int32_t mode) override;

    // Kinds 9 and 11: the value into its register's home; kinds 16 and 18: the value into the
    // element an address and index name (outputs).
    int32_t GenerateRegisterStore(ExpressionQuad* node);

    // ---- integer nodes (CodeGeneratorSOAInteger.cpp, CodeGeneratorSOAQueries.cpp) ----
    // Kinds 59, 69, 70, 82 (and, or, xor, add) and the index arithmetic 71, 72, 74, 75; a
    // uniform index node computes in a general register.
    int32_t GenerateIntegerBinary(ExpressionQuad* node);
    // Kinds 65-67 by a literal, a uniform or a per-lane count (modulo 32); kind 73 by the literal
    // plus the lane shift.
    int32_t GenerateIntegerShift(ExpressionQuad* node);
    // Kind 60, lane by lane in a general register.
    int32_t GenerateCountBits(ExpressionQuad* node);
    // Per-lane work through general registers: the shifts 65-67 by a varying count, gathers
    // (12, 14) and scatters (16, 18) at an index of each lane (1); any other kind 0.
    int32_t GenerateScalarizedOperation(ExpressionQuad* node);
    // Level 1 products (83, 86): a literal plan, the PMULUDQ widening, or IMUL lane by lane.
    int32_t GenerateIntegerMultiply(ExpressionQuad* node);
    // Kind 86 by PMULUDQ on lanes 0-1 and 2-3; low half result 0, high half result 1.
    int32_t GenerateUnsignedWideProduct(ExpressionQuad* node);
    // Levels 2-3: 83 by PMULDQ and 86 by PMULUDQ when a high half is read, else GenerateLowProduct.
    int32_t GenerateWideProduct(ExpressionQuad* node);
    // Levels 2-3: PMULLD.
    int32_t GenerateLowProduct(ExpressionQuad* node);
    // Kinds 89 and 92 lane by lane (quotient result 0, remainder result 1) and the lane-by-lane
    // signed product 83 (low result 0, high result 1).
    int32_t GenerateIntegerDivide(ExpressionQuad* node);
    // Kind 29: one component of "resinfo" from the resource descriptor.
    int32_t GenerateResourceInfo(ExpressionQuad* node);
    // Eight lanes: the word at `offset` of the level record of each lane's mip level (in
    // `levels`, overwritten) into `g`, 0 for a level below 0 or at or above the level count.
    void EmitLaneLevelLoads8(uint8_t p, int32_t offset, uint8_t levels, uint8_t high, uint8_t valid,
                             uint8_t highValid, uint8_t t, uint8_t g, uint8_t r);
    // Kind 135: one component of the sample-count query.
    int32_t GenerateSampleInfo(ExpressionQuad* node);
    // Kinds 126 and 127: clear the live-lane bits of the discarded lanes; leave when none is left.
    int32_t GenerateDiscard(ExpressionQuad* node);

    // ---- indexed access (CodeGeneratorSOAIndexed.cpp) ----
    // Kinds 12-14 at a computed index or through an element pointer: one vector load (two for
    // a double) for a uniform index, one broadcast value for a constant-buffer element, a
    // lane-by-lane gather for an index (or pointer) of each lane. An x# array index outside the
    // array reads 0.
    int32_t GenerateIndexedRead(ExpressionQuad* node, uint8_t force);
    // Kinds 16-18 at a computed index: one store (two for a double) for a uniform index, a
    // lane-by-lane scatter otherwise. An x# array index outside the array stores nothing.
    int32_t GenerateIndexedStore(ExpressionQuad* node);
    // Kind 8 whose element index differs per lane (a constant buffer or the immediate constant
    // buffer): the element pointer of each lane (lanes 0 and 2 in result 0, 1 and 3 in result 1),
    // the fallback pointer for a lane out of range.
    int32_t GenerateConstantBufferRead(ExpressionQuad* node);
    // What the element pointers of each lane (both lane counts) share. The buffer kind 8 points
    // into: true for the immediate constant buffer, false for a constant buffer; any other
    // register file, and a buffer number of each lane, end the compile.
    bool ElementPointerBuffer(const ExpressionQuad* node);
    // The size-table entry of the constant buffer numbered by general register `slot`, its
    // offset formed in `scratch`.
    COperand* SlotSizeEntry(uint8_t scratch, uint8_t slot);
    // The base of kind 8's buffer into general register `q`: of the buffer numbered by general
    // register `slot` at run time, or (`slot` kNoRegister) of the literal slot `literalSlot`.
    void LoadElementPointerBase(uint8_t q, ExpressionQuad* node, uint8_t slot, int32_t literalSlot);
    // Kinds 13 and 17 with an index of each lane: each lane's double moved on its own through a
    // general register holding the lane's offset (lanes 0-1 in result 0, 2-3 in result 1).
    int32_t GenerateScalarizedDoubleAccess(ExpressionQuad* node);
    // Kinds 134 and 189: a word or a double of each lane from a buffer stored in the lane layout,
    // at one index for every lane or an index of each lane (levels 2-3; level 1 refuses, -5).
    int32_t GenerateBufferLoad(ExpressionQuad* node);
    // Kind 7: a context-table entry at a computed index; an index of each lane gives two
    // registers of 64-bit entries, lanes 0 and 2 in result 0, lanes 1 and 3 in result 1.
    int32_t GenerateIndexedPointerLoad(ExpressionQuad* node);
    // Kind 7 with one entry for every lane; an output-table entry past the table is refused
    // (a literal entry) or gives the null pointer (a computed one).
    int32_t GenerateOutputEntryLoad(ExpressionQuad* node);

    // ---- double pairs (CodeGeneratorSOADouble.cpp) ----
    // A double component of four lanes in two registers: lanes 0-1 (half 0) and 2-3 (half 1).
    int32_t EmitDoubleBinary(ExpressionQuad* node) override;
    int32_t EmitDoubleGreaterEqual(ExpressionQuad* node) override;
    int32_t EmitDoubleSquareRoot(ExpressionQuad* node) override;
    int32_t EmitDoubleMinMax(ExpressionQuad* node) override;
    int32_t EmitDoubleSourceModifier(ExpressionQuad* node) override;
    int32_t EmitDoubleToFloat(ExpressionQuad* node) override;
    int32_t EmitFloatToDouble(ExpressionQuad* node) override;
    int32_t EmitDoubleConditionalMove(ExpressionQuad* node) override;
    int32_t EmitDoubleRound(ExpressionQuad* node) override;
    int32_t EmitDoubleFraction(ExpressionQuad* node) override;
    // The two registers of source `entry` (a literal, a value in registers or spilled, a read not
    // generated yet), locked for the node; moved into `preferred` (two registers) when given.
    void FetchDoubleSource(uint8_t out[2], ExpressionQuad* node, int32_t entry, const uint8_t* preferred = nullptr);
    // The two registers of a double store's value (source 0); a store without them ends the
    // compile.
    void FetchDoubleStoreValue(uint8_t out[2], ExpressionQuad* node);
    // The double math kinds 179-188 except "dpow" (and at level 1 the roundings 174-177): a call
    // with the pair in xmm0:xmm1 and 32 bytes reserved below the return address.
    int32_t GenerateDoubleUnaryMathCall(ExpressionQuad* node);
    // "dpow" (184): source 1 in xmm0:xmm1, source 2 in xmm2:xmm3, no stack reserve.
    int32_t GenerateDoubleBinaryMathCall(ExpressionQuad* node);
    // The double kinds other than reads and stores.
    int32_t GenerateDoubleNode(ExpressionQuad* node, int32_t mode);

    // Double pairs: a double component of four lanes in two registers, lanes 0-1 (half 0, the
    // register's component slot) and lanes 2-3 (half 1, the next component's slot). Kinds 5 and
    // 13 at a literal index are read with two MOVAPD (a literal from one constant pattern);
    // kinds 10 and 17 store both halves, under a partial mask each half merged with the lane
    // masks of its two lanes (PSHUFD 0x50 and 0xFA of the execution mask).
    int32_t GenerateDoubleRead(ExpressionQuad* node);
    int32_t GenerateDoubleStore(ExpressionQuad* node);

    // Flow-control nodes (kinds 119-125): the common tests and jumps in a block outside the mask
    // scheme; in a block of the scheme the lane masks of the enclosing constructs are updated
    // and a jump is taken only when no lane is left for the code it skips.
    int32_t EmitControlNode(ExpressionQuad* node) override;

    // The block-entry mask logic: by block kind, the block's lane-bit mask (and, when expanded,
    // its per-lane execution mask) from the mask-stack levels open at its start; the switch,
    // case and default bookkeeping of their levels.
    void BeginBlockExecutionMask(CBasicBlock* block);
    // The block-exit logic: a loop saves the lanes entering it; the blocks of the scheme leave
    // the mask to be computed again by the block after them.
    void EndBlockExecutionMask(CBasicBlock* block);
    // The lane-bit mask of the current block: its if, loop and switch levels and level 0 when
    // lanes may have returned, 15 when none is open; `expand` also writes the per-lane mask.
    void ComputeExecutionMask(bool expand);
    // Does the block store anything that outlives it (a live register, an output, a buffer)?
    bool BlockWritesVisibleState(CBasicBlock* block);
    // A vector register holding the per-lane execution mask; a register loaded by an earlier
    // store of the block is reused.
    uint8_t LoadExecutionMaskRegister(uint8_t preferred);

    COperand* GetMaskStackOperand(int32_t level);
    COperand* GetLaneBitMaskOperand();
    COperand* GetExecutionMaskOperand();
    COperand* GetMaskExpansionOperand(uint8_t indexRegister);

protected:
    // The eight-lane class's construction: the level-3 class with its own width.
    CodeGeneratorSOA(IEncoder* encoder, void* samplerRoutineProvider, void* runtimeEnvironment, int32_t width);

private:
    uint8_t LoadUniformWord(ExpressionQuad* node);
    void EmitDoubleKindOp(int32_t kind, COperand* destination, COperand* source);
    // A double literal: its pattern in one register and, with `second`, a copy in another.
    void LoadDoubleLiteral(uint8_t out[2], const LiteralValue& literal, bool second = true);
    void DropDoubleScratch(ExpressionQuad* node, uint8_t reg);
    void BindDoubleResult(ExpressionQuad* node, const uint8_t result[2], bool pair);
    void PackDoubleMasks(uint8_t first, uint8_t second);

    int32_t EmitDoubleRoutineCall(ExpressionQuad* node, int32_t operandCount);

    // True with the 32-bit literal of lane 0 when the entry is a literal.
    static bool LiteralSource(const ExpressionQuad* node, int32_t entry, uint32_t& value);
    // Which results of a two-result node its selectors read.
    static void ScanPairResults(const ExpressionQuad* node, bool& first, bool& second);
    // Source `entry` in a register, or a splatted constant for a literal.
    COperand* SourceOperand(ExpressionQuad* node, int32_t entry);
    // Writable copies of sources 1 and 2 (two registers also when both are one value).
    void WritablePair(ExpressionQuad* node, uint8_t& first, uint8_t& second);
    // The low product by a literal with a multiplication plan.
    int32_t EmitPlannedMultiply(ExpressionQuad* node, int32_t plan, uint32_t literal);
    // PMULDQ or PMULUDQ on lanes 0-1 and 2-3; binds the halves asked for.
    int32_t EmitWideProduct(ExpressionQuad* node, bool isSigned, bool low, bool high);
    // The descriptor pointer of the resource the entry names, in a general register.
    uint8_t LoadDescriptorPointer(ExpressionQuad* node, int32_t entry, int32_t slot);
    // Gathers (12, 14) and scatters (16, 18) one lane at a time (GenerateScalarizedOperation).
    int32_t GenerateLaneGather(ExpressionQuad* node);
    int32_t GenerateLaneScatter(ExpressionQuad* node);
    // The read of each lane through its own element pointer (a lane-varying kind 8).
    int32_t GeneratePointerGather(ExpressionQuad* node);
    // Kinds 16-18 through each lane's own pointer into the output table (a lane-varying kind 7).
    int32_t GeneratePointerScatter(ExpressionQuad* node);
    // Kinds 13 and 17 at one computed index for every lane.
    int32_t GenerateIndexedDoubleRead(ExpressionQuad* node);
    int32_t GenerateIndexedDoubleStore(ExpressionQuad* node);

protected:
    // Where an indexed access goes: base register, displacement of lane 0 (array offset and
    // component), the step between lanes (4, 0 for a constant-buffer element) and the byte
    // extent of the addressed x# array (-1 when the node names no declared array).
    struct IndexedPlace {
        uint8_t base;
        int32_t displacement;
        int32_t laneStep;
        int64_t extent;
    };
    IndexedPlace LocateIndexed(ExpressionQuad* node);
    // True when the element is a constant-buffer element (operand 1 a kind 7 or 8 node of a
    // constant buffer): one value for every lane.
    bool IsConstantBufferElement(const ExpressionQuad* node) const;
    // True when operand 1 is an output-table pointer of one entry for every lane, computed at
    // run time: null for an entry past the table, and a store through it writes nothing.
    bool StoresThroughComputedOutputEntry(const ExpressionQuad* node) const;
    // A store through the output-table entry of each lane, lane by lane: the entry in `pointer`
    // (a 64-bit general register), the index in `index` (255: none; compared with `extent` per
    // lane when `checkIndex`, once before the lanes otherwise), the byte offset of lane 0, and in
    // a masked block `scratch` for the lane's execution-mask word.
    struct LaneStoreTarget {
        uint8_t pointer, index, scratch;
        int64_t displacement, extent;
        bool pair, checkIndex, masked;
    };
    // With one index for every lane: the test of the whole store against the extent, and the label
    // to bind after the lanes (0: none).
    uint32_t SkipStoreForIndex(const LaneStoreTarget& target);
    // The lane's word or double (general register `value`) at [pointer + index + displacement +
    // 4 or 8 x lane]: nothing for a null pointer or an index past the extent; in a masked block an
    // inactive lane writes back what it read.
    void StoreThroughLanePointer(const LaneStoreTarget& target, int32_t lane, uint8_t value);
    // True (the registers locked) when a pointer node of each lane already holds its two
    // registers: made for an earlier consumer.
    bool LockHeldLanePointers(ExpressionQuad* node);
    // The two registers of a pointer node's pointers of each lane (a kind 7 or 8 whose lanes
    // vary), locked: in their registers, read back from their spill slots, or made now.
    void LanePointerRegisters(ExpressionQuad* pointer, uint8_t out[2]);
    // Eight lanes: the four 32-bit words of `words` (an XMM register other than `out`, or 16 bytes
    // of memory) each spread over a 64-bit element of the YMM register `out`.
    void SpreadLaneWords8(COperand* words, uint8_t out, uint8_t scratch);

private:

    // The value of the node's entry into `destination`: merged under the execution mask in a
    // block that runs under a partial mask.
    void StoreUnderMask(ExpressionQuad* node, COperand* destination, int32_t entry);
    // TEST of the lane word in `lanes`, then a jump to the node's target (the exit when
    // `toExit`, a return in a subroutine) when it is zero (or, with `whenAny`, not zero).
    void JumpWhenNoLane(ExpressionQuad* node, uint8_t lanes, bool toExit, bool whenAny);

protected:
    // The vector register the eight-lane class keeps out of its register file (the high half of
    // a split integer instruction), free between two instructions of one sequence.
    static constexpr uint8_t kEightLaneScratch = 15;
    [[noreturn]] static void NotYet(const char* what);
    // The lane-bit word of every lane: 15, or 255 with eight lanes.
    int32_t AllLanes() const { return static_cast<int32_t>((1u << GetLaneCount()) - 1); }

    bool laneMasking_ = false;
    bool returnMasking_ = false;
    // Set at the first block when lane masking is on, and after every control-flow block of
    // the mask scheme: the next block that needs the mask computes it again.
    bool blockMaskPending_ = false;
    // The running case level of the switch block being generated.
    int32_t switchLevel_ = 0;
};

// The factory row of the SOA layout: four lanes at levels 1 and 2 whatever the width asked
// (eight lanes there are run four at a time), at level 3 the four-lane class for width 4 and
// CodeGeneratorSOA8 for width 8. Null for the other keys (level 3 with any other width has no
// SOA generator), which the compiler refuses with -1.
std::unique_ptr<ICodeGenerator> CreateSOACodeGenerator(const CodeLayout& key, WGFShaderCompilerEncoder::IEncoder* encoder,
                                                       void* samplerRoutineProvider, void* runtimeEnvironment);

extern template class CodeGeneratorSOA<1>;
extern template class CodeGeneratorSOA<2>;
extern template class CodeGeneratorSOA<3>;

}  // namespace WGFShaderCompiler
