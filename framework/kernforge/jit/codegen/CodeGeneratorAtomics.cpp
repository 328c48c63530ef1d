// Atomic operations on views (u#) and thread-group shared memory (g#), and the hidden counters of
// "imm_atomic_alloc" and "imm_atomic_consume". Atomic nodes come in one-lane code only; the
// emitters work on lane 0 of every vector.
//
// Views use LOCK forms or a LOCK CMPXCHG retry loop, so updates from several threads on one view
// each land whole; shared memory belongs to one running thread group and uses plain forms. An
// access of a raw or structured view out of range or misaligned changes nothing and gives 0; a
// typed view without a descriptor or an element routine, and a counter that is not bound, do the
// same. Shared-memory addresses are masked into its 32 KB.
#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

// Registers a call may destroy under the Windows x64 convention, indexed by register number: RAX,
// RCX, RDX and R8 to R11 here, XMM0 to XMM5 in the next table. ReleaseClobbered gets both through
// kStandardCall, so a wrong entry would leave a live value in a register that the callee
// overwrites.
constexpr uint8_t kVolatileGeneral[16] = {1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
constexpr uint8_t kVolatileVector[16] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr RuntimeCallInfo kStandardCall(nullptr, kVolatileGeneral, kVolatileVector);

// Operation codes of entry 12.
enum AtomicOperation : int32_t {
    kAnd = 1,
    kAdd = 2,
    kSignedMax = 3,
    kSignedMin = 4,
    kOr = 5,
    kUnsignedMax = 6,
    kUnsignedMin = 7,
    kXor = 8,
    kExchange = 9,
    // The one operation with two inputs: entry 10 is the value compared with memory and entry 11
    // the value stored on a match.
    kCompareExchange = 10,
    kIncrement = 11,
    // Reports the value after the update, unlike the other codes, which report the value before
    // it.
    kDecrement = 12,
};

// Byte offset from the descriptor at which EmitAtomic loads the 64-bit address of the element
// routine.
constexpr int32_t kTypedElementRoutine = 1256;
// 0x7FFC: keeps an address below 32768 and clears its two low bits in one AND, so the dword
// reached is aligned and inside the block. Address 32774 becomes 4.
constexpr uint32_t kSharedMemoryDwordWindow = 32764;

}  // namespace

