// Raw and structured buffer access on resources (t#), views (u#) and thread-group shared memory
// (g#), and typed-view loads and stores.
//
// Levels 1 and 2 call the buffer routines (jit/runtime/BufferRoutines.h), which test every lane
// and component: an access out of range reads 0 and writes nothing. Level 3 open-codes the
// accesses of one and four lanes with the same tests against the bound rows of the context
// (row c: the largest address at which component c may be reached; for a structured buffer row
// 0 is the largest structure index) and falls back to the routines where it cannot (a computed
// register index, an offset that may leave the structure, a context without the data and bound
// slots). Shared memory is not tested: its addresses are masked into its 32 KB.
//
// Exchange block (slot 15): block 0 load results, 1 store values, 2 byte addresses or offsets,
// 3 structure indices.
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/codegen/Log2OfPowerOfTwo.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/runtime/BufferRoutines.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

// Volatile registers of the Windows x64 convention by number: RAX, RCX, RDX, R8 to R11, and XMM0
// to XMM5 in the next table. Values held in them are released before each call emitted below.
constexpr uint8_t kVolatileGeneral[16] = {1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
constexpr uint8_t kVolatileVector[16] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr RuntimeCallInfo kStandardCall(nullptr, kVolatileGeneral, kVolatileVector);
// The first four integer arguments of the Windows x64 convention, in order; later ones go on the
// stack.
constexpr uint8_t kArguments[4] = {Gpr::kRcx, Gpr::kRdx, Gpr::kR8, Gpr::kR9};

// Wraps an address into 32 KB but keeps its two low bits. The users below therefore round the
// offset down to a dword before adding it.
constexpr int32_t kSharedMemoryWindow = 0x7FFF;

// Rounds up to a multiple of 16, the stack alignment that the calling convention asks for: 40
// becomes 48, and 32 stays 32.
int32_t RoundUp16(int32_t bytes) { return (bytes + 15) & ~15; }

// The buffer routine of a kind at a lane count.
const void* BufferRoutine(bool load, bool structured, bool masked, uint32_t lanes) {
    // Turns each routine, whatever its signature, into the plain address that the call emitter
    // takes.
    const auto r = [](auto* f) { return reinterpret_cast<const void*>(f); };
    switch (lanes) {
        case 1:
            if (load) return structured ? r(&LoadStructuredBuffer1) : r(&LoadRawBuffer1);
            return structured ? r(&StoreStructuredBuffer1) : r(&StoreRawBuffer1);
        case 4:
            if (load) return structured ? r(&LoadStructuredBuffer4) : r(&LoadRawBuffer4);
            if (masked) return structured ? r(&StoreStructuredBufferMasked4) : r(&StoreRawBufferMasked4);
            return structured ? r(&StoreStructuredBuffer4) : r(&StoreRawBuffer4);
        case 8:
            if (load) return structured ? r(&LoadStructuredBuffer8) : r(&LoadRawBuffer8);
            if (masked) return structured ? r(&StoreStructuredBufferMasked8) : r(&StoreRawBufferMasked8);
            return structured ? r(&StoreStructuredBuffer8) : r(&StoreRawBuffer8);
        // Other lane counts have no routine; EmitBufferRoutineCall turns the null into an
        // exception at compile time.
        default: return nullptr;
    }
}

bool IsLoadKind(int32_t kind) { return kind == 141 || kind == 143 || kind == 145; }

}  // namespace

// A view (u#) is addressed by the literal slot of its operand; one whose slot is computed at run
// time is refused when compiling rather than read at whatever its literal word holds.
void RefuseComputedViewSlot(const ExpressionQuad* node, int32_t entry) {
    // A node in the entry means that the slot number is produced by running code, so the literal
    // word beside it is not the slot.
    if (node->operands[entry].node != nullptr)
        throw VordaException(-5, "code generator: a view (u#) at a computed slot is not supported");
}

// ---- through the buffer routines ----

