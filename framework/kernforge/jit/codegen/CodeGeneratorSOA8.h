// The eight-lane structure-of-arrays layout at CPU level 3 (AVX): one component of eight lanes
// per 256-bit register. It is the four-lane level-3 class with width 8; its own operations
// replace the four-lane ones wherever eight lanes differ.
//
// AVX has 256-bit floating-point, bitwise and conversion instructions but only 128-bit integer
// ones: every integer step runs on the two 128-bit halves (lanes 0-3 low, 4-7 high). Lane-wise
// 256-bit integer instructions of the shared emitters are split into halves before the frame
// is finished, and `Finish` refuses (VordaException -5) any other 256-bit instruction that AVX
// alone lacks, so what runs here runs on every AVX processor. Flow whose decision differs
// between lanes uses the SOA lane-mask scheme with eight-bit lane words. A double is a pair of
// YMM registers (lanes 0-3, 4-7). Routines of the calling convention keep only the low halves
// of xmm6-xmm15: no vector register keeps a value across them. Table entries and
// constant-buffer elements of each lane are 64-bit pointers in two YMM registers (lanes 0-3 and
// 4-7). Node kinds without an eight-lane form are refused with -5: the derivatives (an
// eight-lane form that emits nothing would leave the result unset) and the kinds that never
// reach this layout (the swizzles, merges, dot products and per-component shifts of the Packed
// layout's builder; atomics, which keep a shader at one lane).
#pragma once

#include <cstdint>
#include <functional>

#include "framework/kernforge/jit/codegen/CodeGeneratorSOA.h"

namespace WGFShaderCompiler {

class CodeGeneratorSOA8 : public CodeGeneratorSOA<3> {
public:
    using Base = CodeGeneratorSOA<3>;
    using typename Base::COperand;
    using typename Base::IEncoder;

    CodeGeneratorSOA8(IEncoder* encoder, void* samplerRoutineProvider, void* runtimeEnvironment);

    int32_t GetVectorWidth() const override { return 8; }
    uint32_t GetLaneCount() const override { return 8; }
    int32_t GenerateBasicBlock(CBasicBlock* block) override;
    const RuntimeCallInfo* GetRuntimeCall(int32_t kind) override;
    // [slot 23 base + offset of element `component`] at the vector width (256 bits): one
    // element is the eight lane masks.
    COperand* GetContextSlot23Operand(int32_t component) override;
    // A value of lane 0 spread over all eight lanes (VPERMILPS, then the low half copied up).
    void EmitShuffle(uint8_t reg, uint8_t immediate) override;
    // VZEROUPPER: around the calls whose operands travel through memory (buffer, sampler,
    // callback routines). Math routines take and return YMM registers and get no hook.
    void EmitCallHook() override;
    void FinishFrame(bool flag) override;
    ShaderEntryPoint Finish() override;
    int32_t GenerateNode(ExpressionQuad* node, int32_t mode) override;

    // The integer instruction of `kind` (through the three-operand instruction choice) on both
    // 128-bit halves: destination = source1 op source2. `source2` is a register, a constant-pool
    // pattern (16 bytes, read for both halves), another memory operand (32 bytes, lanes 4-7 at
    // +16) or an immediate. A uniform value (`varying` false) computes the low half and copies
    // it into the high half; a varying one extracts the high halves into the scratch registers
    // (255: taken here) and joins the result with VINSERTF128. The destination must differ from
    // source1 and from a register source2. Emits only; binding the result is the caller's.
    void EmitIntegerOpByHalves(int32_t kind, uint8_t destination, uint8_t source1, COperand* source2,
                               uint8_t scratch1, uint8_t scratch2, bool varying);

    // ---- integer nodes (CodeGeneratorSOA8Integer.cpp) ----
    // Kinds 113-118: all ones where the relation holds; "uge"/"ult" through the sign bias.
    int32_t GenerateIntegerCompare8(ExpressionQuad* node);
    // Kinds 95-98; nothing emitted when both operands are one register.
    int32_t GenerateIntegerMinMax8(ExpressionQuad* node);
    // Kind 80: any set bit of the condition selects operand 2.
    int32_t GenerateConditionalMove8(ExpressionQuad* node);
    // Kinds 68 and 99.
    int32_t GenerateNotOrNegate8(ExpressionQuad* node);
    // Kinds 61-63 and 64.
    int32_t GenerateFirstBit8(ExpressionQuad* node);
    int32_t GenerateBitReverse8(ExpressionQuad* node);
    // Kinds 89 and 92 lane by lane; kind 60; kinds 65-67 by a count of each lane.
    int32_t GenerateIntegerDivide8(ExpressionQuad* node);
    int32_t GenerateCountBits8(ExpressionQuad* node);
    int32_t GenerateLaneShift8(ExpressionQuad* node);
    // Lane by lane (lane 0 alone when not `varying`): the words of `sources` (vector registers,
    // read only) into the general registers `words`, `body`, then the general registers `outs`
    // into the result registers (lanes joined; a uniform result spread over the eight lanes).
    void EachLane(const uint8_t* sources, const uint8_t* words, int32_t count, const uint8_t* outs,
                  uint8_t* results, int32_t resultCount, bool varying, const std::function<void()>& body);
    // The first-bit search of `kind` (61 low, 62 high, 63 signed high) of every lane of `source`
    // (only read) into `destination`, 0xFFFFFFFF where no bit is found.
    void EmitFirstBitSearch(uint8_t source, uint8_t destination, int32_t kind);
    using Base::EmitBitReverse;
    // The 32 bits of every lane of `reg` reversed in place.
    void EmitBitReverse(uint8_t reg);

