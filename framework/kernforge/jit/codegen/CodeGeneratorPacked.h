// The code generator of the Packed layout (code type 1, "AOS" in dumps): one lane per call, the
// x, y, z and w components of a value side by side in one vector register (x in bits 0-31 up to
// w in 96-127), single components also in general registers for integer and address work.
// One template over the CPU level (1 SSE2, 2 SSE4.1, 3 AVX) on top of CodeGenerator<Level>.
//
// What it fills: instruction choice (packed PS/PD/P* forms, general-register forms for the
// integer and address kinds, three-operand VEX forms at level 3), operand access (literal lanes,
// component extraction, the consumer counts that choose a general or a vector read, deferral of
// single-consumer reads under compile flag 0x200), the source reads of kinds 4-6, and its own
// node dispatch with swizzles (kind 2), register writes (9-11) and indexed writes (16-18), merges
// and dot products, the vector and per-component shifts, the integer pairs, count bits and the
// resource queries.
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

    // ---- integer emitters (CodeGeneratorPackedInteger.cpp) ----
    // Kinds 65-67 on vectors (every component by component x of the count, modulo 32) and the
    // builder's kind 73 on a general register (a register count through CL).
    int32_t EmitShift(ExpressionQuad* node) override;
    // Kind 83 at level 1: a multiplier of 1, a literal multiplier of the low result alone
    // through the multiplication planner, otherwise the per-component path of EmitDividePair.
    int32_t EmitIntegerMultiply(ExpressionQuad* node) override { return EmitMultiplyPair(node); }
    int32_t EmitIntegerDivide(ExpressionQuad* node) override { return EmitDividePair(node); }
    // Kinds 59, 69, 70, 74, 75, 82 on vectors; the builder's 71 and 72 on general registers.
    int32_t EmitIntegerBitwise(ExpressionQuad* node) override;
    // Kind 60: the set bits of each component.
    int32_t EmitBitCount(ExpressionQuad* node) override { return EmitCountBits(node); }
    virtual int32_t EmitMultiplyPair(ExpressionQuad* node);
    // Kinds 83, 86, 89, 92 one component at a time through EAX and EDX. A zero divisor gives
    // 0xFFFFFFFF in both results; a signed divide by -1 is a negation, so no divide can fault.
    virtual int32_t EmitDividePair(ExpressionQuad* node);
    virtual int32_t EmitCountBits(ExpressionQuad* node);

    // ---- resource queries (CodeGeneratorPackedInteger.cpp) ----
    // Kind 29 ("resinfo") and kind 135 ("sampleinfo") from the resource descriptor; a slot with
    // no descriptor gives 0 in every component.
    int32_t EmitKind29(ExpressionQuad* node) override { return EmitResourceInfo(node); }
    int32_t EmitKind135(ExpressionQuad* node) override { return EmitSampleInfo(node); }
    virtual int32_t EmitResourceInfo(ExpressionQuad* node);
    virtual int32_t EmitSampleInfo(ExpressionQuad* node);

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
    // The other operations of the layout (CodeGeneratorPackedVector.cpp and
    // CodeGeneratorPackedInteger.cpp). Dot products (kind 36, 166) broadcast the sum to every
    // component; a merge (kind 3) takes the components of its mask from source 1, the others
    // from source 2.
    virtual int32_t EmitDotProduct(ExpressionQuad* node);
    virtual int32_t EmitMaskedMerge(ExpressionQuad* node);
    // Kind 86 at level 1: PMULUDQ on the even and the odd components.
    virtual int32_t EmitUnsignedMultiplyPair(ExpressionQuad* node);
    // Kinds 76-78: each component shifted by its own count, modulo 32.
    virtual int32_t EmitVariableShift(ExpressionQuad* node);
    virtual int32_t EmitDoubleDotProduct(ExpressionQuad* node);
    // Kinds 83 and 86 from level 2: PMULDQ or PMULUDQ, or PMULLD when no high result is read.
    virtual int32_t EmitVectorMultiplyPair(ExpressionQuad* node);
    virtual int32_t EmitMultiplyLow(ExpressionQuad* node);
    virtual int32_t EmitDotProductByShuffles(ExpressionQuad* node);

    // The sample-site record of a "sample_l" (CodeGeneratorPackedSamples.cpp): the coordinate is
    // one vector, each component followed back through swizzles and merges.
    bool RecordSampleSite(ExpressionQuad* node) override;
    bool DescribeSampleSiteParameter(ExpressionQuad* producer, uint32_t* descriptors) override;

    int32_t ReadToGeneral(ExpressionQuad* node, bool force);
    int32_t ReadToVector(ExpressionQuad* node, bool force);

protected:
    // A vector register holding `operand` that may be overwritten: the operand's own register
    // taken over for `owner` (location 0, selector 5), or a new one loaded with it. A null owner
    // makes it a temporary of the node being generated.
    uint8_t RegisterWith(COperand* operand, ExpressionQuad* owner);
    // Component i of vector register x into the 32-bit general register g; x is kept.
    void ComponentToGeneral(uint8_t g, uint8_t x, int32_t i);
    // Per-component results put into vector register `target` for the components of `mask`: by
    // PINSRD from level 2, at level 1 into four temporaries joined by unpacks at the end; a lone
    // component by MOVD and a shift to its place. The other components are left undefined.
    struct LaneParts {
        uint8_t target = Base::kNoRegister;
        uint8_t mask = 0;
        uint8_t parts[4] = {Base::kNoRegister, Base::kNoRegister, Base::kNoRegister, Base::kNoRegister};
    };
    LaneParts BeginLanes(uint8_t target, uint8_t mask);
    void PutLane(LaneParts& lanes, int32_t i, uint8_t general);
    void FinishLanes(LaneParts& lanes);

private:
    static bool IsSourceReadKind(int32_t kind);
    static int32_t DataClass(const ExpressionQuad* node);
    bool DefersRead(ExpressionQuad* node, bool force);
    // Generates a source node that is not generated yet, as a general (component) or vector read.
    void GenerateSourceNow(ExpressionQuad* source, bool general);
    uint8_t ExtractComponent(ExpressionQuad* source, int32_t vectorLocation, uint32_t component, int32_t selector);
};

extern template class CodeGeneratorPacked<1>;
extern template class CodeGeneratorPacked<2>;
extern template class CodeGeneratorPacked<3>;

}  // namespace WGFShaderCompiler