template <int Level>
int32_t CodeGenerator<Level>::EmitBufferRoutineCall(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const int32_t kind = node->kind;
    const bool load = IsLoadKind(kind);
    const bool structured = kind == 143 || kind == 144;
    const uint32_t key = node->operands[7].value.lanes[0];
    const uint32_t type = OperandKeyType(key);
    const uint32_t mask = node->operands[8].value.lanes[0] & 0xF;
    const uint32_t lanes = GetLaneCount();
    // Only a store in a divergent block needs the lane mask: a lane that did not take the branch
    // must not change memory. A load merely fills the exchange block, so it may run for such a
    // lane too.
    const bool masked = !load && lanes != 1 && currentBlock != nullptr && currentBlock->divergent != 0;
    const void* routine = BufferRoutine(load, structured, masked, lanes);
    if (routine == nullptr) throw VordaException(-1, "code generator: no buffer routine at this lane count");
    if (type == OPERAND_TYPE_UNORDERED_ACCESS_VIEW) RefuseComputedViewSlot(node, 6);

    // The descriptor's address (t#, u#); g# builds a record of its own below.
    uint8_t scaled = kNoRegister;
    COperand* source = nullptr;
    if (type != OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY) {
        const int32_t slot = type == OPERAND_TYPE_UNORDERED_ACCESS_VIEW ? 29 : 8;
        // Unlike a view, a resource may have a slot computed at run time; the scaled register then
        // carries that part of the descriptor's location.
        scaled = ScaledIndex(node, 6, slot);
        source = IndexedSlotOperand(node, 6, slot, scaled, 0, 64);
    }
    // Addresses and indices into blocks 2 and 3.
    if (lanes == 1) {
        // One-lane code passes single dwords through general registers; wider code stores a whole
        // vector with one entry for each lane.
        const uint8_t a = GetSourceGeneralRegister(node, 5);
        e.MOV(ExchangeOperand(2, 0, 0, 32), Gpr32(a));
        generalFile.UnlockRegister(a);
        if (structured) {
            const uint8_t i = GetSourceGeneralRegister(node, 1);
            e.MOV(ExchangeOperand(3, 0, 0, 32), Gpr32(i));
            generalFile.UnlockRegister(i);
        }
    } else {
        const uint32_t width = e.GetVectorWidth();
        const uint8_t a = GetSourceVectorRegister(node, 5);
        // MOVAPS faults on a misaligned address, so the exchange block has to be aligned to the
        // vector width.
        e.MOVAPS(ExchangeOperand(2, 0, 0, width), Vec(a));
        vectorFile.UnlockRegister(a);
        if (structured) {
            const uint8_t i = GetSourceVectorRegister(node, 1);
            e.MOVAPS(ExchangeOperand(3, 0, 0, width), Vec(i));
            vectorFile.UnlockRegister(i);
        }
    }
    // Done once the address and index are in the exchange block, where the call cannot destroy
    // them. The scratch registers are taken afterwards.
    generalFile.ReleaseClobbered(kStandardCall, node);
    vectorFile.ReleaseClobbered(kStandardCall, node);
    const uint8_t rec = TakeScratchGeneral();
    const uint8_t t = TakeScratchGeneral();
    if (source != nullptr) {
        e.MOV(Gpr64(rec), source);
    } else {
        // The buffer fields of the slot-45 record over the g#: count, stride, address. Each
        // 64-bit store leaves the earlier field in place.
        const uint32_t slot = OperandKeyIndex(key);
        e.MOV(GetContextSlot45Operand(1), e.MakeImmediate32(static_cast<int32_t>(declarations->GetTGSMElementCount(slot))));
        if (structured)
            e.MOV(GetContextSlot45Operand(2), e.MakeImmediate32(static_cast<int32_t>(declarations->GetTGSMElementStride(slot))));
        e.LEA(Gpr64(rec), GetSharedMemoryOperand(slot));
        // The register does two jobs in turn: it first carries the address of the shared data into
        // the record, then is reloaded with the address of the record itself. Swapping these steps
        // would store the wrong pointer.
        e.MOV(GetContextSlot45Operand(3), Gpr64(rec));
        e.LEA(Gpr64(rec), GetContextSlot45Operand(0));
    }
    if (scaled != kNoRegister) generalFile.UnlockRegister(scaled);

    // Arguments: values block, address block, [index block], component mask, [lane mask], record.
    std::vector<COperand*> addresses;
    // The order of this list is the order of the parameters, and the record follows as the last
    // one. A raw load passes four arguments; a masked structured store passes six.
    addresses.push_back(ExchangeOperand(load ? 0 : 1, 0, 0, 64));
    addresses.push_back(ExchangeOperand(2, 0, 0, 64));
    if (structured) addresses.push_back(ExchangeOperand(3, 0, 0, 64));
    // The component mask is passed by address, as a vector with the same word in each element.
    addresses.push_back(e.MakeSplatConstant(mask, 128));
    if (masked) addresses.push_back(GetContextSlot20Operand(0, 64));
    const int32_t count = static_cast<int32_t>(addresses.size()) + 1;
    // The convention wants at least 32 bytes of home space even when all arguments fit in
    // registers. Four arguments take 32 bytes; five need 40 and six need 48, and both reserve 48.
    const int32_t stackBytes = RoundUp16(8 * (count > 4 ? count : 4));
    for (uint8_t r : kArguments) ClaimGeneral(r);
    for (int32_t i = 0; i < count && i < 4; ++i) {
        if (i == count - 1)
            PassCallArgument(i + 1, count, Gpr64(rec), InstructionId::MOV);
        else
            PassCallArgument(i + 1, count, addresses[static_cast<size_t>(i)], InstructionId::LEA);
    }
    e.SUB(Gpr64(Gpr::kRsp), e.MakeImmediate(stackBytes));
    for (int32_t i = 4; i < count; ++i) {
        // The fifth argument sits just above the home space at RSP + 32 and the sixth at RSP + 40.
        // RSP has to be lowered first, as these offsets count from its new value.
        COperand* slot = e.MakeBaseMemory(Gpr::kRsp, 32 + 8 * (i - 4), 64);
        if (i == count - 1) {
            e.MOV(slot, Gpr64(rec));
        } else {
            e.LEA(Gpr64(t), addresses[static_cast<size_t>(i)]);
            e.MOV(slot, Gpr64(t));
        }
    }
    EmitCallHook();
    e.CALL_NEAR(e.MakeRoutineAddress(routine));
    EmitCallHook();
    e.ADD(Gpr64(Gpr::kRsp), e.MakeImmediate(stackBytes));
    generalFile.UnlockRegister(rec);
    generalFile.UnlockRegister(t);
    return 1;
}

