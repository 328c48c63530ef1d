// CodeGeneratorPacked: construction, the Packed dispatch, instruction selection, operand access
// and source reads, swizzles and register writes.
#include "framework/kernforge/jit/codegen/CodeGeneratorPacked.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/ComponentMask.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/codegen/VectorForms.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"
#include "framework/kernforge/jit/dag/NodeKinds.h"
#include "framework/kernforge/jit/encoder/Status.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::COperand;
using WGFShaderCompilerEncoder::IEncoder;
namespace Id = InstructionId;
using namespace vectorforms;

namespace {

// While this compile flag is set, DefersRead lets a read emit nothing at its own place in the node
// order. The read stays undone until a user asks for it through GenerateSourceNow.
constexpr uint32_t kFlagDeferReads = 0x200;

// An unchecked downcast to reach FindFreeLocation and GetLocationComponent. It holds only if the
// node was built as an ExpressionQuadPacked.
ExpressionQuadPacked* P(ExpressionQuad* node) { return static_cast<ExpressionQuadPacked*>(node); }

// The location of the node that has a spill slot; -1 when none.
int32_t SpilledLocation(const ExpressionQuad* node) {
    // The lowest location with a slot wins. Callers that must know whether the slot holds one
    // component or four ask GetLocationComponent for the location returned here.
    for (int32_t l = 0; l < ExpressionQuadPacked::kLocations; ++l)
        if (node->HasSpillSlot(l)) return l;
    return -1;
}

}  // namespace

template <int Level>
CodeGeneratorPacked<Level>::CodeGeneratorPacked(IEncoder* encoder, void* samplerRoutineProvider,
                                                void* runtimeEnvironment)
    : Base(encoder, 1, samplerRoutineProvider, 1, runtimeEnvironment) {
    // Values of this layout live in the vector file, so the base class is pointed at that file and
    // at getters that deliver a vector register or operand.
    this->valueFile = &this->vectorFile;
    this->valueOperandGetter = &Base::PrepareSourceRegister;
    this->valueRegisterGetter = &Base::GetSourceVectorRegister;
}

// ---------------------------------------------------------------- instruction selection

// The forms both vector layouts share are in VectorForms.cpp; what a kind without a form emits
// here is a NOP.
template <int Level>
void CodeGeneratorPacked<Level>::EmitKindImmediate(int32_t kind, COperand* d, COperand* imm) {
    // The form helper reports through its result whether it emitted something, so the NOP appears
    // only when it did not.
    if (!EmitKindImmediateForm(*this->encoder, kind, d, imm)) this->encoder->NOP();
}

// The shared two-operand forms are tried first, and a routine kind becomes a call only when none
// fits. In that case d is the call target, not a destination, so the caller must pass the operand
// that holds the routine's address.
template <int Level>
void CodeGeneratorPacked<Level>::EmitKindOp(int32_t kind, COperand* d, COperand* s, int32_t extra) {
    IEncoder& e = *this->encoder;
    if (EmitKindForm(e, kind, d, s, extra)) return;
    if (IsRoutineKind(kind))
        e.CALL_NEAR(d);
    else
        e.NOP();
}

// Three-operand selection for level 3; the other levels emit a NOP. Kinds with a shared form leave
// early, and the switch adds the two vector logic forms, the general-register forms and the calls.
template <int Level>
void CodeGeneratorPacked<Level>::EmitKindOp3(int32_t kind, COperand* d, COperand* s1, COperand* s2, int32_t extra) {
    IEncoder& e = *this->encoder;
    if constexpr (Level != 3) {
        (void)kind, (void)d, (void)s1, (void)s2, (void)extra;
        e.NOP();
    } else {
        if (EmitKindForm3(e, kind, d, s1, s2, extra)) return;
        switch (kind) {
            case 69: e.VPOR(d, s1, s2); return;
            case 70: e.VPXOR(d, s1, s2); return;
            // The general-register forms: two operands on d and s2, one operand on d.
            case 83: e.IMUL(d, s2); return;
            // The conditional moves leave d as it was when their condition fails and read the
            // flags of an earlier compare. The caller must have put the other choice in d and must
            // not let a flag-changing instruction come between. s1 is not read by these forms.
            case 95: e.CMOVL(d, s2); return;
            case 96: e.CMOVNLE(d, s2); return;
            case 97: e.CMOVB(d, s2); return;
            case 98: e.CMOVNBE(d, s2); return;
            // The one-operand MUL, DIV and IDIV work on EDX:EAX implicitly. The caller must have
            // loaded the accumulator pair beforehand and must treat both registers as overwritten.
            case 86: e.MUL(d); return;
            case 89: e.DIV(d); return;
            case 92: e.IDIV(d); return;
            case 99: e.NEG(d); return;
            default:
                // The double roundings never become calls at this level.
                if (IsNonRoundingRoutineKind(kind)) {
                    // The call target is s1 here, whereas EmitKindOp takes it from d.
                    e.CALL_NEAR(s1);
                    return;
                }
                e.NOP();
                return;
        }
    }
}

// The packed forms of the scalar ids; an id without one emits a NOP, and the three-operand forms
// exist at level 3 only.
template <int Level>
void CodeGeneratorPacked<Level>::EmitSingleOp(int32_t id, COperand* d, COperand* s) {
    if (!EmitPackedSingleForm(*this->encoder, id, d, s)) this->encoder->NOP();
}

template <int Level>
void CodeGeneratorPacked<Level>::EmitSingleOp3(int32_t id, COperand* d, COperand* s1, COperand* s2) {
    // The level test comes first, so below level 3 the form helper is not called and the NOP is
    // emitted directly.
    if (Level != 3 || !EmitPackedSingleForm3(*this->encoder, id, d, s1, s2)) this->encoder->NOP();
}

template <int Level>
void CodeGeneratorPacked<Level>::EmitDoubleOp(int32_t id, COperand* d, COperand* s) {
    // Same contract as EmitSingleOp, with the ids looked up among the packed double forms.
    if (!EmitPackedDoubleForm(*this->encoder, id, d, s)) this->encoder->NOP();
}

template <int Level>
void CodeGeneratorPacked<Level>::EmitDoubleOp3(int32_t id, COperand* d, COperand* s1, COperand* s2) {
    if (Level != 3 || !EmitPackedDoubleForm3(*this->encoder, id, d, s1, s2)) this->encoder->NOP();
}

