// Operand access: a node's source as an x86 operand (a register, a memory operand or a
// constant-pool operand), the literals of a node as operands or registers, and the register
// that holds a node's value. The emitters of every layout and level take their sources here;
// only the layout operations they call (GetSourceVectorRegister, CountValueUsers, ...) differ.
//
// The order in which a source is looked for:
//   1. a literal of the entry: a register already holding its four lanes, XORPS for zero, else
//      the constant pool;
//   2. a vector register holding the source;
//   3. a general register holding it, moved over with MOVD (layouts of one lane; the source
//      operand also with eight);
//   4. its spill slot, [rsp + offset]; the register form reloads a source that two or more
//      nodes still read, so the reload serves them all;
//   5. a shader-register read (kinds 4-8) that carries a literal: that literal; a float or
//      integer read (kinds 4-6) not in a register: its home in context memory;
//   6. a source that two or more nodes still read: loaded into a register;
//   7. an indexed read (kinds 12-14) left to its user: folded into a memory operand;
//   8. any other source the layout's register getter brings into a register.
#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/SpillSlotTable.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

template <int Level>
void CodeGenerator<Level>::LiteralLanes(const LiteralValue& literal, uint32_t* lanes) {
    const bool fourLanes = literal.distinct != 0 || literal.kind == LITERAL_DOUBLE || literal.kind == LITERAL_ADDRESS;
    for (int i = 0; i < 4; ++i) lanes[i] = literal.lanes[fourLanes ? i : 0];
}

template <int Level>
uint32_t CodeGenerator<Level>::OperandWidth(uint32_t scalarBits) {
    return IsVectorLayout() ? encoder->GetVectorWidth() : scalarBits;
}

template <int Level>
COperand* CodeGenerator<Level>::MaterializeLanes(const uint32_t* lanes, uint32_t poolBits) {
    const uint8_t held = vectorFile.FindConstant(lanes);
    if (held != kNoRegister) return Vec(held);
    if ((lanes[0] | lanes[1] | lanes[2] | lanes[3]) == 0) {
        const uint8_t r = TakeTemporary(vectorFile);
        encoder->XORPS(Vec(r), Vec(r));
        vectorFile.SetSplatConstant(r, 0);
        return Vec(r);
    }
    return encoder->MakeConstant(lanes, poolBits);
}

template <int Level>
COperand* CodeGenerator<Level>::GetLiteralOperand(const LiteralValue& literal) {
    uint32_t lanes[4];
    LiteralLanes(literal, lanes);
    return MaterializeLanes(lanes, OperandWidth(64));
}

template <int Level>
COperand* CodeGenerator<Level>::GetLiteralOperandNarrow(const LiteralValue& literal) {
    uint32_t lanes[4];
    LiteralLanes(literal, lanes);
    return MaterializeLanes(lanes, OperandWidth(32));
}

// A constant loaded from the pool is not recorded as held: the register is a temporary of the
// node being generated.
template <int Level>
uint8_t CodeGenerator<Level>::GetLiteralRegister(const LiteralValue& literal) {
    uint32_t lanes[4];
    LiteralLanes(literal, lanes);
    COperand* operand = MaterializeLanes(lanes, OperandWidth(32));
    if (operand->IsRegister()) return static_cast<uint8_t>(operand->GetRegisterNumber());
    const uint8_t r = TakeTemporary(vectorFile);
    if (IsVectorLayout())
        encoder->MOVAPS(Vec(r), operand);
    else
        encoder->MOVSS(Xmm(r), operand);
    return r;
}

template <int Level>
uint8_t CodeGenerator<Level>::RefreshRegister(ExpressionQuad* node, int32_t registerClass, int32_t component) {
    if (node == nullptr) return kNoRegister;
    const int32_t at = registerClass == REGISTER_CLASS_VECTOR ? node->FindVectorLocation(kAnyLocation)
                       : registerClass == REGISTER_CLASS_GENERAL ? node->FindGeneralLocation(component)
                                                                 : -1;
    if (at == -1) return kNoRegister;
    const uint8_t r = node->GetLocationRegister(at);
    // LockRegister leaves registers that may never be allocated alone.
    (registerClass == REGISTER_CLASS_VECTOR ? vectorFile : generalFile).LockRegister(r);
    return r;
}

template <int Level>
bool CodeGenerator<Level>::IsCheckedArrayRead(const ExpressionQuad* node) const {
    return node->operands[1].node == nullptr && node->operands[2].node != nullptr &&
           node->arrayIndex >= 0 && declarations != nullptr &&
           node->arrayIndex < static_cast<int32_t>(declarations->GetIndexableTempCount());
}