// ---- open-coded at level 3 ----

namespace {

// Data and bound slots of a t# or u#.
int32_t DataSlot(uint32_t type) { return type == OPERAND_TYPE_RESOURCE ? 34 : 31; }
// Both slot helpers treat whatever is not a resource as a view, so callers must have sent shared
// memory elsewhere before using them.
int32_t BoundSlot(uint32_t type) { return type == OPERAND_TYPE_RESOURCE ? 33 : 30; }

}  // namespace

// Open-codes a raw load or store for up to four lanes at level 3 and tests each component by
// itself, so an access that straddles the end still moves the components that fit. Values pass
// through the exchange block: loads fill block 0, stores read block 1.
template <int Level>
int32_t CodeGenerator<Level>::EmitRawAccess(ExpressionQuad* node) {
    if constexpr (Level < 3) {
        return EmitBufferRoutineCall(node);
    } else {
        IEncoder& e = *encoder;
        const uint32_t type = OperandKeyType(node->operands[7].value.lanes[0]);
        if (type == OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY) return EmitSharedMemoryAccess(node);
        const uint32_t lanes = GetLaneCount();
        const int32_t dataSlot = DataSlot(type), boundSlot = BoundSlot(type);
        // The direct path needs a literal slot, and base registers for both the data pointers and
        // the bounds; without them the routine does the same work.
        if (node->operands[6].node != nullptr || lanes > 4 || contextLayout->GetBaseRegister(dataSlot) == kNoRegister ||
            contextLayout->GetBaseRegister(boundSlot) == kNoRegister)
            return EmitBufferRoutineCall(node);
        const int32_t index = static_cast<int32_t>(node->operands[6].value.lanes[0]);
        const bool load = node->kind == 141;
        const uint32_t mask = node->operands[8].value.lanes[0] & 0xF;
        const bool masked = !load && lanes != 1 && currentBlock != nullptr && currentBlock->divergent != 0;
        const uint8_t addr = GetSourceVectorRegister(node, 5);
        const uint8_t zero = TakeTemporary(vectorFile);
        const uint8_t check = TakeTemporary(vectorFile);
        const uint8_t t = TakeTemporary(generalFile);
        const uint8_t w = TakeTemporary(generalFile);
        const uint8_t ptr = TakeTemporary(generalFile);
        COperand* A = Xmm(addr);
        COperand* Z = Xmm(zero);
        COperand* C = Xmm(check);
        e.VPXOR(Z, Z, Z);
        if (load) {
            // In one-lane code the four components share one 16-byte row; in wider code each
            // component has a row of its own. Clearing them first gives 0 to lanes and components
            // that the tests below skip.
            if (lanes == 1) {
                e.VMOVUPS(ExchangeOperand(0, 0, 0, 128), Z);
            } else {
                for (int32_t c = 0; c < 4; ++c)
                    if (mask & (1u << c)) e.VMOVUPS(ExchangeOperand(0, c, 0, 128), Z);
            }
        }
        e.MOV(Gpr64(ptr), SlotOperand(dataSlot, index, 0, 0, 64));
        e.VPAND(C, A, GetSplatConstantOperand(3, 128));   // misaligned lanes
        // Overwrites the zero vector, so it has to follow the clearing of the exchange rows above.
        e.VPCMPGTD(Z, Z, A);                               // lanes with a negative address
        // One word for each lane now tells whether to skip it: address 6 leaves 2 from the
        // alignment test, a negative address gives all ones, and an aligned address of 0 or more
        // gives 0.
        e.VPOR(C, C, Z);
        for (uint32_t i = 0; i < lanes; ++i) {
            const uint32_t laneDone = NewLabel();
            if (masked) {
                e.CMP(GetContextSlot20Operand(4 * static_cast<int32_t>(i), 32), e.MakeImmediate8(0));
                e.JZ(e.MakeJumpTarget(laneDone));
            }
            e.VEXTRACTPS(Gpr32(t), C, e.MakeImmediate8(static_cast<int32_t>(i)));
            e.TEST(Gpr32(t), Gpr32(t));
            e.JNZ(e.MakeJumpTarget(laneDone));
            // Writing a 32-bit register clears its upper half, so the address can serve directly
            // as a 64-bit index beside the data pointer.
            e.VEXTRACTPS(Gpr32(w), A, e.MakeImmediate8(static_cast<int32_t>(i)));
            for (int32_t c = 0; c < 4; ++c) {
                if (!(mask & (1u << c))) continue;
                const uint32_t componentDone = NewLabel();
                // Row c falls by 4 with each component. For 20 bytes of data the rows would hold
                // 16, 12, 8 and 4, so address 8 reaches components 0, 1 and 2, and component 3 is
                // skipped.
                e.CMP(Gpr32(w), SlotOperand(boundSlot, index, c, 0, 32));
                e.JNLE(e.MakeJumpTarget(componentDone));
                COperand* element = e.MakeMemory(0, w, ptr, 4 * c, 32);
                COperand* exchange = ExchangeOperand(load ? 0 : 1, c, 4 * static_cast<int32_t>(i), 32);
                if (load) {
                    e.MOV(Gpr32(t), element);
                    e.MOV(exchange, Gpr32(t));
                } else {
                    e.MOV(Gpr32(t), exchange);
                    e.MOV(element, Gpr32(t));
                }
                BindLabel(componentDone);
            }
            BindLabel(laneDone);
        }
        return 1;
    }
}