// The lookup is keyed by layout and level as well as kind, so the same kind can resolve to a
// different routine in another layout or level.
template <int Level>
const RuntimeCallInfo* CodeGeneratorPacked<Level>::GetRuntimeCall(int32_t kind) {
    return LookupRuntimeCall(RUNTIME_CALL_PACKED, Level, kind);
}

// ---------------------------------------------------------------- operand access

template <int Level>
bool CodeGeneratorPacked<Level>::IsSourceReadKind(int32_t kind) {
    // Kinds 4 to 6 are direct reads and 12 to 14 indexed ones. The address reads 7 and 8 are left
    // out because they yield one 64-bit value and not four components.
    return IsKindIn(kind, 4, 6) || IsKindIn(kind, 12, 14);
}

// A node's data type is kept in the literal part of its operand 0, and it is read from there even
// when that operand is a node.
template <int Level>
int32_t CodeGeneratorPacked<Level>::DataClass(const ExpressionQuad* node) {
    return node->operands[0].value.kind;
}

// Counts the users that want this value in a general register: index arithmetic (71-73), kinds 119
// and 120, and users whose own data class is an address. EmitLoad and NeedsLoadInRegister weigh
// such uses against vector uses, so a change here moves values between register files.
template <int Level>
uint32_t CodeGeneratorPacked<Level>::CountAddressUsers(ExpressionQuad* node) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < node->users.Count(); ++i) {
        const ExpressionQuad* u = node->users[i];
        // A write of kinds 16 to 18 counts as plain only without an index node. With one, the
        // value may be that index, so the write goes on to the class test below.
        const bool plainWrite = IsKindIn(u->kind, 9, 11) || (IsKindIn(u->kind, 16, 18) && u->operands[2].node == nullptr);
        if (plainWrite) continue;
        if (IsKindIn(u->kind, 71, 73) || u->kind == 119 || u->kind == 120 || DataClass(u) == LITERAL_ADDRESS) ++n;
    }
    return n;
}

// Counts the users that read the value as vector data, recognised by data class 1 to 3. Index
// arithmetic is passed over first, whatever its class. Zero here is what lets a one-component
// result live in a general register.
template <int Level>
uint32_t CodeGeneratorPacked<Level>::CountValueUsers(ExpressionQuad* node) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < node->users.Count(); ++i) {
        const ExpressionQuad* u = node->users[i];
        if (IsKindIn(u->kind, 71, 73) || u->kind == 119 || u->kind == 120) continue;
        const int32_t c = DataClass(u);
        if (c >= 1 && c <= 3) ++n;
    }
    return n;
}

// For a read, the answer is true when exactly one value user or exactly one address user exists.
// Two value users and no address user give false, so DefersRead has the read emitted at once and
// shared; two value users and one address user give true. Other kinds are true without counting.
// The second parameter is not used.
template <int Level>
bool CodeGeneratorPacked<Level>::NeedsLoadInRegister(ExpressionQuad* node, bool) {
    if (!IsSourceReadKind(node->kind)) return true;
    return CountValueUsers(node) == 1 || CountAddressUsers(node) == 1;
}

// Picks the destination of an indexed load and binds it to the node, so a result of 1 has already
// changed the register file. Kind 12 takes the whole element into a vector register at offset 0;
// kind 14 takes one component into a general register. For other kinds the result is 0 and the out
// parameters are left unset.
template <int Level>
int32_t CodeGeneratorPacked<Level>::CanFoldLoad(ExpressionQuad* node, uint8_t& outRegister, int32_t& outOffset) {
    if (node->kind == 12) {
        outOffset = 0;
        outRegister = this->vectorFile.AllocateRegister(node, 5, Base::kNoRegister, 0, kNoExclusions,
                                                        Base::kNoRegister, Base::kNoRegister);
        return 1;
    }
    if (node->kind == 14) {
        // The offset selects the component inside the element: mask 4 is component 2, so the load
        // reads 8 bytes past the element's start.
        outOffset = GetSpillOffset(node);
        outRegister = this->generalFile.AllocateRegister(node, ComponentMask::GetSelector(node->GetMask()),
                                                         Base::kNoRegister, 0, kNoExclusions, Base::kNoRegister,
                                                         Base::kNoRegister);
        return 1;
    }
    return 0;
}

// Turns a one-bit mask into a lane number, so 8 gives 3. Masks of several components, like mask 1,
// give lane 0.
template <int Level>
uint32_t CodeGeneratorPacked<Level>::GetSourceComponent(ExpressionQuad* node, int32_t entry) {
    switch (node->operands[entry].mask) {
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        default: return 0;
    }
}

// Byte offset of the node's component within a four-lane element: mask 8 gives index 3 and offset
// 12.
template <int Level>
int32_t CodeGeneratorPacked<Level>::GetSpillOffset(ExpressionQuad* node) {
    return 4 * ComponentMask::GetIndex(node->GetMask());
}

// A deferred read returns 0 from its emitter, which leaves the value to be produced at its user.
// Calls made on a user's behalf pass force as true, so they cannot be put off again.
template <int Level>
bool CodeGeneratorPacked<Level>::DefersRead(ExpressionQuad* node, bool force) {
    return !force && (this->declarations->GetCompileFlags() & kFlagDeferReads) != 0 && NeedsLoadInRegister(node, force);
}

// Produces a read at the moment a user needs it. The general flag is a wish: the result may still
// land in a vector register, so callers must search both kinds of location afterwards. Kinds
// outside 4-8 and 12-14 emit nothing and stay undone, which the callers turn into an exception.
template <int Level>
void CodeGeneratorPacked<Level>::GenerateSourceNow(ExpressionQuad* source, bool general) {
    // A read of several components is read whole, for the component to be extracted from it.
    const uint8_t m = source->GetMask();
    if (!(m == 1 || m == 2 || m == 4 || m == 8)) general = false;
    int32_t result = 0;
    const int32_t kind = source->kind;
    if (IsKindIn(kind, 4, 6)) {
        result = general ? ReadToGeneral(source, true) : ReadToVector(source, true);
    } else if (IsKindIn(kind, 12, 14)) {
        // A vector read takes the whole element; a component read the component.
        if (general) {
            // The kind is rewritten on the node itself, because EmitIndexedLoad chooses the form
            // of the load from it. The change outlasts this call. Kind 13 is kept as it is for a
            // vector read.
            source->kind = 14;
        } else if (kind == 14) {
            source->kind = 12;
        }
        result = this->EmitIndexedLoad(source, 1);
    } else if (kind == 7) {
        result = this->EmitRegisterLoad(source);
    } else if (kind == 8) {
        result = this->EmitBufferElementAddress(source);
    }
    // The node becomes done only if an emitter reported success. Later users then look for a
    // location or spill slot instead of emitting the read a second time.
    source->SetDone(result != 0);
}