// Emits one read-modify-write on a 32-bit memory operand. A null result means that nobody reads
// the old value. The locked form uses EAX as its work register, and its retry loop also overwrites
// second, so neither may hold a live value there. That loop leaves its answer in EAX and does not
// copy it, so a caller wanting a result passes EAX itself.
template <int Level>
void CodeGenerator<Level>::EmitAtomicInstruction(int32_t operation, COperand* memory, COperand* value,
                                                 COperand* second, COperand* result, bool locked) {
    IEncoder& e = *encoder;
    COperand* eax = Gpr32(Gpr::kRax);
    const uint32_t skip = NewLabel();
    // The conditional step of max and min: keep the target where it already wins.
    const auto conditional = [&](COperand* target) {
        // The jump is taken when the target already wins. For a signed maximum with target 7 and
        // value 5, JNLE skips the move and 7 stays; with target 3 the move writes 5. Signed codes
        // need the JNLE and JL conditions, unsigned ones JNBE and JB, because 0xFFFFFFFF is -1 in
        // one reading and the largest number in the other.
        e.CMP(target, value);
        switch (operation) {
            case kSignedMax: e.JNLE(e.MakeJumpTarget(skip)); break;
            case kSignedMin: e.JL(e.MakeJumpTarget(skip)); break;
            case kUnsignedMax: e.JNBE(e.MakeJumpTarget(skip)); break;
            default: e.JB(e.MakeJumpTarget(skip)); break;
        }
        e.MOV(target, value);
    };
    if (locked) {
        const bool simple = operation == kAnd || operation == kAdd || operation == kOr || operation == kXor;
        // With no result wanted, one LOCK instruction does the whole update and no loop is needed.
        // The remaining operations have no such single form here, or must hand back the old value.
        if (result == nullptr && simple) {
            e.LockNext();
            switch (operation) {
                case kAnd: e.AND(memory, value); break;
                case kAdd: e.ADD(memory, value); break;
                case kOr: e.OR(memory, value); break;
                default: e.XOR(memory, value); break;
            }
            BindLabel(skip);
            return;
        }
        if (operation == kCompareExchange) {
            // CMPXCHG compares memory with EAX implicitly, so the comparand has to be there first.
            // Afterwards EAX holds the old memory value in both outcomes: on a match it equals the
            // comparand, on a mismatch the processor loads it.
            e.MOV(eax, value);
            e.LockNext();
            e.CMPXCHG(memory, second);
            if (result != nullptr && !(OperandIsRegister(result) && OperandRegisterNumber(result) == Gpr::kRax))
                e.MOV(result, eax);
            BindLabel(skip);
            return;
        }
        // The retry loop: EAX ends as the value the memory held before the update.
        const uint32_t retry = NewLabel();
        // Read once, outside the loop: a failed CMPXCHG reloads EAX with the current memory value,
        // so the jump back lands after this load.
        e.MOV(eax, memory);
        BindLabel(retry);
        // Each attempt rebuilds the new value from EAX. Keeping the value of a failed attempt
        // would apply the operation to a stale number, or apply it twice.
        e.MOV(second, eax);
        switch (operation) {
            case kAnd: e.AND(second, value); break;
            case kAdd: e.ADD(second, value); break;
            case kOr: e.OR(second, value); break;
            case kXor: e.XOR(second, value); break;
            case kExchange: e.MOV(second, value); break;
            case kIncrement: e.INC(second); break;
            case kDecrement: e.DEC(second); break;
            default: conditional(second); break;
        }
        // The max and min skip lands before the CMPXCHG, not after it. A target that wins is then
        // written back unchanged, and the exchange still confirms that the value in EAX was
        // current.
        BindLabel(skip);
        e.LockNext();
        e.CMPXCHG(memory, second);
        e.JNZ(e.MakeJumpTarget(retry));
        // EAX holds the old value, and the decrement reports the new one: memory 5 becomes 4, EAX
        // ends as 5 and this step makes it 4.
        if (operation == kDecrement && result != nullptr) e.DEC(result);
        return;
    }
    // Must come before the update, which overwrites the only copy of the old value.
    if (result != nullptr) e.MOV(result, memory);
    switch (operation) {
        case kAnd: e.AND(memory, value); break;
        case kAdd: e.ADD(memory, value); break;
        case kOr: e.OR(memory, value); break;
        case kXor: e.XOR(memory, value); break;
        case kExchange: e.MOV(memory, value); break;
        case kCompareExchange:
            // Through `second` for the store: x86 has no memory-to-memory move.
            e.CMP(memory, value);
            e.JNZ(e.MakeJumpTarget(skip));
            e.MOV(memory, second);
            break;
        case kIncrement: e.INC(memory); break;
        case kDecrement:
            e.DEC(memory);
            // Replaces the old value read above, since a decrement reports the value after it.
            if (result != nullptr) e.MOV(result, memory);
            break;
        default: conditional(memory); break;
    }
    BindLabel(skip);
}

