// The four-lane structure-of-arrays layout: instruction choice, operand access, loads and stores.
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/VectorForms.h"
#include "framework/kernforge/jit/codegen/SpillSlotTable.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/dag/NodeKinds.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

namespace WGFShaderCompiler {

using namespace vectorforms;
using WGFShaderCompilerEncoder::OperandBaseRegister;
using WGFShaderCompilerEncoder::OperandHasIndexRegister;
using WGFShaderCompilerEncoder::OperandIndexRegister;
using WGFShaderCompilerEncoder::OperandIsMemory;

template <int Level>
CodeGeneratorSOA<Level>::CodeGeneratorSOA(IEncoder* encoder, void* samplerRoutineProvider, void* runtimeEnvironment)
    : Base(encoder, CODE_TYPE_SOA, samplerRoutineProvider, 4, runtimeEnvironment) {
    this->valueFile = &this->vectorFile;
    this->valueOperandGetter = &Base::PrepareSourceRegister;
    this->valueRegisterGetter = &Base::GetSourceVectorRegister;
}

template <int Level>
CodeGeneratorSOA<Level>::CodeGeneratorSOA(IEncoder* encoder, void* samplerRoutineProvider, void* runtimeEnvironment,
                                          int32_t width)
    : Base(encoder, CODE_TYPE_SOA, samplerRoutineProvider, width, runtimeEnvironment) {
    this->valueFile = &this->vectorFile;
    this->valueOperandGetter = &Base::PrepareSourceRegister;
    this->valueRegisterGetter = &Base::GetSourceVectorRegister;
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::GetCodeType() const {
    return CODE_TYPE_SOA;
}

template <int Level>
void CodeGeneratorSOA<Level>::NotYet(const char* what) {
    throw VordaException(-5, what);
}

template <int Level>
void CodeGeneratorSOA<Level>::SetLayoutFlag1(bool value) {
    laneMasking_ = value;
}

template <int Level>
void CodeGeneratorSOA<Level>::SetLayoutFlag2(bool value) {
    returnMasking_ = value;
}

// The instruction choice of the layout: the forms it shares with the Packed layout
// (VectorForms.cpp), then its own rows. A kind without a form here would be a NOP, and the node
// would have no value: it ends the compile instead.
template <int Level>
void CodeGeneratorSOA<Level>::EmitKindImmediate(int32_t kind, COperand* destination, COperand* immediate) {
    if (!EmitKindImmediateForm(*this->encoder, kind, destination, immediate))
        NotYet("SOA code generator: an immediate form of this kind");
}

template <int Level>
void CodeGeneratorSOA<Level>::EmitKindOp(int32_t kind, COperand* d, COperand* s, int32_t extra) {
    IEncoder& e = *this->encoder;
    if (EmitKindForm(e, kind, d, s, extra)) return;
    switch (kind) {
        case 4: case 6: e.MOVAPS(d, s); return;
        // The index arithmetic on vectors of lane offsets.
        case 71: case 74: e.PADDD(d, s); return;
        case 72: case 75: e.ANDPS(d, s); return;
        case 73: e.PSLLD(d, s); return;
        default:
            // The vector-math routines: a call of the routine operand.
            if (IsRoutineKind(kind)) {
                e.CALL_NEAR(d);
                return;
            }
            NotYet("SOA code generator: no instruction for this kind");
    }
}

template <int Level>
void CodeGeneratorSOA<Level>::EmitKindOp3(int32_t kind, COperand* d, COperand* s1, COperand* s2, int32_t extra) {
    IEncoder& e = *this->encoder;
    if constexpr (Level != 3) {
        e.NOP();
        return;
    }
    if (EmitKindForm3(e, kind, d, s1, s2, extra)) return;
    switch (kind) {
        // Bitwise forms that exist at 256 bits without AVX2.
        case 69: e.VORPS(d, s1, s2); return;
        case 70: e.VXORPS(d, s1, s2); return;
        case 72: case 75: e.VANDPS(d, s1, s2); return;
        // 128-bit integer forms (the eight-lane class runs them by halves).
        case 71: case 74: e.VPADDD(d, s1, s2); return;
        case 73: e.VPSLLD(d, s1, s2); return;
        case 83: e.VPMULDQ(d, s1, s2); return;
        case 84: e.VPMULLD(d, s1, s2); return;
        case 86: e.VPMULUDQ(d, s1, s2); return;
        case 95: e.VPMINSD(d, s1, s2); return;
        case 96: e.VPMAXSD(d, s1, s2); return;
        case 97: e.VPMINUD(d, s1, s2); return;
        case 98: e.VPMAXUD(d, s1, s2); return;
        case 120: e.VPSUBD(d, s1, s2); return;
        // One-operand general-register forms of the first source.
        case 89: e.DIV(s1); return;
        case 92: e.IDIV(s1); return;
        case 99: e.NEG(s1); return;
        default:
            if (IsNonRoundingRoutineKind(kind)) {
                e.CALL_NEAR(s1);
                return;
            }
            NotYet("SOA code generator: no three-operand instruction for this kind");
    }
}

// The packed forms of the scalar ids the shared emitters name (VectorForms.cpp); the
// three-operand forms exist at level 3 only (a NOP below, where no caller uses them).
template <int Level>
void CodeGeneratorSOA<Level>::EmitSingleOp3(int32_t id, COperand* d, COperand* s1, COperand* s2) {
    if constexpr (Level != 3) {
        this->encoder->NOP();
        return;
    }
    if (!EmitPackedSingleForm3(*this->encoder, id, d, s1, s2))
        NotYet("SOA code generator: no three-operand single-precision form");
}

template <int Level>
void CodeGeneratorSOA<Level>::EmitSingleOp(int32_t id, COperand* d, COperand* s) {
    if (!EmitPackedSingleForm(*this->encoder, id, d, s))
        NotYet("SOA code generator: no packed form of this single-precision id");
}

template <int Level>
void CodeGeneratorSOA<Level>::EmitDoubleOp3(int32_t id, COperand* d, COperand* s1, COperand* s2) {
    if constexpr (Level != 3) {
        this->encoder->NOP();
        return;
    }
    if (!EmitPackedDoubleForm3(*this->encoder, id, d, s1, s2))
        NotYet("SOA code generator: no three-operand double-precision form");
}

template <int Level>
void CodeGeneratorSOA<Level>::EmitDoubleOp(int32_t id, COperand* d, COperand* s) {
    if (!EmitPackedDoubleForm(*this->encoder, id, d, s))
        NotYet("SOA code generator: no packed form of this double-precision id");
}

// ---- operand access ----

template <int Level>
uint8_t CodeGeneratorSOA<Level>::GetSourceVectorRegister(ExpressionQuad* node, int32_t entry, uint8_t wanted,
                                                         int32_t) {
    ExpressionQuad* p = node->operands[entry].node;
    CRegisterFile& vf = this->vectorFile;
    IEncoder& e = *this->encoder;
    if (p == nullptr) {
        if (Base::IsLiteralEntry(node, entry)) return this->MaterializeConstant(node, entry);
        throw VordaException(-1, "SOA code generator: an entry without value");
    }
    const int32_t at = p->FindVectorLocation(kAnyLocation);
    if (at != -1) {
        const uint8_t r = p->GetLocationRegister(at);
        vf.LockRegister(r);
        return r;
    }
    if (p->HasSpillSlot(kAnyLocation)) {
        const int32_t slot = p->GetSpillSlot(kAnyLocation);
        const uint8_t r = vf.AllocateRegister(p, 5, wanted, 0, kNoExclusions, 255, 255);
        e.MOVAPS(this->Xmm(r), e.MakeBaseMemory(Gpr::kRsp, slot, e.GetVectorWidth()));
        return r;
    }
    if (p->FindGeneralLocation(0) != -1) {
        // A general register holds the one value of every lane (a uniform value): spread it.
        const uint8_t r = this->MoveBetweenRegisterFiles(node, entry, REGISTER_CLASS_VECTOR);
        this->EmitShuffle(r, 0);
        return r;
    }
    if (IsKindIn(p->kind, 4, 6)) {  // a register read that is read again from its home
        const LiteralValue& carried = p->operands[1].value;
        if (carried.tag == LITERAL_TAG_IMMEDIATE) return this->GetLiteralRegister(carried);
        const uint8_t r = vf.AllocateRegister(p, 5, wanted, 0, kNoExclusions, 255, 255);
        e.MOVAPS(this->Xmm(r), this->GetTempComponentOperand(p, 0, e.GetVectorWidth()));
        p->done = 1;
        return r;
    }
    if (p->done == 0 && IsIndexedLoadKind(p->kind)) {
        // A plain read dropped from its register (at a routine call that changes the register,
        // or when registers ran short) rather than stored: it is read again from its home.
        p->SetDone(this->EmitIndexedLoad(p, 1) != 0);
        if (const int32_t v = p->FindVectorLocation(kAnyLocation); v != -1) {
            const uint8_t r = p->GetLocationRegister(v);
            vf.LockRegister(r);
            return r;
        }
        if (p->FindGeneralLocation(0) != -1) {
            const uint8_t r = this->MoveBetweenRegisterFiles(node, entry, REGISTER_CLASS_VECTOR);
            this->EmitShuffle(r, 0);
            return r;
        }
    }
    throw VordaException(-1, "SOA code generator: a source without location");
}

// A value in the general file: lane 0 of a vector value (the condition of uniform flow
// control, an address, an index).
template <int Level>
uint8_t CodeGeneratorSOA<Level>::GetSourceGeneralRegister(ExpressionQuad* node, int32_t entry, uint8_t, int32_t) {
    ExpressionQuad* p = node->operands[entry].node;
    CRegisterFile& gf = this->generalFile;
    IEncoder& e = *this->encoder;
    if (p == nullptr) {
        const uint8_t r = gf.AllocateRegister(nullptr, 0, 255, 0, kNoExclusions, 255, 255);
        e.MOV(e.GetRegister32(r), e.MakeImmediate32(static_cast<int32_t>(node->operands[entry].value.lanes[0])));
        return r;
    }
    const int32_t at = p->FindGeneralLocation(0);
    if (at != -1) {
        const uint8_t r = p->GetLocationRegister(at);
        gf.LockRegister(r);
        return r;
    }
    if (p->FindVectorLocation(kAnyLocation) == -1 && IsKindIn(p->kind, 4, 6) && !p->HasSpillSlot(kAnyLocation))
        return LoadUniformWord(p);
    if (p->done == 0 && p->kind == NODE_REGISTER_ADDRESS && p->operands[2].node == nullptr &&
        p->FindVectorLocation(kAnyLocation) == -1) {
        // A register's address dropped from its general register (a routine call changes it) is
        // read again from the context.
        p->SetDone(this->EmitRegisterLoad(p) != 0);
        if (const int32_t g = p->FindGeneralLocation(0); g != -1) {
            const uint8_t r = p->GetLocationRegister(g);
            gf.LockRegister(r);
            return r;
        }
    }
    return this->MoveBetweenRegisterFiles(node, entry, REGISTER_CLASS_GENERAL);
}

template <int Level>
typename CodeGeneratorSOA<Level>::COperand* CodeGeneratorSOA<Level>::GetSourceAddressOperand(ExpressionQuad* node,
                                                                                           int32_t entry) {
    return this->PrepareSourceRegister(node, entry);
}

template <int Level>
uint32_t CodeGeneratorSOA<Level>::CountAddressUsers(ExpressionQuad* node) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < node->users.Count(); ++i) n += node->users[i]->operands[0].value.kind == LITERAL_ADDRESS;
    return n;
}

