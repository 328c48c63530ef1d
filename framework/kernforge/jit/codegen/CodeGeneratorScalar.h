// The code generator of the Scalar layout (code type 0, "Scalar" in dumps): one lane per call and
// one component per DAG node. Floats live in the low lane of vector registers (SS forms), doubles
// in their low half (SD forms), integers and pointers in general registers; a value may sit in
// both files at once and crosses between them with MOVD where a consumer needs it. One template
// over the CPU level (1 SSE2, 2 SSE4.1, 3 AVX) on top of CodeGenerator<Level>.
//
// What it fills: instruction choice (SS/SD forms, general-register forms for the integer kinds,
// CALL for the runtime kinds, the VEX three-operand forms at level 3), operand access into either
// file with source reads placed where most of their consumers want them (deferred to a single
// consumer under compile flag 0x200), float, double and integer register writes and indexed
// writes, the integer emitters on general registers (shifts, ALU forms, products and divides
// through EAX:EDX, CMP with CMOVcc for compares, min/max and movc, bit counts and bit reversal),
// "resinfo", "sampleinfo", the transposed raw loads of levels 2 and 3, and rsq refined with its
// special-value branches at levels 1 and 3 (level 2 keeps the generic bodies of rsq, the integer
// min/max and movc).
//
// Divides never fault: a zero divisor gives 0xFFFFFFFF in both results, and a signed divide by -1
// is a negation with remainder 0 (IDIV would trap on -2147483648 / -1).
#pragma once

#include <functional>
#include <memory>

#include "framework/kernforge/jit/codegen/CodeGenerator.h"

namespace WGFShaderCompiler {

struct CodeLayout;

template <int Level>
class CodeGeneratorScalar : public CodeGenerator<Level> {
public:
    using Base = CodeGenerator<Level>;
    using typename Base::COperand;
    using typename Base::IEncoder;

    CodeGeneratorScalar(IEncoder* encoder, void* samplerRoutineProvider, void* runtimeEnvironment);

    int32_t GetCodeType() const override { return 0; }
    int32_t GetVectorWidth() const override { return 1; }
    // The generic emitters take 32-bit general registers for integer values.
    bool IsVectorLayout() const override { return false; }
    uint32_t GetLaneCount() const override { return 1; }

    // ---- instruction selection (CodeGeneratorScalar.cpp) ----
    void EmitKindImmediate(int32_t kind, COperand* destination, COperand* immediate) override;
    // A null source selects the shift-by-CL forms of 65-67 and the one-operand IMUL of 83.
    void EmitKindOp(int32_t kind, COperand* destination, COperand* source, int32_t extra = 0) override;
    // Level 3 only (one NOP at levels 1 and 2).
    void EmitKindOp3(int32_t kind, COperand* destination, COperand* source1, COperand* source2,
                     int32_t extra = 0) override;
    void EmitSingleOp3(int32_t id, COperand* destination, COperand* source1, COperand* source2) override;
    void EmitSingleOp(int32_t id, COperand* destination, COperand* source) override;
    void EmitDoubleOp3(int32_t id, COperand* destination, COperand* source1, COperand* source2) override;
    void EmitDoubleOp(int32_t id, COperand* destination, COperand* source) override;
    const RuntimeCallInfo* GetRuntimeCall(int32_t kind) override;

    // ---- operand access (CodeGeneratorScalar.cpp) ----
    // Every fetch refuses the compile with kStatusFail when the value has no register, no spill
    // slot and no read that produces it, instead of computing with whatever a register holds.
    uint8_t GetSourceGeneralRegister(ExpressionQuad* node, int32_t entry, uint8_t wanted = Base::kNoRegister,
                                     int32_t location = -1) override;
    // The source position of a general-register instruction: an immediate for a literal, the
    // register, the spill slot, the home of a source register not read yet, or a folded indexed
    // read.
    COperand* GetSourceAddressOperand(ExpressionQuad* node, int32_t entry) override;
    // A float in the low lane of a vector register.
    uint8_t GetSourceVectorRegister(ExpressionQuad* node, int32_t entry, uint8_t wanted = Base::kNoRegister,
                                    int32_t location = -1) override;
    // A double in the low half of a vector register.
    uint8_t GetSourceRegisterAnyKind(ExpressionQuad* node, int32_t entry, uint8_t wanted = Base::kNoRegister) override;
    // Consumers that want the value in a general register (integer and address data, the
    // conversions 103-106 excepted); register writes are not counted.
    uint32_t CountAddressUsers(ExpressionQuad* node) override;
    // Consumers that want it in a vector register (float and double data, and 103-106).
    uint32_t CountValueUsers(ExpressionQuad* node) override;
    // A source read with exactly one consumer of either kind may wait for that consumer.
    bool NeedsLoadInRegister(ExpressionQuad* node, bool force) override;
    // Kinds 12 and 13 a vector register, kind 14 a general one; 0 for other kinds.
    int32_t CanFoldLoad(ExpressionQuad* node, uint8_t& outRegister, int32_t& outComponentOffset) override;
    // The node's component byte offset (4 x component).
    int32_t GetElementOffset(ExpressionQuad* node) override;
    uint32_t GetSourceComponent(ExpressionQuad*, int32_t) override { return 0; }
    int32_t GetSpillOffset(ExpressionQuad* node) override { return GetElementOffset(node); }