// Delivers the source whole in a vector register. It looks for a literal, then a vector location,
// then generates an undone read, then tries the spill slot, a general location, and last the
// literal carried by a finished read. The chosen register is locked so that later allocations for
// the same node do not take it. With a wanted register, the value is copied there if it lies
// elsewhere.
template <int Level>
uint8_t CodeGeneratorPacked<Level>::GetSourceVectorRegister(ExpressionQuad* node, int32_t entry, uint8_t wanted,
                                                            int32_t) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    ExpressionQuad* src = node->operands[entry].node;
    uint8_t r = Base::kNoRegister;
    if (src == nullptr) {
        if (!Base::IsLiteralEntry(node, entry)) throw WGFShaderCompilerEncoder::kStatusFail;
        r = this->GetLiteralRegister(node->operands[entry].value);
        vf.LockRegister(r);
    } else if (const int32_t at = src->FindVectorLocation(kAnyLocation); at != -1) {
        r = src->GetLocationRegister(at);
        vf.LockRegister(r);
    } else if (src->done == 0) {
        GenerateSourceNow(src, false);
        const int32_t v = src->FindVectorLocation(kAnyLocation);
        if (v != -1) {
            r = src->GetLocationRegister(v);
            vf.LockRegister(r);
        } else if (src->FindGeneralLocation(5) != -1) {
            r = this->MoveBetweenRegisterFiles(node, entry, 2);
        }
    } else if (const int32_t spilled = SpilledLocation(src); spilled != -1) {
        const int32_t slot = src->GetSpillSlot(spilled);
        // With a free location, the reloaded register is recorded on the source and later users
        // find it without another load. Without one, the register is allocated to no node and
        // serves this use alone.
        const int32_t free = P(src)->FindFreeLocation();
        r = vf.AllocateRegister(free == -1 ? nullptr : src, 5, wanted, free == -1 ? 0 : free, kNoExclusions,
                                Base::kNoRegister, Base::kNoRegister);
        e.MOVAPS(this->Xmm(r), e.MakeBaseMemory(4, slot, 128));
    } else if (src->FindGeneralLocation(5) != -1) {
        r = this->MoveBetweenRegisterFiles(node, entry, 2);
    } else if (IsKindIn(src->kind, 4, 8) && Base::IsLiteralEntry(src, 1)) {
        // A finished read may have no location at all when its value is a literal. The constant in
        // its operand 1 then stands for it and is loaded again.
        r = this->GetLiteralRegister(src->operands[1].value);
        vf.LockRegister(r);
    }
    if (r == Base::kNoRegister)
        throw VordaException(WGFShaderCompilerEncoder::kStatusFail, "Packed layout: a source without value");
    if (wanted != Base::kNoRegister && wanted != r) {
        // The wanted register is allocated to no node, so the copy is not recorded as a location
        // of the source and the caller may overwrite it. The lock on r ends once the copy is made.
        vf.AllocateRegister(nullptr, 0, wanted, 0, kNoExclusions, Base::kNoRegister, Base::kNoRegister);
        e.MOVAPS(this->Xmm(wanted), this->Xmm(r));
        vf.UnlockRegister(r);
        return wanted;
    }
    return r;
}

// Brings lane c of the source's vector location v into a general register. If the source has a
// free location, the result is recorded under the selector, so a later request for the same
// component finds it in GetSourceGeneralRegister without a new extraction.
template <int Level>
uint8_t CodeGeneratorPacked<Level>::ExtractComponent(ExpressionQuad* src, int32_t v, uint32_t c, int32_t selector) {
    IEncoder& e = *this->encoder;
    const uint8_t x = src->GetLocationRegister(v);
    // The vector register is locked before the allocation below, which must not displace the value
    // that is about to be read.
    this->vectorFile.LockRegister(x);
    const int32_t free = P(src)->FindFreeLocation();
    const uint8_t r = this->generalFile.AllocateRegister(free == -1 ? nullptr : src, free == -1 ? 0 : selector,
                                                         Base::kNoRegister, free == -1 ? 0 : free, kNoExclusions,
                                                         Base::kNoRegister, Base::kNoRegister);
    if (c == 0) {
        e.MOVD(this->Gpr32(r), this->Xmm(x));
    } else if constexpr (Level >= 2) {
        // EXTRACTPS writes a lane straight to a general register but needs SSE4.1, hence the level
        // test.
        e.EXTRACTPS(this->Gpr32(r), this->Xmm(x), e.MakeImmediate8(static_cast<int8_t>(c)));
    } else {
        // SSE2: the component is brought down in a temporary, the value's register kept whole.
        const uint8_t t = this->TakeTemporary(this->vectorFile);
        // MOVHLPS copies lanes 2 and 3 of x into lanes 0 and 1 of t, which puts component 2 where
        // MOVD reads. For the others the shuffle immediate is c itself: with c = 3 its low two
        // bits select lane 3 for lane 0, and the remaining lanes do not matter.
        if (c == 2)
            e.MOVHLPS(this->Xmm(t), this->Xmm(x));
        else
            e.PSHUFD(this->Xmm(t), this->Xmm(x), e.MakeImmediate8(static_cast<int8_t>(c)));
        e.MOVD(this->Gpr32(r), this->Xmm(t));
        this->vectorFile.UnlockRegister(t);
    }
    this->vectorFile.UnlockRegister(x);
    return r;
}