template <int Level>
uint32_t CodeGeneratorSOA<Level>::CountValueUsers(ExpressionQuad* node) {
    return node->users.Count() - CountAddressUsers(node);
}

// Register reads are always brought into a register: a read left in memory would be read as
// four lanes where a constant-buffer component is one value.
template <int Level>
bool CodeGeneratorSOA<Level>::NeedsLoadInRegister(ExpressionQuad*, bool) {
    return true;
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::CanFoldLoad(ExpressionQuad* node, uint8_t& reg, int32_t& offset) {
    offset = GetElementOffset(node);
    if (node->kind == 14)
        reg = this->generalFile.AllocateRegister(node, 0, 255, 1, kNoExclusions, 255, 255);
    else
        reg = this->vectorFile.AllocateRegister(node, 5, 255, 0, kNoExclusions, 255, 255);
    return 1;
}

// One component is a word per lane: the component's byte offset times the lane count.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GetElementOffset(ExpressionQuad* node) {
    const uint8_t offset = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
    return offset == 255 ? 0 : static_cast<int32_t>(this->GetLaneCount()) * offset;
}

template <int Level>
const RuntimeCallInfo* CodeGeneratorSOA<Level>::GetRuntimeCall(int32_t kind) {
    return LookupRuntimeCall(RUNTIME_CALL_SOA, Level, kind);
}