// Emits an atomic node in three ways, by its target: a typed view through its element routine, a
// raw or structured view through a bounds test, and shared memory through a masked address. Each
// way reduces the target to one dword operand and hands it to EmitAtomicInstruction; a wanted
// result is then moved to a vector register and bound to the node.
template <int Level>
int32_t CodeGenerator<Level>::EmitAtomic(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const int32_t kind = node->kind;
    const uint32_t key = node->operands[7].value.lanes[0];
    const uint32_t type = OperandKeyType(key);
    const int32_t index = static_cast<int32_t>(node->operands[6].value.lanes[0]);
    const bool structured = node->operands[9].value.lanes[0] == 12;
    const int32_t operation = static_cast<int32_t>(node->operands[12].value.lanes[0]);
    const bool hasResult = kind >= 152 && kind <= 155;
    const bool typed = kind == 149 || kind == 151 || kind == 153 || kind == 155;
    if (typed || type == OPERAND_TYPE_UNORDERED_ACCESS_VIEW) RefuseComputedViewSlot(node, 6);
    const bool compare = operation == kCompareExchange;
    const uint32_t end = NewLabel();
    const auto c = [&](uint32_t v) { return GetSplatConstantOperand(v, 128); };
    uint8_t resultVector = kNoRegister;

    if (typed) {
        // The element routine gives the address of the element; without a descriptor or a
        // routine the operation works on a dword of the exchange block that holds 0.
        generalFile.ReleaseClobbered(kStandardCall, node);
        vectorFile.ReleaseClobbered(kStandardCall, node);
        for (uint8_t r : {Gpr::kRax, Gpr::kRcx, Gpr::kRdx, Gpr::kR10}) ClaimGeneral(r);
        const uint32_t have = NewLabel();
        e.MOV(Gpr64(Gpr::kRcx), SlotOperand(29, index, 0, 0, 64));
        e.LEA(Gpr64(Gpr::kRdx), ExchangeOperand(1, 0, 0, 64));
        // The fallback is set up before either test: the dword is cleared and RAX points at it, so
        // both early jumps reach the label with a usable address. A successful call replaces RAX
        // with the element's address.
        e.MOV(ExchangeOperand(0, 0, 0, 32), e.MakeImmediate32(0));
        e.LEA(Gpr64(Gpr::kRax), ExchangeOperand(0, 0, 0, 64));
        e.TEST(Gpr64(Gpr::kRcx), Gpr64(Gpr::kRcx));
        e.JZ(e.MakeJumpTarget(have));
        e.MOV(Gpr64(Gpr::kR10), e.MakeBaseMemory(Gpr::kRcx, kTypedElementRoutine, 64));
        e.TEST(Gpr64(Gpr::kR10), Gpr64(Gpr::kR10));
        e.JZ(e.MakeJumpTarget(have));
        // The 32 bytes of home space that the Windows x64 convention makes the caller reserve for
        // the four register arguments.
        e.SUB(Gpr64(Gpr::kRsp), e.MakeImmediate(32));
        EmitCallHook();
        e.CALL_NEAR(Gpr64(Gpr::kR10));
        EmitCallHook();
        e.ADD(Gpr64(Gpr::kRsp), e.MakeImmediate(32));
        BindLabel(have);
        for (uint8_t r : {Gpr::kRcx, Gpr::kRdx, Gpr::kR10}) generalFile.UnlockRegister(r);
        const uint8_t ptr = TakeScratchGeneral();
        // Moves the address out of RAX, because EmitAtomicInstruction needs EAX for the old value.
        // The sources are fetched after this point, so the call cannot destroy them.
        e.MOV(Gpr64(ptr), Gpr64(Gpr::kRax));
        const uint8_t value = GetSourceGeneralRegister(node, 10);
        // A compare-exchange reads second and leaves it intact, so the source register serves. The
        // other operations use it as the work register of the retry loop and need a scratch one.
        const uint8_t second = compare ? GetSourceGeneralRegister(node, 11) : TakeScratchGeneral();
        if (hasResult) resultVector = TakeTemporary(vectorFile);
        EmitAtomicInstruction(operation, e.MakeBaseMemory(ptr, 0, 32), Gpr32(value), Gpr32(second),
                              hasResult ? Gpr32(Gpr::kRax) : nullptr, true);
    } else if (type == OPERAND_TYPE_UNORDERED_ACCESS_VIEW) {
        COperand* bound = SlotOperand(30, index, 0, 0, 128);
        ClaimGeneral(Gpr::kRax);
        const uint8_t value = GetSourceGeneralRegister(node, 10);
        const uint8_t second = compare ? GetSourceGeneralRegister(node, 11) : TakeScratchGeneral();
        const uint8_t ptr = TakeScratchGeneral();
        const uint8_t fail = TakeTemporary(vectorFile);
        const uint8_t t = TakeTemporary(vectorFile);
        COperand* F = Xmm(fail);
        COperand* T = Xmm(t);
        COperand* P = Gpr32(ptr);
        // A skipped access gives 0.
        e.XOR(Gpr32(Gpr::kRax), Gpr32(Gpr::kRax));
        const uint32_t skipped = NewLabel();
        if (structured) {
            const uint8_t source = GetSourceVectorRegister(node, 1);
            const uint8_t offsetSource = GetSourceVectorRegister(node, 2);
            // The steps below scale the index and mask the offset in place, so they work on
            // writable copies and leave the source values intact for other users.
            const uint8_t ir = WritableCopy(node, 1, source);
            const uint8_t orr = WritableCopy(node, 2, offsetSource);
            COperand* I = Xmm(ir);
            COperand* O = Xmm(orr);
            const uint32_t stride = declarations->GetResourceReturnInfo(OPERAND_TYPE_UNORDERED_ACCESS_VIEW,
                                                                        OperandKeyIndex(key));
            e.PXOR(F, F);
            e.PCMPGTD(F, I);  // index < 0
            e.MOVDQA(T, I);
            // The range test needs the unscaled index, since row 0 holds the largest structure
            // index; the multiplication comes after it for that reason.
            e.PCMPGTD(T, bound);  // index above row 0
            e.POR(F, T);
            e.PXOR(T, T);
            e.PCMPGTD(T, O);  // offset < 0
            e.POR(F, T);
            e.MOVDQA(T, O);
            // With a stride of 16 the limit is 12: offset 12 passes as the last dword, and 16 is
            // refused.
            e.PCMPGTD(T, c(stride - 4));  // beyond the last dword of the structure
            e.POR(F, T);
            // Lane 0 of index x stride + offset: PMULUDQ gives the low dword of lane 0's product at
            // every level (PMULLD needs SSE4.1).
            if constexpr (Level == 1)
                e.PMULUDQ(I, c(stride));
            else
                e.PMULLD(I, c(stride));
            // The address is summed before the next step reduces the offset to its two low bits.
            // Index 2, stride 16 and offset 8 give 40.
            e.PADDD(I, O);
            e.PAND(O, c(3));
            e.POR(F, O);  // misaligned offset
            e.MOVD(P, F);
            e.TEST(P, P);
            e.JNZ(e.MakeJumpTarget(skipped));
            e.MOVD(P, I);
            resultVector = ir;
        } else {
            const uint8_t source = GetSourceVectorRegister(node, 1);
            COperand* A = Xmm(source);
            e.PXOR(F, F);
            e.PCMPGTD(F, A);  // address < 0
            e.MOVDQA(T, A);
            // Row 0 is enough here, since an atomic operation touches a single dword, the one at
            // the address itself.
            e.PCMPGTD(T, bound);
            e.POR(F, T);
            e.MOVDQA(T, A);
            e.PAND(T, c(3));
            e.POR(F, T);  // misaligned
            e.MOVD(P, F);
            e.TEST(P, P);
            e.JNZ(e.MakeJumpTarget(skipped));
            e.MOVD(P, A);
            resultVector = fail;
        }
        // MOVD into the 32-bit register cleared its upper half, so the 64-bit addition of the data
        // pointer takes the address as an unsigned offset.
        e.ADD(Gpr64(ptr), SlotOperand(31, index, 0, 0, 64));
        EmitAtomicInstruction(operation, e.MakeBaseMemory(ptr, 0, 32), Gpr32(value), Gpr32(second),
                              hasResult ? Gpr32(Gpr::kRax) : nullptr, true);
        BindLabel(skipped);
        if (!hasResult) resultVector = kNoRegister;
    } else {
        // Shared memory.
        const uint32_t slot = OperandKeyIndex(key);
        const uint32_t stride = declarations->GetTGSMElementStride(slot);
        const int32_t base = declarations->GetTGSMOffset(slot);
        uint8_t addr;
        if (structured) {
            const uint8_t source = GetSourceVectorRegister(node, 1);
            const uint8_t offsetSource = GetSourceVectorRegister(node, 2);
            addr = WritableCopy(node, 1, source);
            if constexpr (Level == 1)
                e.PMULUDQ(Xmm(addr), c(stride));
            else
                e.PMULLD(Xmm(addr), c(stride));
            e.PADDD(Xmm(addr), Xmm(offsetSource));
        } else {
            addr = WritableCopy(node, 1, GetSourceVectorRegister(node, 1));
        }
        e.PADDD(Xmm(addr), c(static_cast<uint32_t>(base)));
        // Masking comes last, over the complete sum. Index 3, stride 8, offset 4 and base 16 give
        // 44, which the mask leaves alone; a sum past the end wraps to the start instead of
        // leaving the block.
        e.PAND(Xmm(addr), c(kSharedMemoryDwordWindow));
        const uint8_t a = TakeTemporary(generalFile);
        e.MOVD(Gpr32(a), Xmm(addr));
        const uint8_t value = GetSourceGeneralRegister(node, 10);
        const uint8_t second = compare ? GetSourceGeneralRegister(node, 11) : kNoRegister;
        const uint8_t result = hasResult ? TakeTemporary(generalFile) : kNoRegister;
        COperand* memory = e.MakeMemory(0, a, contextLayout->GetBaseRegister(28), contextLayout->GetOffset(28, 0, 0), 32);
        EmitAtomicInstruction(operation, memory, Gpr32(value), second != kNoRegister ? Gpr32(second) : nullptr,
                              result != kNoRegister ? Gpr32(result) : nullptr, false);
        if (hasResult) {
            // The address register is free once the address has moved to a general register, so it
            // carries the result.
            e.MOVD(Xmm(addr), Gpr32(result));
            vectorFile.BindRegister(addr, node, 5, 0);
        }
        BindLabel(end);
        return 1;
    }
    if (hasResult && resultVector != kNoRegister) {
        e.MOVD(Xmm(resultVector), Gpr32(Gpr::kRax));
        vectorFile.BindRegister(resultVector, node, 5, 0);
    }
    BindLabel(end);
    return 1;
}