// Open-codes a structured access when its offset is a literal that keeps the selected components
// inside the structure. The offset is then settled at compile time, and the emitted code has to
// test the index alone. Other shapes go to EmitBufferRoutineCall.
template <int Level>
int32_t CodeGenerator<Level>::EmitStructuredAccess(ExpressionQuad* node) {
    if constexpr (Level < 3) {
        return EmitBufferRoutineCall(node);
    } else {
        IEncoder& e = *encoder;
        const uint32_t key = node->operands[7].value.lanes[0];
        const uint32_t type = OperandKeyType(key);
        if (type == OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY) return EmitSharedMemoryAccess(node);
        const uint32_t lanes = GetLaneCount();
        const int32_t dataSlot = DataSlot(type), boundSlot = BoundSlot(type);
        if (node->operands[6].node != nullptr || lanes > 4 || contextLayout->GetBaseRegister(dataSlot) == kNoRegister ||
            contextLayout->GetBaseRegister(boundSlot) == kNoRegister)
            return EmitBufferRoutineCall(node);
        const int32_t index = static_cast<int32_t>(node->operands[6].value.lanes[0]);
        const bool load = node->kind == 143;
        const uint32_t mask = node->operands[8].value.lanes[0] & 0xF;
        // The highest selected component decides how far the access reaches: mask 5 selects
        // components 0 and 2, so top is 2.
        const int32_t top = mask >= 8 ? 3 : mask >= 4 ? 2 : mask >= 2 ? 1 : 0;
        const uint32_t stride = declarations->GetResourceReturnInfo(static_cast<int32_t>(type), OperandKeyIndex(key));
        // Open-coded only when the components stay inside the structure.
        if (node->operands[5].node != nullptr || !IsLiteralEntry(node, 5)) return EmitBufferRoutineCall(node);
        const uint32_t off = LiteralWord(node->operands[5].value, GetSourceComponent(node, 5));
        // With stride 16 and offset 8, a top of 1 ends at dword 12 and stays inside; a top of 2
        // reaches 16 and goes to the routine. The sum is made in 64 bits so that a huge literal
        // offset cannot wrap round and pass.
        if (off % 4 != 0 || static_cast<uint64_t>(off) + 4u * static_cast<uint32_t>(top) >= stride)
            return EmitBufferRoutineCall(node);
        const bool masked = !load && lanes != 1 && currentBlock != nullptr && currentBlock->divergent != 0;

        const uint8_t indexRegister = GetSourceVectorRegister(node, 1);
        const uint8_t fail = TakeTemporary(vectorFile);
        const uint8_t tmp = TakeTemporary(vectorFile);
        const uint8_t zero = TakeTemporary(vectorFile);
        const uint8_t t = TakeTemporary(generalFile);
        const uint8_t p = TakeTemporary(generalFile);
        const uint8_t ptr = TakeTemporary(generalFile);
        COperand* I = Xmm(indexRegister);
        COperand* F = Xmm(fail);
        COperand* T = Xmm(tmp);
        COperand* Z = Xmm(zero);
        e.VPXOR(Z, Z, Z);
        e.VPCMPGTD(F, Z, I);                                      // index < 0
        // Compares four lanes at once, so row 0 must hold the same limit in each of its four
        // elements.
        e.VPCMPGTD(T, I, SlotOperand(boundSlot, index, 0, 0, 128));  // index above row 0
        e.VPOR(F, F, T);
        uint32_t scaleCode = 0;
        const uint8_t shift = Log2OfPowerOfTwo(stride);
        // An x86 address can scale its index by 4 or 8, so these strides need no arithmetic. Other
        // strides put the byte offset into T and leave the addressing unscaled.
        if (stride == 4 || stride == 8) {
            scaleCode = stride == 4 ? 2 : 3;
        } else {
            if (shift != 255)
                e.VPSLLD(T, I, e.MakeImmediate8(shift));
            else
                e.VPMULLD(T, I, GetSplatConstantOperand(stride, 128));
            I = T;
        }
        e.MOV(Gpr64(ptr), SlotOperand(dataSlot, index, 0, 0, 64));
        if (load) {
            if (lanes == 1) {
                // The rows are cleared ahead of the index test, so a refused lane reads 0 without
                // a path of its own.
                e.VMOVUPS(ExchangeOperand(0, 0, 0, 128), Z);
            } else {
                for (int32_t c = 0; c < 4; ++c)
                    if (mask & (1u << c)) e.VMOVUPS(ExchangeOperand(0, c, 0, 128), Z);
            }
        }
        const auto element = [&](int32_t c, uint32_t bits) {
            return e.MakeMemory(scaleCode, p, ptr, static_cast<int32_t>(off) + 4 * c, bits);
        };
        const ExpressionQuad* indexProducer = node->operands[1].node;
        // When the index is the same in all lanes, one read can serve them all. Stores are
        // excluded because each lane brings its own value.
        const bool uniform = load && IsVectorLayout() && (indexProducer == nullptr || indexProducer->varying == 0);
        if (uniform) {
            // One read for every lane, replicated.
            const uint32_t done = NewLabel();
            e.VMOVD(Gpr32(t), F);
            e.TEST(Gpr32(t), Gpr32(t));
            e.JNZ(e.MakeJumpTarget(done));
            // The offset must reach a general register before the shuffles below, because T, which
            // they overwrite, may be holding it.
            e.VMOVD(Gpr32(p), I);
            // The width read stops at component top, which the literal test has shown to lie
            // inside the structure. Three components are read as 8 bytes and then 4, because a
            // 16-byte load would go one dword past them. F has done its work as the test result
            // and now holds the data.
            switch (top) {
                case 3: e.VMOVUPS(F, element(0, 128)); break;
                case 2:
                    e.VMOVLPS(F, F, element(0, 64));
                    // The immediate 0x20 puts the dword into element 2 and leaves the two already
                    // loaded in place.
                    e.VINSERTPS(F, F, element(2, 32), e.MakeImmediate8(0x20));
                    break;
                case 1: e.VMOVLPS(F, F, element(0, 64)); break;
                default: e.VMOVD(F, element(0, 32)); break;
            }
            if (lanes == 1) {
                e.VMOVUPS(ExchangeOperand(0, 0, 0, 128), F);
            } else {
                for (int32_t c = 0; c < 4; ++c) {
                    if (!(mask & (1u << c))) continue;
                    // The factor 0x55 repeats a two-bit element number four times: component 2
                    // gives 0xAA, which copies element 2 to all four lanes.
                    e.VSHUFPS(T, F, F, e.MakeImmediate8(0x55 * c));
                    e.VMOVUPS(ExchangeOperand(0, c, 0, 128), T);
                }
            }
            BindLabel(done);
            return 1;
        }
        for (uint32_t i = 0; i < lanes; ++i) {
            const uint32_t laneDone = NewLabel();
            if (masked) {
                e.CMP(GetContextSlot20Operand(4 * static_cast<int32_t>(i), 32), e.MakeImmediate8(0));
                e.JZ(e.MakeJumpTarget(laneDone));
            }
            e.VEXTRACTPS(Gpr32(t), F, e.MakeImmediate8(static_cast<int32_t>(i)));
            e.TEST(Gpr32(t), Gpr32(t));
            e.JNZ(e.MakeJumpTarget(laneDone));
            e.VEXTRACTPS(Gpr32(p), I, e.MakeImmediate8(static_cast<int32_t>(i)));
            for (int32_t c = 0; c < 4; ++c) {
                if (!(mask & (1u << c))) continue;
                COperand* exchange = ExchangeOperand(load ? 0 : 1, c, 4 * static_cast<int32_t>(i), 32);
                if (load) {
                    // No bounds test for the component is needed here: the lane's index has
                    // passed, and the literal offset keeps the components inside the structure.
                    e.MOV(Gpr32(t), element(c, 32));
                    e.MOV(exchange, Gpr32(t));
                } else {
                    e.MOV(Gpr32(t), exchange);
                    e.MOV(element(c, 32), Gpr32(t));
                }
            }
            BindLabel(laneDone);
        }
        return 1;
    }
}