// Delivers the one component named by the entry's mask in a locked or freshly allocated general
// register. Existing general locations come first, then extraction from a vector register, then
// generating the read, then the spill slot. If none of these has the value, it throws.
template <int Level>
uint8_t CodeGeneratorPacked<Level>::GetSourceGeneralRegister(ExpressionQuad* node, int32_t entry, uint8_t, int32_t) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    ExpressionQuad* src = node->operands[entry].node;
    const uint8_t mask = node->operands[entry].mask;
    if (src == nullptr) {
        if (!Base::IsLiteralEntry(node, entry)) throw WGFShaderCompilerEncoder::kStatusFail;
        const LiteralValue& lit = node->operands[entry].value;
        // When the literal's lanes differ, the mask picks one: mask 4 takes lane 2. Otherwise lane
        // 0 stands for the four of them.
        const uint32_t value = lit.distinct ? lit.lanes[ComponentMask::GetIndex(mask)] : lit.lanes[0];
        const uint8_t r = gf.LoadSplatConstant(value);
        gf.LockRegister(r);
        return r;
    }
    const int32_t s = ComponentMask::GetSelector(mask);
    // Selector 5 belongs to a mask of several components. A general location found under it would
    // not say which component it holds, so that case goes on to the steps below.
    if (const int32_t at = src->FindGeneralLocation(s); at != -1 && s != 5) {
        const uint8_t r = src->GetLocationRegister(at);
        gf.LockRegister(r);
        return r;
    }
    // A 64-bit address has one general location whatever the mask.
    if (IsKindIn(src->kind, 7, 8) || IsKindIn(src->kind, 15, 15)) {
        if (src->done == 0) GenerateSourceNow(src, true);
        const int32_t at = src->FindGeneralLocation(5);
        if (at != -1) {
            const uint8_t r = src->GetLocationRegister(at);
            gf.LockRegister(r);
            return r;
        }
    }
    // The results of the index arithmetic hold one value in a general register.
    if (IsKindIn(src->kind, 71, 73) && src->done != 0) {
        if (const int32_t at = src->FindGeneralLocation(5); at != -1) {
            const uint8_t r = src->GetLocationRegister(at);
            gf.LockRegister(r);
            return r;
        }
    }
    const uint32_t c = static_cast<uint32_t>(ComponentMask::GetIndex(mask));
    if (const int32_t v = src->FindVectorLocation(kAnyLocation); v != -1) return ExtractComponent(src, v, c, s);
    if (src->done == 0) {
        // The read may come back in either file. A source whose mask has several components is
        // read whole into a vector register, and the component is then extracted from it.
        GenerateSourceNow(src, true);
        if (const int32_t at = src->FindGeneralLocation(s); at != -1) {
            const uint8_t r = src->GetLocationRegister(at);
            gf.LockRegister(r);
            return r;
        }
        if (const int32_t v = src->FindVectorLocation(kAnyLocation); v != -1) return ExtractComponent(src, v, c, s);
    } else if (const int32_t spilled = SpilledLocation(src); spilled != -1) {
        const int32_t slot = src->GetSpillSlot(spilled);
        const int32_t free = P(src)->FindFreeLocation();
        const uint8_t r = gf.AllocateRegister(free == -1 ? nullptr : src, free == -1 ? 0 : s, Base::kNoRegister,
                                              free == -1 ? 0 : free, kNoExclusions, Base::kNoRegister,
                                              Base::kNoRegister);
        const int32_t component = P(src)->GetLocationComponent(spilled);
        // A spilled general location holds its one component; a vector location all four.
        const int32_t offset = component == 5 ? static_cast<int32_t>(4 * c) : 0;
        // An address needs the full 64-bit load, since a 32-bit MOV clears the upper half of the
        // register and would cut the pointer.
        if (DataClass(src) == LITERAL_ADDRESS)
            e.MOV(this->Gpr64(r), e.MakeBaseMemory(4, slot + offset, 64));
        else
            e.MOV(this->Gpr32(r), e.MakeBaseMemory(4, slot + offset, 32));
        return r;
    }
    // Nothing holds the value: computing with whatever a register holds would be wrong.
    throw VordaException(WGFShaderCompilerEncoder::kStatusFail, "Packed layout: a component without value");
}

// Returns the component in whatever form costs least: an immediate, a general register, a spill
// slot or the read's home in context memory. The caller must use it in an instruction position
// that accepts each of these. When none applies, the value is brought into a general register.
template <int Level>
typename CodeGeneratorPacked<Level>::COperand* CodeGeneratorPacked<Level>::GetSourceAddressOperand(ExpressionQuad* node, int32_t entry) {
    IEncoder& e = *this->encoder;
    ExpressionQuad* src = node->operands[entry].node;
    const uint8_t mask = node->operands[entry].mask;
    const LiteralValue& lit = node->operands[entry].value;
    const auto immediate = [&](const LiteralValue& l, uint32_t c) -> COperand* {
        const int32_t v = static_cast<int32_t>(l.distinct ? l.lanes[c & 3] : l.lanes[0]);
        // Values that fit a signed byte get the short encoding: 127 becomes an 8-bit immediate and
        // 128 a 32-bit one. A lane of 0xFFFFFFFF is -1 and therefore also short.
        return v >= -128 && v <= 127 ? e.MakeImmediate8(static_cast<int8_t>(v)) : e.MakeImmediate32(v);
    };
    if (src == nullptr) {
        if (!Base::IsLiteralEntry(node, entry)) throw WGFShaderCompilerEncoder::kStatusFail;
        return immediate(lit, lit.distinct ? static_cast<uint32_t>(ComponentMask::GetIndex(mask)) : 0);
    }
    const uint32_t c = static_cast<uint32_t>(ComponentMask::GetIndex(mask));
    const int32_t s = ComponentMask::GetSelector(mask);
    if (const int32_t at = src->FindGeneralLocation(s); at != -1) {
        const uint8_t r = src->GetLocationRegister(at);
        this->generalFile.LockRegister(r);
        return DataClass(src) == LITERAL_ADDRESS ? this->Gpr64(r) : this->Gpr32(r);
    }
    if (src->FindVectorLocation(kAnyLocation) == -1) {
        if (const int32_t spilled = SpilledLocation(src); spilled != -1) {
            // A slot that holds a whole vector is addressed by component, so component 1 lies at
            // slot + 4. Kinds 7 and 8 are one 64-bit value, and adding the component offset would
            // point into the middle of it.
            const bool whole = P(src)->GetLocationComponent(spilled) == 5 && !IsKindIn(src->kind, 7, 8);
            return e.MakeBaseMemory(4, src->GetSpillSlot(spilled) + (whole ? static_cast<int32_t>(4 * c) : 0),
                                    DataClass(src) == LITERAL_ADDRESS ? 64 : 32);
        }
        // An undone read can be folded into its user: as an immediate if it carries a literal,
        // else as its context memory operand. The node stays undone on this path. With two or more
        // value users, it is loaded by the getter below instead, so that they can share the
        // register.
        if (IsKindIn(src->kind, 4, 6) && src->done == 0 && src->operands[1].node == nullptr) {
            if (Base::IsLiteralEntry(src, 1)) return immediate(src->operands[1].value, c);
            if (CountValueUsers(src) <= 1) return this->GetTempComponentOperand(src, static_cast<int32_t>(c), 32);
        }
    }
    return this->Gpr32(GetSourceGeneralRegister(node, entry));
}