    // ---- conversions (CodeGeneratorSOA8Conversions.cpp) ----
    // Kinds 105 ("ftou"), 107 ("f16tof32") and 108 ("f32tof16").
    int32_t GenerateFloatToUnsigned8(ExpressionQuad* node);
    int32_t GenerateHalfToFloat8(ExpressionQuad* node);
    int32_t GenerateFloatToHalf8(ExpressionQuad* node);
    // Four lanes of half-precision bits (low 16 bits of each) into floats, in place.
    void ConvertHalfToFloat4(uint8_t reg);
    // Four floats of `input` (kept) into half-precision bits in the low 16 bits of `output`.
    void ConvertFloatToHalf4(uint8_t input, uint8_t output);

    // ---- buffers and shared memory (CodeGeneratorSOA8Buffers.cpp) ----
    // Kinds 141/142 ("ld_raw", "store_raw") and 143/144 ("ld_structured", "store_structured")
    // on a t# or u# with a literal number; a g# goes to the shared-memory access.
    int32_t GenerateRawBufferAccess8(ExpressionQuad* node);
    int32_t GenerateStructuredBufferAccess8(ExpressionQuad* node);
    int32_t GenerateSharedMemoryAccess8(ExpressionQuad* node);
    // Kinds 134 and 189: words or doubles of each lane from a buffer stored in the eight-lane
    // layout, at one index for every lane or an index of each lane.
    int32_t GenerateTransposedLoad8(ExpressionQuad* node);

    // ---- pointers of each lane (CodeGeneratorSOA8Elements.cpp) ----
    // Kind 7 with an entry index of each lane, and kind 8 (a cb# or the immediate constant
    // buffer) with an element index of each lane: 64-bit pointers, lanes 0-3 in result 0 and
    // 4-7 in result 1. An element out of range, or a run-time buffer number of 128 or more,
    // gives the fallback pointer; an output entry past the table the null pointer.
    int32_t GenerateTableEntries8(ExpressionQuad* node);
    int32_t GenerateElementPointers8(ExpressionQuad* node);
    // Kinds 12-14 through those pointers, lane by lane, at a literal index, one index for every
    // lane or an index of each lane (a double: lanes 0-3 into result 0, 4-7 into result 1).
    int32_t GeneratePointerGather8(ExpressionQuad* node);
    // Kinds 16-18 through the output-table entry of each lane, lane by lane; in a masked block
    // an inactive lane writes back what it read.
    int32_t GeneratePointerScatter8(ExpressionQuad* node);
    // Kinds 13 and 17 at a computed index, one for every lane or one of each lane.
    int32_t GenerateIndexedDouble8(ExpressionQuad* node);
    int32_t EmitIndexedLoad(ExpressionQuad* node, uint8_t force = 0) override;
    static bool IsLaneElementPointer(const ExpressionQuad* node);

    // Lane `lane`'s word from `source` into `result` (lanes 0-3) or `upper` (lanes 4-7; the
    // caller joins the halves).
    void InsertLaneWord(uint8_t result, uint8_t upper, int32_t lane, COperand* source);
    // Lane `lane`'s double from `source` into its place in the pair (lanes 0-3 in pair[0], 4-7 in
    // pair[1]); lanes 2-3 of each through `upper`, joined when the fourth arrives.
    void InsertLaneDouble(const uint8_t pair[2], uint8_t upper, int32_t lane, COperand* source);
    // Word `j` (0-3) of the XMM operand `from` into the general register `gpr` (VMOVD for word 0,
    // VPEXTRD for the others).
    void ExtractLaneWord(uint8_t gpr, COperand* from, int32_t j);
    // Quadword `j % 2` of the XMM operand `from` into the general register `gpr` (VMOVQ for the
    // low one, VPEXTRQ for the high one).
    void ExtractLaneQword(uint8_t gpr, COperand* from, int32_t j);

    // The two vector registers kept out of the register file: the high halves of a split
    // integer instruction.
    static constexpr uint8_t kSplitHigh = 15;
    static constexpr uint8_t kSplitOther = 14;

private:
    COperand* X(uint8_t reg) { return this->encoder->GetRegisterXmm(reg); }
    COperand* Y(uint8_t reg) { return this->encoder->GetRegisterYmm(reg); }
    // A vector register for the node's value.
    uint8_t NewRegister(ExpressionQuad* node);
    bool SplitIntegerInstructions();
    // The view's type and number and the way the access goes: 0 shared memory (a g#), 1
    // open-coded, 2 through the buffer routine of eight lanes.
    int32_t PrepareViewAccess(ExpressionQuad* node, uint32_t& type, int32_t& index);
    bool IsMaskedStore(const ExpressionQuad* node) const;
    // The kinds left to the shared emitters that give all eight lanes.
    bool IsEightLaneKind(const ExpressionQuad* node) const;
};

}  // namespace WGFShaderCompiler