template <int Level>
COperand* CodeGenerator<Level>::PrepareSource(ExpressionQuad* node, int32_t entry, bool preferRegister) {
    const LiteralValue& literal = node->operands[entry].value;
    if (literal.tag == LITERAL_TAG_IMMEDIATE)
        return preferRegister ? GetLiteralOperandNarrow(literal) : GetLiteralOperand(literal);
    ExpressionQuad* source = node->operands[entry].node;
    if (source == nullptr) return nullptr;
    const uint32_t bits = OperandWidth(preferRegister ? 32 : 64);
    const bool doubleUser = IsDoublePrecisionKind(node->kind);
    const auto loadIntoRegister = [&] {
        return Vec(doubleUser ? GetSourceRegisterAnyKind(node, entry) : GetSourceVectorRegister(node, entry));
    };

    if (source->FindVectorLocation(kAnyLocation) != -1)
        return Vec(RefreshRegister(source, REGISTER_CLASS_VECTOR, 0));
    // Selector 6 matches a general location of a Scalar-layout node and none of a Packed one.
    const uint32_t lanes = GetLaneCount();
    if (source->FindGeneralLocation(6) != -1 && (preferRegister ? lanes == 1 : lanes != 4))
        return Vec(MoveBetweenRegisterFiles(node, entry, REGISTER_CLASS_VECTOR));
    if (source->HasSpillSlot(kAnyLocation)) {
        if (preferRegister && CountValueUsers(source) > 1) return loadIntoRegister();
        return encoder->MakeBaseMemory(Gpr::kRsp, source->GetSpillSlot(kAnyLocation), bits);
    }
    if (IsDirectLoadKind(source->kind)) {
        const LiteralValue& carried = source->operands[1].value;
        if (carried.tag == LITERAL_TAG_IMMEDIATE)
            return preferRegister ? GetLiteralOperandNarrow(carried) : GetLiteralOperand(carried);
        // Kinds 7 and 8 are 64-bit addresses whose home is not a register element; they are
        // brought into a register below.
        if (source->kind <= 6) return GetTempComponentOperand(source, 0, bits);
    }
    if (CountValueUsers(source) > 1) return loadIntoRegister();
    if (IsIndexedLoadKind(source->kind)) {
        if (!IsCheckedArrayRead(source))
            return GetIndexedContextOperand(node, source, GetElementOffset(source), bits);
        // A computed index into a declared array is read through the load with its bounds
        // test, never folded into a bare [base + index].
        source->SetDone(EmitIndexedLoad(source, 1) != 0);
        if (source->FindVectorLocation(kAnyLocation) != -1)
            return Vec(RefreshRegister(source, REGISTER_CLASS_VECTOR, 0));
    }
    return loadIntoRegister();
}

template <int Level>
COperand* CodeGenerator<Level>::PrepareSourceRegister(ExpressionQuad* node, int32_t entry) {
    return PrepareSource(node, entry, true);
}

template <int Level>
COperand* CodeGenerator<Level>::PrepareSourceOperand(ExpressionQuad* node, int32_t entry) {
    return PrepareSource(node, entry, false);
}

#define KF_INSTANTIATE(L)                                                                          \
    template void CodeGenerator<L>::LiteralLanes(const LiteralValue&, uint32_t*);                  \
    template uint32_t CodeGenerator<L>::OperandWidth(uint32_t);                                    \
    template COperand* CodeGenerator<L>::MaterializeLanes(const uint32_t*, uint32_t);              \
    template COperand* CodeGenerator<L>::GetLiteralOperand(const LiteralValue&);                   \
    template COperand* CodeGenerator<L>::GetLiteralOperandNarrow(const LiteralValue&);             \
    template uint8_t CodeGenerator<L>::GetLiteralRegister(const LiteralValue&);                    \
    template uint8_t CodeGenerator<L>::RefreshRegister(ExpressionQuad*, int32_t, int32_t);         \
    template bool CodeGenerator<L>::IsCheckedArrayRead(const ExpressionQuad*) const;               \
    template COperand* CodeGenerator<L>::PrepareSource(ExpressionQuad*, int32_t, bool);            \
    template COperand* CodeGenerator<L>::PrepareSourceRegister(ExpressionQuad*, int32_t);          \
    template COperand* CodeGenerator<L>::PrepareSourceOperand(ExpressionQuad*, int32_t);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