// Open-codes shared-memory access for up to four lanes at level 3. It emits no range branch: the
// lane addresses are computed together and masked into the window. Nothing is cleared beforehand
// either, since the selected components are always loaded.
template <int Level>
int32_t CodeGenerator<Level>::EmitSharedMemoryAccess(ExpressionQuad* node) {
    if constexpr (Level < 3) {
        return EmitBufferRoutineCall(node);
    } else {
        IEncoder& e = *encoder;
        const int32_t kind = node->kind;
        const bool structured = kind == 143 || kind == 144;
        const bool load = kind == 141 || kind == 143;
        const uint32_t lanes = GetLaneCount();
        if (lanes > 4) return EmitBufferRoutineCall(node);
        const bool literalIndex = node->operands[1].node == nullptr && IsLiteralEntry(node, 1);
        const bool literalOffset = node->operands[5].node == nullptr && IsLiteralEntry(node, 5);
        // With both numbers known the address is a constant, so this load needs no address
        // arithmetic at run time.
        if (structured && load && literalIndex && literalOffset) return EmitSharedMemoryConstantLoad(node);
        const uint32_t slot = OperandKeyIndex(node->operands[7].value.lanes[0]);
        const uint32_t stride = declarations->GetTGSMElementStride(slot);
        const int32_t base = declarations->GetTGSMOffset(slot);
        const uint32_t mask = node->operands[8].value.lanes[0] & 0xF;
        const bool masked = !load && lanes != 1 && currentBlock != nullptr && currentBlock->divergent != 0;
        const uint8_t addr = TakeTemporary(vectorFile);
        const uint8_t tmp = TakeTemporary(vectorFile);
        const uint8_t a = TakeTemporary(generalFile);
        const uint8_t v = TakeTemporary(generalFile);
        COperand* A = Xmm(addr);
        COperand* T = Xmm(tmp);
        const auto c = [&](uint32_t value) { return GetSplatConstantOperand(value, 128); };
        if (structured) {
            COperand* index = Xmm(GetSourceVectorRegister(node, 1));
            const uint8_t shift = Log2OfPowerOfTwo(stride);
            // A shift replaces the slower multiplication when the stride is a power of two; 255
            // marks a stride that is not.
            if (shift != 255)
                e.VPSLLD(A, index, e.MakeImmediate8(shift));
            else
                e.VPMULLD(A, index, c(stride));
            if (literalOffset) {
                const uint32_t off = LiteralWord(node->operands[5].value, GetSourceComponent(node, 5));
                // Offset and base fold into one constant. Index 2, stride 12, offset 5 and base 64
                // give 24 + 4 + 64 = 92, with the offset rounded down to a dword.
                e.VPADDD(A, A, c((off & ~3u) + static_cast<uint32_t>(base)));
            } else {
                e.VPAND(T, Xmm(GetSourceVectorRegister(node, 5)), c(~3u));
                e.VPADDD(A, A, T);
                e.VPADDD(A, A, c(static_cast<uint32_t>(base)));
            }
        } else {
            e.VPAND(A, Xmm(GetSourceVectorRegister(node, 5)), c(~3u));
            e.VPADDD(A, A, c(static_cast<uint32_t>(base)));
        }
        // Applied to the finished sum, so an index or offset that is too large wraps: 32800
        // becomes 32.
        e.VPAND(A, A, c(kSharedMemoryWindow));
        const uint8_t sharedBase = contextLayout->GetBaseRegister(28);
        const int32_t sharedOffset = contextLayout->GetOffset(28, 0, 0);
        const ExpressionQuad* indexProducer = node->operands[1].node;
        const ExpressionQuad* offsetProducer = node->operands[5].node;
        // Both the index and the offset have to be equal across lanes, because either one can make
        // the addresses differ.
        const bool uniform = structured && load && (indexProducer == nullptr || indexProducer->varying == 0) &&
                             (offsetProducer == nullptr || offsetProducer->varying == 0);
        if (uniform) {
            e.VMOVD(Gpr32(a), A);
            // The register that held the lane addresses now takes the data; lane 0's address was
            // saved in a general register just before.
            e.VMOVUPS(A, e.MakeMemory(0, a, sharedBase, sharedOffset, 128));
            if (lanes == 1) {
                e.VMOVUPS(ExchangeOperand(0, 0, 0, 128), A);
            } else {
                for (int32_t k = 0; k < 4; ++k) {
                    if (!(mask & (1u << k))) continue;
                    e.VSHUFPS(T, A, A, e.MakeImmediate8(0x55 * k));
                    e.VMOVUPS(ExchangeOperand(0, k, 0, 128), T);
                }
            }
            return 1;
        }
        for (uint32_t i = 0; i < lanes; ++i) {
            const uint32_t laneDone = NewLabel();
            if (masked) {
                // Checked before anything is moved, so a lane that is switched off leaves shared
                // memory as it was.
                e.CMP(GetContextSlot20Operand(4 * static_cast<int32_t>(i), 32), e.MakeImmediate8(0));
                e.JZ(e.MakeJumpTarget(laneDone));
            }
            e.VEXTRACTPS(Gpr32(a), A, e.MakeImmediate8(static_cast<int32_t>(i)));
            for (int32_t k = 0; k < 4; ++k) {
                if (!(mask & (1u << k))) continue;
                // The shared block lies at a fixed offset from a base register, so the masked
                // address is the only part that changes from lane to lane.
                COperand* element = e.MakeMemory(0, a, sharedBase, sharedOffset + 4 * k, 32);
                COperand* exchange = ExchangeOperand(load ? 0 : 1, k, 4 * static_cast<int32_t>(i), 32);
                if (load) {
                    e.MOV(Gpr32(v), element);
                    e.MOV(exchange, Gpr32(v));
                } else {
                    e.MOV(Gpr32(v), exchange);
                    e.MOV(element, Gpr32(v));
                }
            }
            BindLabel(laneDone);
        }
        return 1;
    }
}