// ---------------------------------------------------------------- source reads

template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitLoad(ExpressionQuad* node) {
    // Chooses the register file from the users: one component with no value user goes to a general
    // register, everything else to a vector register. A result of 0 means that nothing was
    // emitted, because the read was deferred or the kind is not a read.
    const int32_t kind = node->kind;
    const uint8_t mask = node->GetMask();
    const bool single = mask == 1 || mask == 2 || mask == 4 || mask == 8;
    if (CountValueUsers(node) == 0 && single) {
        if (IsKindIn(kind, 4, 6)) return ReadToGeneral(node, false);
        return this->EmitIndexedLoad(node, 0);
    }
    if (IsKindIn(kind, 4, 6)) return ReadToVector(node, false);
    if (IsKindIn(kind, 12, 14)) {
        // A component read that has value users is widened to the whole element, so kind 14
        // becomes 12. Kind 13 is kept.
        node->kind = kind == 13 ? 13 : 12;
        return this->EmitIndexedLoad(node, 0);
    }
    return 0;
}

// Reads a direct source into a general register bound to the node under the selector of its
// component. Unless forced, it may defer and emit nothing.
template <int Level>
int32_t CodeGeneratorPacked<Level>::ReadToGeneral(ExpressionQuad* node, bool force) {
    IEncoder& e = *this->encoder;
    if (DefersRead(node, force)) return 0;
    const uint8_t mask = node->GetMask();
    const bool single = mask == 1 || mask == 2 || mask == 4 || mask == 8;
    if (Base::IsLiteralEntry(node, 1)) {
        const LiteralValue& lit = node->operands[1].value;
        if (single) {
            const uint32_t value = lit.distinct ? lit.lanes[ComponentMask::GetIndex(mask)] : lit.lanes[0];
            const uint8_t r = this->generalFile.AllocateRegister(node, ComponentMask::GetSelector(mask),
                                                                 Base::kNoRegister, 0, kNoExclusions,
                                                                 Base::kNoRegister, Base::kNoRegister);
            // The constant goes into a register allocated to this node, so it is recorded as the
            // node's own location.
            e.MOV(this->Gpr32(r), e.MakeImmediate32(static_cast<int32_t>(value)));
        } else {
            const uint8_t r = this->GetLiteralRegister(lit);
            this->vectorFile.BindRegister(r, node, 5, 0);
            this->vectorFile.LockRegister(r);
        }
        return 1;
    }
    if (single) {
        const uint8_t r = this->generalFile.AllocateRegister(node, ComponentMask::GetSelector(mask), Base::kNoRegister,
                                                             0, kNoExclusions, Base::kNoRegister, Base::kNoRegister);
        // Only the 4 bytes of the wanted component are loaded from the element's home: mask 8
        // reads component 3.
        e.MOV(this->Gpr32(r), this->GetTempComponentOperand(node, ComponentMask::GetIndex(mask), 32));
        return 1;
    }
    const uint8_t r = this->vectorFile.AllocateRegister(node, 5, Base::kNoRegister, 0, kNoExclusions,
                                                        Base::kNoRegister, Base::kNoRegister);
    e.MOVAPS(this->Xmm(r), this->GetTempComponentOperand(node, 0, 128));
    return 1;
}

// Reads a direct source whole into a vector register. The node's mask plays no part: lanes keep
// their positions, and a user extracts or shuffles what it needs.
template <int Level>
int32_t CodeGeneratorPacked<Level>::ReadToVector(ExpressionQuad* node, bool force) {
    IEncoder& e = *this->encoder;
    if (DefersRead(node, force)) return 0;
    // A value already in a vector register counts as success without new code. It is locked here
    // just as a fresh load would be.
    if (const int32_t at = node->FindVectorLocation(kAnyLocation); at != -1) {
        this->vectorFile.LockRegister(node->GetLocationRegister(at));
        return 1;
    }
    if (Base::IsLiteralEntry(node, 1)) {
        // A register already holding the constant may hold it for others too: the node takes a
        // register of its own.
        const uint8_t k = this->GetLiteralRegister(node->operands[1].value);
        // The constant's register stays locked while the node's own is allocated; otherwise the
        // allocation could hand out the register that the copy below reads.
        this->vectorFile.LockRegister(k);
        const uint8_t r = this->vectorFile.AllocateRegister(node, 5, Base::kNoRegister, 0, kNoExclusions,
                                                            Base::kNoRegister, Base::kNoRegister);
        if (r != k) e.MOVAPS(this->Xmm(r), this->Xmm(k));
        this->vectorFile.UnlockRegister(k);
        this->vectorFile.LockRegister(r);
        return 1;
    }
    const uint8_t r = this->vectorFile.AllocateRegister(node, 5, Base::kNoRegister, 0, kNoExclusions,
                                                        Base::kNoRegister, Base::kNoRegister);
    // MOVAPS requires the element's home to be aligned to 16 bytes.
    e.MOVAPS(this->Xmm(r), this->GetTempComponentOperand(node, 0, 128));
    return 1;
}

// ---------------------------------------------------------------- dispatch

