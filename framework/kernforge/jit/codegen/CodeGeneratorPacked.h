// The code generator of the Packed layout (code type 1, "AOS" in dumps): one lane per call, the
// x, y, z and w components of a value side by side in one vector register (x in bits 0-31 up to
// w in 96-127), single components also in general registers for integer and address work.
// One template over the CPU level (1 SSE2, 2 SSE4.1, 3 AVX) on top of CodeGenerator<Level>.
//
// What it fills: instruction choice (packed PS/PD/P* forms, general-register forms for the
// integer and address kinds, three-operand VEX forms at level 3), operand access (literal lanes,
// component extraction, the consumer counts that choose a general or a vector read, deferral of
// single-consumer reads under compile flag 0x200), the source reads of kinds 4-6, and its own
// node dispatch with swizzles (kind 2), register writes (9-11) and indexed writes (16-18).
// Kinds whose Packed emitters are not part of the build yet (merges, dot products, the
// per-component shifts, the two-result integer pairs, count bits, the resource queries) end the
// compile with VordaException -5.
#pragma once

#include "framework/kernforge/jit/codegen/CodeGenerator.h"

namespace WGFShaderCompiler {

template <int Level>
class CodeGeneratorPacked : public CodeGenerator<Level> {
public:
    using Base = CodeGenerator<Level>;
    using typename Base::COperand;
    using typename Base::IEncoder;

    CodeGeneratorPacked(IEncoder* encoder, void* samplerRoutineProvider, void* runtimeEnvironment);

    int32_t GetCodeType() const override { return 1; }
    int32_t GetVectorWidth() const override { return 1; }
    bool IsVectorLayout() const override { return true; }
    uint32_t GetLaneCount() const override { return 1; }

    // ---- instruction selection ----
    void EmitKindImmediate(int32_t kind, COperand* destination, COperand* immediate) override;
    void EmitKindOp(int32_t kind, COperand* destination, COperand* source, int32_t extra = 0) override;
    void EmitKindOp3(int32_t kind, COperand* destination, COperand* source1, COperand* source2,
                     int32_t extra = 0) override;
    void EmitSingleOp3(int32_t id, COperand* destination, COperand* source1, COperand* source2) override;
    void EmitSingleOp(int32_t id, COperand* destination, COperand* source) override;
    void EmitDoubleOp3(int32_t id, COperand* destination, COperand* source1, COperand* source2) override;
    void EmitDoubleOp(int32_t id, COperand* destination, COperand* source) override;
    const RuntimeCallInfo* GetRuntimeCall(int32_t kind) override;

    // ---- operand access ----
    uint8_t GetSourceGeneralRegister(ExpressionQuad* node, int32_t entry, uint8_t wanted = Base::kNoRegister,
                                     int32_t location = -1) override;
    // The component as an immediate, a general register or a memory operand. A source with no
    // register, no spill slot and no read to take it from refuses the compile (kStatusFail).
    COperand* GetSourceAddressOperand(ExpressionQuad* node, int32_t entry) override;
    uint8_t GetSourceVectorRegister(ExpressionQuad* node, int32_t entry, uint8_t wanted = Base::kNoRegister,
                                    int32_t location = -1) override;
    // Consumers that take a single component in a general register (index and address
    // arithmetic 71-73, condition and case tests, 64-bit addresses); plain register writes are
    // not counted.
    uint32_t CountAddressUsers(ExpressionQuad* node) override;
    // Consumers of float, integer or double data other than those above.
    uint32_t CountValueUsers(ExpressionQuad* node) override;
    // Whether a read may be left to its consumer: false only for a source read whose counts are
    // both other than 1.
    bool NeedsLoadInRegister(ExpressionQuad* node, bool force) override;
    // Kind 12 a vector register, kind 14 a general register for the component; 0 for others
    // (kind 13 included).
    int32_t CanFoldLoad(ExpressionQuad* node, uint8_t& outRegister, int32_t& outComponentOffset) override;
    // A folded indexed read covers the whole 16-byte element.
    int32_t GetElementOffset(ExpressionQuad*) override { return 0; }
    // 0-3 for an operand mask of one component, 0 for any other.
    uint32_t GetSourceComponent(ExpressionQuad* node, int32_t entry) override;
    // 4 x the component of the node's mask (-3 unless one component).
    int32_t GetSpillOffset(ExpressionQuad* node) override;

    // ---- source reads ----
    int32_t EmitLoad(ExpressionQuad* node) override;
    int32_t EmitScalarLoad(ExpressionQuad* node) override { return ReadToGeneral(node, false); }
    int32_t EmitVectorLoad(ExpressionQuad* node) override { return ReadToVector(node, false); }

    // ---- emitters of later parts of the Packed layout: -5 ----
    // Kind 73 (the builder's shift left of an index); the packed shifts come later (-5).
    int32_t EmitShift(ExpressionQuad* node) override;
    int32_t EmitIntegerMultiply(ExpressionQuad* node) override { return this->RejectNode(node); }
    int32_t EmitIntegerDivide(ExpressionQuad* node) override { return this->RejectNode(node); }
    // Kinds 71 and 72 (the builder's index add and and); the packed forms come later (-5).
    int32_t EmitIntegerBitwise(ExpressionQuad* node) override;
    int32_t EmitKind29(ExpressionQuad* node) override { return this->RejectNode(node); }
    int32_t EmitKind135(ExpressionQuad* node) override { return this->RejectNode(node); }
    int32_t EmitBitCount(ExpressionQuad* node) override { return this->RejectNode(node); }

    int32_t GenerateNode(ExpressionQuad* node, int32_t mode) override;

    // ---- the Packed layout's own emitters ----
    // Kind 2. Without `force` a swizzle that has no consumer, or whose consumers are all partial
    // output writes (which absorb it or force it), emits nothing and returns 0.
    virtual int32_t EmitSwizzle(ExpressionQuad* node, bool force);
    // Kinds 9-11: one 16-byte store of the value.
    virtual int32_t EmitRegisterWrite(ExpressionQuad* node);
    // Kinds 16-18: a whole element, or for an output only its masked components; a computed
    // index into a declared x# array outside the array stores nothing.
    virtual int32_t EmitIndexedWrite(ExpressionQuad* node);

    int32_t ReadToGeneral(ExpressionQuad* node, bool force);
    int32_t ReadToVector(ExpressionQuad* node, bool force);

private:
    static bool IsSourceReadKind(int32_t kind);
    static int32_t DataClass(const ExpressionQuad* node);
    bool DefersRead(ExpressionQuad* node, bool force);
    // Generates a source node that is not generated yet, as a general (component) or vector read.
    void GenerateSourceNow(ExpressionQuad* source, bool general);
    // Kinds 71-73 on the general registers: the component of entry 1 combined with entry 2.
    int32_t EmitIndexArithmetic(ExpressionQuad* node);
    uint8_t ExtractComponent(ExpressionQuad* source, int32_t vectorLocation, uint32_t component, int32_t selector);
};

extern template class CodeGeneratorPacked<1>;
extern template class CodeGeneratorPacked<2>;
extern template class CodeGeneratorPacked<3>;

}  // namespace WGFShaderCompiler