// Loads from shared memory at a literal index and offset. EmitSharedMemoryAccess calls it after
// finding both entries literal, and LiteralWord relies on that.
template <int Level>
int32_t CodeGenerator<Level>::EmitSharedMemoryConstantLoad(ExpressionQuad* node) {
    if constexpr (Level < 3) {
        // The one call to this method stands in level 3 code; this branch lets the lower levels be
        // instantiated as well.
        return 1;
    } else {
        IEncoder& e = *encoder;
        const uint32_t slot = OperandKeyIndex(node->operands[7].value.lanes[0]);
        const uint32_t index = LiteralWord(node->operands[1].value, GetSourceComponent(node, 1));
        const uint32_t off = LiteralWord(node->operands[5].value, GetSourceComponent(node, 5));
        // The same sum and mask as in the run-time path, done while compiling. Unsigned arithmetic
        // wraps at 32 bits, and the mask then keeps the low 15 bits, so a large literal index
        // gives the address that the emitted code would have computed.
        const uint32_t address = (declarations->GetTGSMElementStride(slot) * index + (off & ~3u) +
                                  static_cast<uint32_t>(declarations->GetTGSMOffset(slot))) &
                                 kSharedMemoryWindow;
        const uint32_t mask = node->operands[8].value.lanes[0] & 0xF;
        const uint32_t lanes = GetLaneCount();
        const uint8_t x = TakeTemporary(vectorFile);
        e.VMOVUPS(Xmm(x), SlotOperand(28, 0, 0, static_cast<int32_t>(address), 128));
        if (lanes == 1) {
            e.VMOVUPS(ExchangeOperand(0, 0, 0, 128), Xmm(x));
            return 1;
        }
        COperand* Y = Xmm(x);
        if (lanes == 8) {
            // VSHUFPS works inside each 128-bit half, so the four dwords have to be present in
            // both halves before one component can be spread over eight lanes.
            e.VINSERTF128(Vec(x), Vec(x), Xmm(x), e.MakeImmediate8(1));
            Y = Vec(x);
        }
        const uint8_t s = TakeTemporary(vectorFile);
        COperand* S = lanes == 8 ? Vec(s) : Xmm(s);
        for (int32_t k = 0; k < 4; ++k) {
            if (!(mask & (1u << k))) continue;
            e.VSHUFPS(S, Y, Y, e.MakeImmediate8(0x55 * k));
            // Only selected components are written; the rows of the others keep what they held.
            e.VMOVUPS(ExchangeOperand(0, k, 0, lanes == 8 ? 256 : 128), S);
        }
        return 1;
    }
}