template <int Level>
int32_t CodeGeneratorPacked<Level>::GenerateNode(ExpressionQuad* node, int32_t mode) {
    // Kinds that need a Packed emitter are picked out here, and the rest go to the base dispatch.
    // A new Packed kind must be caught before that final call.
    const int32_t kind = node->kind;
    switch (kind) {
        case 2: return EmitSwizzle(node, false);
        case 9: case 10: case 11: return EmitRegisterWrite(node);
        case 16: case 17: case 18: return EmitIndexedWrite(node);
        case 3: return EmitMaskedMerge(node);
        case 36: return EmitDotProduct(node);
        case 166: return EmitDoubleDotProduct(node);
        case 76: case 77: case 78: return EmitVariableShift(node);
        // At level 1 kinds 83 and 86 have separate emitters; from level 2 one emitter serves both.
        case 83: return Level == 1 ? EmitMultiplyPair(node) : EmitVectorMultiplyPair(node);
        case 86: return Level == 1 ? EmitUnsignedMultiplyPair(node) : EmitVectorMultiplyPair(node);
        case 89: case 92: return EmitDividePair(node);
        case 68: case 99: return this->EmitNotOrNegate(node);
        default: break;
    }
    // The test is made at compile time, so level 1 does not instantiate this call. Kinds 44 to 47
    // go to the base dispatch there.
    if constexpr (Level >= 2) {
        switch (kind) {
            case 44: case 45: case 46: case 47: return this->EmitRound(node);
            default: break;
        }
    }
    return Base::GenerateNode(node, mode);
}

// ---------------------------------------------------------------- swizzles and writes

template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitSwizzle(ExpressionQuad* w, bool force) {
    IEncoder& e = *this->encoder;
    // If the users are all partial writes to output registers, the swizzle is left undone so that
    // EmitIndexedWrite can absorb it into its stores. A swizzle without users also ends here,
    // since the flag starts as true. Such a write passes force when it cannot absorb the swizzle.
    if (!force) {
        bool allPartialOutputWrites = true;
        for (uint32_t i = 0; i < w->users.Count(); ++i) {
            const ExpressionQuad* u = w->users[i];
            if (!(IsKindIn(u->kind, 16, 18) && u->TargetsOutputRegister() && u->GetMask() != 0xF))
                allPartialOutputWrites = false;
        }
        if (allPartialOutputWrites) return 0;
    }
    ExpressionQuad* s = w->operands[1].node;
    const uint8_t m = w->GetMask();
    // The pattern holds two bits per destination lane, lane 0 lowest. For 0x1B, sel(0) is 3,
    // sel(1) is 2, sel(2) is 1 and sel(3) is 0, which reverses the vector.
    const uint32_t pattern = w->operands[2].value.lanes[0] & 0xFF;
    const auto sel = [&](int32_t c) { return static_cast<int32_t>((pattern >> (2 * c)) & 3); };
    const bool single = m == 1 || m == 2 || m == 4 || m == 8;
    // Two patterns become plain half moves. With mask 3, a low nibble of 0xE selects lanes 2 and 3
    // for lanes 0 and 1; with mask 0xC, a high nibble of 0x4 selects lanes 0 and 1 for lanes 2 and
    // 3. Lanes outside the mask are not tested because their contents do not matter.
    const bool lowFromHigh = m == 3 && (pattern & 0xF) == 0xE;
    const bool highFromLow = m == 0xC && ((pattern >> 4) & 0xF) == 0x4;
    int32_t b = 0, c = 0;
    if (single) {
        // c is the lane written and b the lane it comes from: mask 4 with pattern 0x10 gives c = 2
        // and b = 1.
        c = ComponentMask::GetIndex(m);
        b = sel(c);
    }
    const uint32_t n = CountValueUsers(w);
    const bool scalarSource = s == nullptr || ComponentMask::GetSelector(s->GetMask()) != 5;
    // With one component and no value user, the result is wanted in a general register, so the
    // shuffle can be replaced by a move of 32 bits.
    if (single && n == 0) {
        if (scalarSource && s != nullptr) {
            const uint8_t r = GetSourceGeneralRegister(w, 1);
            this->generalFile.AcquireRegister(r, w, ComponentMask::GetSelector(m), false, kNoExclusions, false);
            return 1;
        }
        COperand* p = this->PrepareSourceRegister(w, 1);
        // From memory, only the selected component is loaded: b = 3 adds 12 to the displacement. A
        // constant-pool operand does not take this path and is shuffled below.
        if (p != nullptr && p->IsMemory() && !p->IsConstantPoolMemory()) {
            COperand* q = e.MakeMemory(0, p->HasIndexRegister() ? p->GetIndexRegister() : Base::kNoRegister,
                                       p->GetBaseRegister(), p->GetDisplacement() + 4 * b, 32);
            if (!p->HasIndexRegister()) q = e.MakeBaseMemory(p->GetBaseRegister(), p->GetDisplacement() + 4 * b, 32);
            const uint8_t r = this->generalFile.AllocateRegister(w, ComponentMask::GetSelector(m), Base::kNoRegister,
                                                                 0, kNoExclusions, Base::kNoRegister,
                                                                 Base::kNoRegister);
            e.MOV(this->Gpr32(r), q);
            return 1;
        }
        if (s != nullptr) s->users.Append(w);
    }
    COperand* p = this->PrepareSourceRegister(w, 1);
    const int8_t imm = static_cast<int8_t>(pattern);
    if (!p->IsRegister()) {
        const uint8_t r = this->vectorFile.AllocateRegister(w, 5, Base::kNoRegister, 0, kNoExclusions,
                                                            Base::kNoRegister, Base::kNoRegister);
        if (lowFromHigh && !p->IsConstantPoolMemory()) {
            e.MOVLPS(this->Xmm(r), e.MakeBaseMemory(p->GetBaseRegister(), p->GetDisplacement() + 8, 64));
        } else if (highFromLow && !p->IsConstantPoolMemory()) {
            // MOVHPS reads 64 bits into lanes 2 and 3, so the operand is narrowed from 128 bits
            // first. The low half of r keeps its old contents, which is acceptable because mask
            // 0xC does not cover it.
            p->SetWidth(64);
            e.MOVHPS(this->Xmm(r), p);
        } else {
            EmitKindOp(2, this->Xmm(r), p, imm);
        }
        return 1;
    }
    const uint8_t source = p->GetRegisterNumber();
    // Other nodes still read the source, so the shuffle writes to a new register and leaves the
    // source's register unchanged.
    if (s != nullptr && !(s->HasSingleUser() && s->IsSoleUser(w))) {
        const uint8_t r = this->vectorFile.AllocateRegister(w, 5, Base::kNoRegister, 0, kNoExclusions,
                                                            Base::kNoRegister, Base::kNoRegister);
        if (lowFromHigh)
            e.MOVHLPS(this->Xmm(r), this->Xmm(source));
        else if (highFromLow)
            e.MOVLHPS(this->Xmm(r), this->Xmm(source));
        else
            EmitKindOp(2, this->Xmm(r), this->Xmm(source), imm);
        return 1;
    }
    // No other node needs the value, so its register passes to w and is shuffled in place. From
    // here on it no longer holds the unshuffled source.
    const uint8_t r = this->vectorFile.AcquireRegister(source, w, 5, false, kNoExclusions, false);
    if (lowFromHigh)
        e.MOVHLPS(this->Xmm(r), this->Xmm(r));
    else if (highFromLow)
        e.MOVLHPS(this->Xmm(r), this->Xmm(r));
    else if (single)
        this->ShiftToElementSize(this->Xmm(r), b, c);
    else
        EmitKindOp(2, this->Xmm(r), this->Xmm(r), imm);
    return 1;
}