    // ---- source reads ----
    // Kinds 4-6 and 12-14 into the file most of the consumers want; 0 when deferred, or for a
    // read that only an indexed read uses (that read takes it as its index).
    int32_t EmitLoad(ExpressionQuad* node) override { return EmitSourceRead(node, false); }
    int32_t EmitScalarLoad(ExpressionQuad* node) override { return ReadToGeneral(node, false); }
    int32_t EmitVectorLoad(ExpressionQuad* node) override { return ReadToVector(node, false); }
    int32_t EmitSourceRead(ExpressionQuad* node, bool force);
    int32_t ReadToGeneral(ExpressionQuad* node, bool force);
    int32_t ReadToVector(ExpressionQuad* node, bool force);

    // ---- integer emitters (CodeGeneratorScalarInteger.cpp) ----
    // 65-67 by an 8-bit immediate (the processor takes the low five bits) or by CL.
    int32_t EmitShift(ExpressionQuad* node) override;
    // 83 and 86: the low half alone by a multiplication plan, IMUL with an immediate or the
    // two-operand IMUL; otherwise the one-operand IMUL or MUL into EDX:EAX.
    int32_t EmitIntegerMultiply(ExpressionQuad* node) override;
    // 59, 69, 70, 82 as AND, OR, XOR, ADD with a register, memory or immediate second operand.
    int32_t EmitIntegerBitwise(ExpressionQuad* node) override;
    // 60: POPCNT at level 3; the add-and-multiply count at levels 1 and 2, also put in a vector
    // register.
    int32_t EmitBitCount(ExpressionQuad* node) override;
    int32_t EmitBitReverse(ExpressionQuad* node) override;
    // 113-118: CMP and CMOVcc of 0xFFFFFFFF, at every level.
    int32_t EmitIntegerCompare(ExpressionQuad* node) override;
    // Levels 1 and 3 CMP with CMOVcc; level 2 the generic bodies.
    int32_t EmitIntegerMinMax(ExpressionQuad* node) override;
    int32_t EmitConditionalMove(ExpressionQuad* node) override;
    // Levels 1 and 3: RSQRTSS and one Newton-Raphson step, with branches around the step for
    // 1.0 and for estimates of +-inf and 0 unless compile flag 8 is set; level 2 the generic body.
    int32_t EmitReciprocalSquareRoot(ExpressionQuad* node) override;

    // ---- resource queries and transposed loads (CodeGeneratorScalarInteger.cpp) ----
    // One "resinfo" component; a mip level below 0 or not below the count, a component the
    // dimension lacks and a slot with no descriptor give 0.
    int32_t EmitKind29(ExpressionQuad* node) override;
    // One "sampleinfo" component: the sample count in x, 0 elsewhere.
    int32_t EmitKind135(ExpressionQuad* node) override;
    // Kinds 134 and 189 (levels 2 and 3): one 32- or 64-bit word of a transposed raw buffer.
    int32_t EmitTransposedRawLoad(ExpressionQuad* node);

    int32_t GenerateNode(ExpressionQuad* node, int32_t mode) override;

    // ---- the operations of the Scalar layout ----
    int32_t EmitDoubleSourceRead(ExpressionQuad* node, bool force);
    int32_t EmitIntegerRegisterWrite(ExpressionQuad* node);
    // Indexed writes at a computed index into a declared x# array store nothing outside the array.
    int32_t EmitIntegerIndexedWrite(ExpressionQuad* node);
    int32_t EmitFloatRegisterWrite(ExpressionQuad* node);
    int32_t EmitDoubleRegisterWrite(ExpressionQuad* node);
    int32_t EmitFloatIndexedWrite(ExpressionQuad* node);
    int32_t EmitDoubleIndexedWrite(ExpressionQuad* node);
    // 89 and 92: quotient in EAX (result 0), remainder in EDX (result 1).
    int32_t EmitIntegerDivide(ExpressionQuad* node) override;
    // Reverses the 32 bits of general register v with scratch s.
    void EmitBitReverseCore(uint8_t v, uint8_t s);

private:
    static int32_t DataClass(const ExpressionQuad* node);
    static bool IsRegisterWrite(const ExpressionQuad* node);
    bool DefersRead(ExpressionQuad* node, bool force);
    // Generates a source node that is not generated yet; `dbl` for a double fetch.
    void GenerateSourceNow(ExpressionQuad* source, bool dbl);
    // The location of `node` that holds no register (0 when both are free).
    static int32_t FreeLocation(const ExpressionQuad* node);
    void ReadNow(ExpressionQuad* source);
    // The second operand of a compare, min/max or select: a register for a literal (also the
    // literal a source read carries), else the general operand.
    COperand* CompareOperand(ExpressionQuad* node, int32_t entry);
    // The full product of 83 and 86 through EDX:EAX.
    int32_t EmitWideMultiply(ExpressionQuad* node);
    // The descriptor pointer of the resource the entry names, from context slot `slot`.
    uint8_t LoadDescriptorPointer(ExpressionQuad* node, int32_t entry, int32_t slot);
    // The shared part of the indexed writes: the element address, `bits` wide, with the bounds
    // test of a computed index into a declared x# array, and the store `store` emits to it.
    int32_t EmitIndexedStore(ExpressionQuad* node, uint32_t bits, const std::function<void(COperand*)>& store);
    // The element of a register write, `element` 1 for the high half of a double.
    COperand* WriteOperand(ExpressionQuad* node, int32_t element, uint32_t bits);
};

// The factory row of the Scalar layout: width 1 at CPU levels 1-3; null for other keys.
std::unique_ptr<ICodeGenerator> CreateScalarCodeGenerator(const CodeLayout& key,
                                                          WGFShaderCompilerEncoder::IEncoder* encoder,
                                                          void* samplerRoutineProvider, void* runtimeEnvironment);

extern template class CodeGeneratorScalar<1>;
extern template class CodeGeneratorScalar<2>;
extern template class CodeGeneratorScalar<3>;

}  // namespace WGFShaderCompiler