// ---- typed views ----

// The descriptor's typed-access routine with (descriptor, coordinates block, values block
// [, lane mask]). A view without a descriptor or a routine reads 0 and stores nothing.
template <int Level>
int32_t CodeGenerator<Level>::EmitTypedUAVAccess(ExpressionQuad* node) {
    // The emitted code passes the descriptor in RCX, the coordinates in RDX, the values third and,
    // for a masked store, the lane mask fourth. The coordinates and store values must already be
    // in the exchange block.
    IEncoder& e = *encoder;
    RefuseComputedViewSlot(node, 6);
    const bool load = node->kind == 145;
    const uint32_t lanes = GetLaneCount();
    const bool masked = !load && lanes != 1 && currentBlock != nullptr && currentBlock->divergent != 0;
    int32_t offset;
    // Picks the descriptor field that holds the routine for this lane count and direction. Stores
    // at four and eight lanes have a second, masked routine for divergent blocks; at one lane
    // masked is false, so a single store entry is enough.
    switch (lanes) {
        case 1: offset = load ? 1064 : 1216; break;
        case 4: offset = load ? 1192 : masked ? 1240 : 1224; break;
        case 8: offset = load ? 1208 : masked ? 1248 : 1232; break;
        default: return 1;
    }
    generalFile.ReleaseClobbered(kStandardCall, node);
    vectorFile.ReleaseClobbered(kStandardCall, node);
    // The argument registers are reserved before any of them is filled, so that none is handed out
    // for other use while the call is being prepared.
    for (uint8_t r : kArguments) ClaimGeneral(r);
    const int32_t index = static_cast<int32_t>(node->operands[6].value.lanes[0]);
    e.MOV(Gpr64(Gpr::kRcx), SlotOperand(29, index, 0, 0, 64));
    e.LEA(Gpr64(Gpr::kRdx), ExchangeOperand(1, 0, 0, 64));
    if (masked) PassCallArgument(4, 4, GetContextSlot20Operand(0, 64), InstructionId::LEA);
    // Block 1 holds the coordinates here, so store values come from block 2, not from block 1 as
    // in the buffer stores above. Results of a load go to block 0 in both cases.
    PassCallArgument(3, masked ? 4 : 3, ExchangeOperand(load ? 0 : 2, 0, 0, 64), InstructionId::LEA);
    EmitCheckedRoutineCall(Gpr::kRcx, offset, kNoRegister, 32, load);
    return 1;
}

// Other source files see only the declarations of these templates, so the three levels are
// instantiated here, where the bodies are.
#define KF_INSTANTIATE(L)                                                                \
    template int32_t CodeGenerator<L>::EmitBufferRoutineCall(ExpressionQuad*);          \
    template int32_t CodeGenerator<L>::EmitRawAccess(ExpressionQuad*);                  \
    template int32_t CodeGenerator<L>::EmitStructuredAccess(ExpressionQuad*);           \
    template int32_t CodeGenerator<L>::EmitSharedMemoryAccess(ExpressionQuad*);         \
    template int32_t CodeGenerator<L>::EmitSharedMemoryConstantLoad(ExpressionQuad*);   \
    template int32_t CodeGenerator<L>::EmitTypedUAVAccess(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