// "imm_atomic_alloc" gives the counter before its increment, "imm_atomic_consume" the counter
// after its decrement; a counter that is not bound gives 0 and changes nothing.
template <int Level>
int32_t CodeGenerator<Level>::EmitAtomicCounter(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    RefuseComputedViewSlot(node, 6);
    const int32_t index = static_cast<int32_t>(node->operands[6].value.lanes[0]);
    const int32_t operation = static_cast<int32_t>(node->operands[12].value.lanes[0]);
    ClaimGeneral(Gpr::kRax);
    const uint8_t ptr = TakeTemporary(generalFile);
    const uint8_t scratch = TakeTemporary(generalFile);
    const uint8_t dst = TakeTemporary(vectorFile);
    const uint32_t done = NewLabel(), retry = NewLabel();
    COperand* eax = Gpr32(Gpr::kRax);
    COperand* counter = e.MakeBaseMemory(ptr, 0, 32);
    // Zero is the answer for a counter that is not bound: the null test below jumps straight to
    // the final move.
    e.XOR(eax, eax);
    e.MOV(Gpr64(ptr), SlotOperand(32, index, 0, 0, 64));
    e.TEST(Gpr64(ptr), Gpr64(ptr));
    e.JZ(e.MakeJumpTarget(done));
    e.MOV(eax, counter);
    BindLabel(retry);
    e.MOV(Gpr32(scratch), eax);
    if (operation == kDecrement)
        e.DEC(Gpr32(scratch));
    else
        e.INC(Gpr32(scratch));
    e.LockNext();
    e.CMPXCHG(counter, Gpr32(scratch));
    e.JNZ(e.MakeJumpTarget(retry));
    // EAX holds the count before the update. Starting at 5, an alloc stores 6 and returns 5, while
    // a consume stores 4 and needs this step to return 4.
    if (operation == kDecrement) e.DEC(eax);
    BindLabel(done);
    e.MOVD(Xmm(dst), eax);
    vectorFile.BindRegister(dst, node, 5, 0);
    return 1;
}

// The bodies live in this source file, so each level has to be instantiated here for other files
// to link against it.
#define KF_INSTANTIATE(L)                                                                                     \
    template void CodeGenerator<L>::EmitAtomicInstruction(int32_t, COperand*, COperand*, COperand*, COperand*, \
                                                          bool);                                             \
    template int32_t CodeGenerator<L>::EmitAtomic(ExpressionQuad*);                                          \
    template int32_t CodeGenerator<L>::EmitAtomicCounter(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