// Stores the value over the element's full 16 bytes in context memory. The node's mask is not
// consulted, so the value must already carry the components that have to survive the write.
template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitRegisterWrite(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    COperand* home = this->GetTempComponentOperand(node, 0, 128);
    if (node->operands[0].node != nullptr) {
        e.MOVAPS(home, this->Xmm(GetSourceVectorRegister(node, 0)));
        return 1;
    }
    // A literal of one value written to all four components is written too: leaving the
    // register as it was would lose the write.
    e.MOVAPS(home, this->Xmm(GetSourceVectorRegister(node, 0)));
    return 1;
}

// Writes through a base, an optional index and a displacement. Writes to output registers honour
// the mask with up to two stores, one for each half of the vector. An undone swizzle feeding such
// a write is absorbed where byte shifts can replace it. Other writes store the whole element.
template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitIndexedWrite(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const bool output = node->TargetsOutputRegister();
    // The mask matters only for output registers. An output write with an empty mask has nothing
    // to store and still counts as done.
    const uint8_t m = output ? node->GetMask() : 0xF;
    if (m == 0) return 1;

    // Half plans: instruction id, width, offset, shift.
    struct Half {
        // An id of -1 marks a half without a store; the loop over the halves passes over it.
        int32_t id = -1;
        uint32_t bits = 0;
        int32_t offset = 0;
        // Number of bytes the value must move down so that the part to store starts at lane 0. The
        // offset is where that part goes in the destination, so the two can differ once a swizzle
        // is absorbed.
        int32_t shift = 0;
    };
    Half low, high;
    const uint8_t lo = m & 3, hi = m & 0xC;
    ExpressionQuad* w = node->operands[0].node;
    // This matches the condition under which EmitSwizzle leaves its node undone. The two tests
    // must stay in step, or a swizzle could be skipped there without being picked up here.
    const bool absorbable = output && m != 0xF && w != nullptr && w->kind == 2 && w->done == 0;
    bool possible = absorbable;
    const uint32_t pattern = absorbable ? (w->operands[2].value.lanes[0] & 0xFF) : 0;
    const auto sel = [&](int32_t c) { return static_cast<int32_t>((pattern >> (2 * c)) & 3); };
    if (m == 0xF) {
        low = {Id::MOVAPS, 128, 0, 0};
        possible = false;
    } else {
        switch (lo) {
            case 1: low = {Id::MOVSS, 32, 0, 0}; break;
            // MOVSS stores lane 0, so component y goes to byte offset 4 and must first be shifted
            // down by 4 bytes.
            case 2: low = {Id::MOVSS, 32, 4, 4}; break;
            case 3: low = {Id::MOVSD_XMM, 64, 0, 0}; break;
            default: break;
        }
        switch (hi) {
            case 4: high = {Id::MOVSS, 32, 8, 8}; break;
            case 8: high = {Id::MOVSS, 32, 12, 12}; break;
            // MOVHPS stores lanes 2 and 3 from where they lie, hence no shift.
            case 0xC: high = {Id::MOVHPS, 64, 8, 0}; break;
            default: break;
        }
        // The shifts now count from the swizzle's source. For mask 2 with sel(1) = 3, the value
        // moves down 12 bytes while the store still goes to offset 4.
        if (possible) {
            if (lo == 1) low.shift = 4 * sel(0);
            if (lo == 2) low.shift = 4 * sel(1);
            if (lo == 3) {
                // One shift can place a pair only if its source lanes are neighbours in rising
                // order. Lanes 1 and 2 work with a shift of 4; lanes 2 and 0 do not, and the
                // swizzle must then be generated.
                if (sel(1) == sel(0) + 1) low.shift = 4 * sel(0);
                else possible = false;
            }
            if (hi == 4) high.shift = 4 * sel(2);
            if (hi == 8) high.shift = 4 * sel(3);
            if (hi == 0xC) {
                if (sel(3) == sel(2) + 1) high.shift = 4 * sel(2);
                else possible = false;
            }
            // After the shift the pair lies in lanes 0 and 1, so it is stored with the low 64-bit
            // form in place of MOVHPS.
            if (possible && hi == 0xC) high.id = Id::MOVSD_XMM;
            // One half may have been given a swizzle shift before the other failed, so both go
            // back to the shifts for an already swizzled value.
            if (!possible) {
                if (lo == 1 || lo == 3) low.shift = 0;
                if (lo == 2) low.shift = 4;
                if (hi == 4) high.shift = 8;
                if (hi == 8) high.shift = 12;
                if (hi == 0xC) high.shift = 0;
            }
        }
    }
    // Order and relative shifts.
    Half order[2] = {low, high};
    // The smaller shift runs first and the second becomes relative to it, because a shifted
    // register cannot be moved back up. Mask 0xA has shifts 4 and 12, giving a shift of 4, a
    // store, a further shift of 8 and a store. An absent half has shift 0 and so does not disturb
    // the other's distance.
    if (low.shift <= high.shift) {
        order[1].shift = high.shift - low.shift;
    } else {
        order[0] = high;
        order[1] = low;
        order[1].shift = low.shift - high.shift;
    }
    if (absorbable && possible) {
        // The write takes over the swizzle's source, and the user lists are updated on both sides
        // to match. The node leaves w first, so that an empty list shows that w is no longer
        // needed; w then releases its source and is marked done so that it is not generated.
        w->RemoveUser(node);
        ExpressionQuad* s = w->operands[1].node;
        if (w->users.Count() == 0) {
            if (s != nullptr) s->RemoveUser(w);
            w->SetDone(true);
        }
        node->operands[0].value = w->operands[1].value;
        node->operands[0].node = s;
        node->operands[0].mask = w->operands[1].mask;
        if (s != nullptr) s->users.Append(node);
    } else if (absorbable) {
        // The swizzle was left undone for this write and cannot be absorbed, so it is forced here.
        // Without force it would decline again.
        w->SetDone(EmitSwizzle(w, true) != 0);
    }

    // The destination: base and displacement, and the index.
    uint8_t base;
    int32_t displacement = 0;
    // An explicit operand 1 supplies the base address in a register. Otherwise GetArrayBase sets
    // the base register and returns the displacement of the array.
    if (node->operands[1].node != nullptr || node->operands[1].value.kind != 0) {
        base = GetSourceGeneralRegister(node, 1);
    } else {
        displacement = this->GetArrayBase(node->arrayIndex, base);
    }
    uint8_t index = Base::kNoRegister;
    // A constant index is added to the displacement unscaled, so it is already a byte offset, as
    // the register index is.
    if (node->operands[2].node != nullptr) index = GetSourceGeneralRegister(node, 2);
    else displacement += static_cast<int32_t>(node->operands[2].value.lanes[0]);
    const auto memory = [&](int32_t offset, uint32_t bits) {
        return index != Base::kNoRegister ? e.MakeMemory(0, index, base, displacement + offset, bits)
                                          : e.MakeBaseMemory(base, displacement + offset, bits);
    };

    // A computed index into a declared x# array is tested against the array's extent, as an
    // unsigned byte offset: outside it nothing is stored.
    uint32_t skip = 0;
    const bool checked = index != Base::kNoRegister && node->operands[1].node == nullptr && node->arrayIndex >= 0 &&
                         node->arrayIndex < static_cast<int32_t>(this->declarations->GetIndexableTempCount());
    if (checked) {
        // The product is formed in 64 bits and then narrowed for the immediate. With 4 elements
        // and a stride of 16 the limit is 64: index 48 stores and 64 skips. An index of -16 is a
        // very large unsigned number, so JNB skips it too.
        const int64_t bytes = int64_t{this->declarations->GetIndexableTempSize(node->arrayIndex)} *
                              this->contextLayout->GetElementStride(0);
        skip = this->NewLabel();
        e.CMP(this->Gpr32(index), e.MakeImmediate32(static_cast<int32_t>(bytes)));
        e.JNB(e.MakeJumpTarget(skip));
    }

    if (!output) {
        const uint8_t v = GetSourceVectorRegister(node, 0);
        e.MOVAPS(memory(0, 128), this->Xmm(v));
    } else {
        COperand* value = this->PrepareSourceRegister(node, 0);
        ExpressionQuad* valueNode = node->operands[0].node;
        // The value's register may be shifted in place only if no node other than this one reads
        // it. Otherwise the shift needs a temporary.
        const bool destroyable = value->IsRegister() &&
                                 (valueNode == nullptr || valueNode->users.Count() == 0 ||
                                  (valueNode->HasSingleUser() && valueNode->IsSoleUser(node)));
        // r carries the shifted value from the first store to the second, which is what makes the
        // relative shift of the second half correct.
        uint8_t r = Base::kNoRegister;
        bool firstScratch = true;
        for (const Half& h : order) {
            if (h.id == -1) continue;
            const int32_t s = h.shift;
            if (s != 0 && destroyable) {
                r = value->GetRegisterNumber();
                // The register is rebound to this node before it is changed, so it is no longer
                // recorded as holding the source's unshifted value.
                if (valueNode != nullptr) vf.BindRegister(r, node, 5, 0);
                if (s == 8) e.MOVHLPS(this->Xmm(r), this->Xmm(r));
                else e.PSRLDQ(this->Xmm(r), e.MakeImmediate8(static_cast<int8_t>(s)));
            } else if (s != 0 && firstScratch) {
                // A shared or memory value is shifted into a temporary, which leaves the original
                // as it was.
                r = this->TakeTemporary(vf);
                if (s == 8 && value->IsRegister()) {
                    e.MOVHLPS(this->Xmm(r), value);
                } else {
                    const int32_t k = s / 4;
                    uint32_t imm = 0;
                    // Builds a shuffle that lowers the lanes by k. For s = 4, k is 1 and the steps
                    // give 3, 14 and 57 (0x39): lanes 0 to 2 receive lanes 1 to 3. The top lane's
                    // content is unimportant, as the stores that follow do not use it.
                    for (int32_t f = 3; f >= k; --f) imm = (imm << 2) | static_cast<uint32_t>(f);
                    e.PSHUFD(this->Xmm(r), value, e.MakeImmediate8(static_cast<int8_t>(imm)));
                }
                firstScratch = false;
            } else if (s != 0) {
                // r is already a temporary of this write, so it can be shifted in place by the
                // remaining distance.
                if (s == 8) e.MOVHLPS(this->Xmm(r), this->Xmm(r));
                else e.PSRLDQ(this->Xmm(r), e.MakeImmediate8(static_cast<int8_t>(s)));
            } else if (r == Base::kNoRegister) {
                if (value->IsRegister()) {
                    r = value->GetRegisterNumber();
                } else {
                    r = this->TakeTemporary(vf);
                    e.MOVAPS(this->Xmm(r), value);
                    firstScratch = false;
                }
            }
            this->EmitInstructionId(h.id, memory(h.offset, h.bits), this->Xmm(r));
        }
    }
    // The label is bound after the last store, so an index outside the array passes over both
    // halves.
    if (checked) this->BindLabel(skip);
    return 1;
}

// The member definitions live in this source file, so the levels used elsewhere must be
// instantiated here.
template class CodeGeneratorPacked<1>;
template class CodeGeneratorPacked<2>;
template class CodeGeneratorPacked<3>;

}  // namespace WGFShaderCompiler