// ---- loads and stores ----

template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitLoad(ExpressionQuad* node) {
    // A double is a pair of registers: its own read, reached through the node dispatch (which
    // the eight-lane class overrides).
    if (node->kind == 5 || node->kind == 13) return this->GenerateNode(node, 0);
    if (IsKindIn(node->kind, 12, 14)) return EmitIndexedLoad(node, 1);
    IEncoder& e = *this->encoder;
    const LiteralValue& carried = node->operands[1].value;
    if (carried.tag == LITERAL_TAG_IMMEDIATE) {
        const uint8_t r = this->GetLiteralRegister(carried);
        this->vectorFile.BindRegister(r, node, 0, 0);
        return 1;
    }
    // Four lanes of a temp component that the block does not write again are read where they
    // are needed: as the memory source of the operation that reads them (PrepareSource), or
    // into a register by the first user that wants one (GetSourceVectorRegister).
    if (this->GetLaneCount() == 4 && node->memorySuccessors.Empty()) return 0;
    const uint8_t r = this->vectorFile.AllocateRegister(node, 5, 255, 0, kNoExclusions, 255, 255);
    e.MOVAPS(this->Xmm(r), this->GetTempComponentOperand(node, 0, e.GetVectorWidth()));
    return 1;
}

// A constant-buffer component is one value for all lanes: MOVSS and a shuffle that spreads it
// (kind 12), or one word in a general register (kind 14, a uniform condition or index). Other
// indexed reads (inputs) at a literal index are four lanes side by side; a computed index and
// an element pointer go to the indexed reads (CodeGeneratorSOAIndexed.cpp), a double to the
// double read.
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitIndexedLoad(ExpressionQuad* node, uint8_t force) {
    if (node->kind == 13) return this->GenerateNode(node, 0);
    if (node->operands[2].node != nullptr || (node->operands[1].node != nullptr && node->operands[1].node->kind == 8))
        return GenerateIndexedRead(node, force);
    // Any other address computed from values that differ between lanes (one pointer would serve
    // every lane with the element of lane 0) is read through each lane's own pointer.
    if (node->operands[1].node != nullptr && node->operands[1].node->varying != 0)
        return GenerateIndexedRead(node, force);
    uint32_t buffer = 0, element = 0;
    const bool constantBuffer = this->GetConstantBufferRegister(node, buffer, element);
    if (!constantBuffer) {
        // Four lanes do not fit a general register: an integer component is read into a vector
        // register like a float one.
        if (node->kind == 14) {
            IEncoder& e = *this->encoder;
            const uint8_t r = this->vectorFile.AllocateRegister(node, 5, 255, 0, kNoExclusions, 255, 255);
            COperand* memory = this->GetIndexedContextOperand(nullptr, node, GetElementOffset(node), e.GetVectorWidth());
            e.MOVAPS(this->Xmm(r), memory);
            if (OperandIsMemory(memory)) {
                this->generalFile.UnlockRegister(OperandBaseRegister(memory));
                if (OperandHasIndexRegister(memory)) this->generalFile.UnlockRegister(OperandIndexRegister(memory));
            }
            return 1;
        }
        return Base::EmitIndexedLoad(node, force);
    }
    IEncoder& e = *this->encoder;
    const uint8_t offset = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
    const bool general = node->kind == 14;
    const uint8_t r = general ? this->generalFile.AllocateRegister(node, 0, 255, 1, kNoExclusions, 255, 255)
                              : this->vectorFile.AllocateRegister(node, 5, 255, 0, kNoExclusions, 255, 255);
    COperand* memory = this->GetIndexedContextOperand(nullptr, node, offset == 255 ? 0 : offset, 32);
    if (general) {
        // A uniform value for flow control or an address: one word.
        e.MOV(this->Gpr32(r), memory);
    } else {
        if (this->GetLaneCount() == 8) {
            e.VBROADCASTSS(this->Xmm(r), memory);
        } else {
            e.MOVSS(this->Xmm(r), memory);
            this->EmitShuffle(r, 0);
        }
    }
    if (OperandIsMemory(memory)) {
        this->generalFile.UnlockRegister(OperandBaseRegister(memory));
        if (OperandHasIndexRegister(memory)) this->generalFile.UnlockRegister(OperandIndexRegister(memory));
    }
    return 1;
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateRegisterStore(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    if (node->kind == 10 || node->kind == 17) return this->GenerateNode(node, 0);
    if (node->kind == 9 || node->kind == 11) {
        StoreUnderMask(node, this->GetTempComponentOperand(node, 0, e.GetVectorWidth()), 0);
        return 1;
    }
    // A computed index, an address computed from values that differ between lanes (one pointer
    // would serve every lane with the element of lane 0) or an output entry computed at run time
    // (null past the table): indexed access.
    if (node->operands[2].node != nullptr || (node->operands[1].node != nullptr && node->operands[1].node->varying != 0) ||
        StoresThroughComputedOutputEntry(node))
        return GenerateIndexedStore(node);
    COperand* memory = this->GetIndexedContextOperand(nullptr, node, GetElementOffset(node), e.GetVectorWidth());
    StoreUnderMask(node, memory, 0);
    if (OperandIsMemory(memory)) {
        this->generalFile.UnlockRegister(OperandBaseRegister(memory));
        if (OperandHasIndexRegister(memory)) this->generalFile.UnlockRegister(OperandIndexRegister(memory));
    }
    return 1;
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateNode(ExpressionQuad* node, int32_t mode) {
    const int32_t kind = node->kind;
    if (kind == 5 || kind == 13) return GenerateDoubleRead(node);
    if (kind == 10 || kind == 17) return GenerateDoubleStore(node);
    if (IsDoublePrecisionKind(kind)) return GenerateDoubleNode(node, mode);
    switch (kind) {
        case 9: case 10: case 11: case 16: case 17: case 18: return GenerateRegisterStore(node);
        // The lane select of the bit-field extraction: the sign bit of each lane of source 1.
        case 81: return this->EmitSelect(node);
        // The generic dispatch emits nothing for "not" and "ineg" (each layout routes them).
        case 68: case 99: return this->EmitNotOrNegate(node);
        case 125: return EmitControlNode(node);
        case 83: case 86: return EmitIntegerMultiply(node);
        case 89: case 92: return GenerateIntegerDivide(node);
        case 126: case 127: return GenerateDiscard(node);
        case 134: case 189: return GenerateBufferLoad(node);
        case 7: return GenerateIndexedPointerLoad(node);
        case 8:
            if (node->varying != 0) return GenerateConstantBufferRead(node);
            return Base::GenerateNode(node, mode);
        default: return Base::GenerateNode(node, mode);
    }
}

// A read of one value for every lane: lane 0's word of its home, in a general register (the
// condition of uniform flow control, an address, an index).
template <int Level>
uint8_t CodeGeneratorSOA<Level>::LoadUniformWord(ExpressionQuad* node) {
    const uint8_t r = this->generalFile.AllocateRegister(node, 0, 255, 1, kNoExclusions, 255, 255);
    this->encoder->MOV(this->Gpr32(r), this->GetTempComponentOperand(node, 0, 32));
    return r;
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitScalarLoad(ExpressionQuad* node) {
    LoadUniformWord(node);
    return 1;
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitVectorLoad(ExpressionQuad* node) {
    return EmitLoad(node);
}

std::unique_ptr<ICodeGenerator> CreateSOACodeGenerator(const CodeLayout& key, WGFShaderCompilerEncoder::IEncoder* encoder,
                                                       void* samplerRoutineProvider, void* runtimeEnvironment) {
    if (key.codeType != CODE_TYPE_SOA) return nullptr;
    switch (key.cpuLevel) {
        case 1: return std::make_unique<CodeGeneratorSOA<1>>(encoder, samplerRoutineProvider, runtimeEnvironment);
        case 2: return std::make_unique<CodeGeneratorSOA<2>>(encoder, samplerRoutineProvider, runtimeEnvironment);
        case 3:
            if (key.vectorWidth == 8)
                return std::make_unique<CodeGeneratorSOA8>(encoder, samplerRoutineProvider, runtimeEnvironment);
            if (key.vectorWidth != 4) return nullptr;
            return std::make_unique<CodeGeneratorSOA<3>>(encoder, samplerRoutineProvider, runtimeEnvironment);
        default: return nullptr;
    }
}

template class CodeGeneratorSOA<1>;
template class CodeGeneratorSOA<2>;
template class CodeGeneratorSOA<3>;

}  // namespace WGFShaderCompiler
