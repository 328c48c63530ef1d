// Texture access through the routines of a bound resource: "ld" and "ld2dms", the filtered
// samples of the image back end, the sample and gather families (through the sampler-routine
// provider's routine or the descriptor's), sample-site records, "bufinfo" and "samplepos".
//
// Arguments travel through the exchange block of slot 15 (block 1 coordinates, blocks 2 and 3
// further operands, block 0 the result), see CodeGeneratorCalls.cpp. A call through a
// descriptor tests the descriptor and the routine slot first: an unbound resource or an empty
// slot calls nothing, and block 0 then reads 0. The filtered samples that four-lane main code
// makes of one image at more than one place or in a loop call instead a routine looked up once
// on entry (SampleNothing4 for an empty descriptor or slot, which reads the same). rsp is
// lowered by at least 32 bytes around every call (the routine's home area lies above its return
// address), and stack arguments are stored after rsp is lowered, never below it.
#include <algorithm>
#include <string>

#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/codegen/SamplerRoutineProvider.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/CDAGContainer.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"
#include "framework/kernforge/jit/runtime/SamplerRoutines.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

// rcx, rdx, r8, r9: the argument registers, kept out of scratch allocations.
constexpr uint8_t kArgumentRegisters[16] = {0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
// Argument i, counted from 1, travels in kArguments[i - 1]; EmitSampleRoutineCall relies on this
// order.
constexpr uint8_t kArguments[4] = {Gpr::kRcx, Gpr::kRdx, Gpr::kR8, Gpr::kR9};
// The range test comes first, so a number of 16 or more does not read past the table.
bool IsArgumentRegister(uint8_t r) { return r < 16 && kArgumentRegisters[r] != 0; }

// What a routine of the calling convention may change: rax, rcx, rdx, r8-r11, xmm0-xmm5; the
// filtered-sample routines may change every vector register.
constexpr uint8_t kVolatileGeneral[16] = {1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
constexpr uint8_t kVolatileVector[16] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kAllVector[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// These two describe what a call destroys, for ReleaseClobbered. They carry no address, since the
// routine is found at run time.
constexpr RuntimeCallInfo kStandardCall(nullptr, kVolatileGeneral, kVolatileVector);
constexpr RuntimeCallInfo kFilteredSampleCall(nullptr, kVolatileGeneral, kAllVector);

// With this bit of the compile flags set, a kind 26 node whose level of detail is the constant 0
// can use a recorded site or the zero-level routine.
constexpr uint32_t kFlagSampleRecords = 0x200000;
// Bytes from one record to the next in the table behind slot 19. Generated code steps by this
// number, so it has to agree with the layout of SamplerParameterRecord.
constexpr int32_t kSamplerRecordSize = 352;
constexpr uint32_t kLastMipIndex = 14;

// Keeps rsp on a 16-byte boundary across a call: 40 becomes 48, 32 stays 32.
int32_t RoundUp16(int32_t bytes) { return (bytes + 15) & ~15; }

// These kinds carry one more value per lane in operand 3, which EmitSample stores to block 2 and
// EmitSampleRoutineCall passes as an argument of its own.
bool IsExtraKind(int32_t kind) { return kind == 26 || kind == 27 || kind == 28 || kind == 138 || kind == 140; }

// Routine kind codes the provider is asked with.
int32_t ProviderKindCode(int32_t kind) {
    // EmitSample asks the provider for kind 26 alone, so the code it sends is 3.
    switch (kind) {
        case 24: return 5;
        case 25: return 1;
        case 26: return 3;
        case 27: return 6;
        case 28: return 2;
        case 137: return 7;
        case 138: return 8;
        case 139: return 9;
        case 140: return 10;
        default: return 0;
    }
}

}  // namespace

// ---- helpers of the routine-call protocol ----

template <int Level>
uint8_t CodeGenerator<Level>::TakeScratchGeneral() {
    // Leaving out the argument registers lets a scratch value outlive the loading of the arguments
    // that follows.
    return generalFile.AllocateRegister(nullptr, 0, kNoRegister, 0, kArgumentRegisters, kNoRegister, kNoRegister);
}

// Asks for one particular register, with no exclusions, because the registers claimed this way are
// the very ones TakeScratchGeneral refuses.
template <int Level>
void CodeGenerator<Level>::ClaimGeneral(uint8_t reg) {
    generalFile.AllocateRegister(nullptr, 0, reg, 0, kNoExclusions, kNoRegister, kNoRegister);
}

// Returns a register with index * element stride, the byte offset of the entry in the slot, or
// kNoRegister when the index is a literal. IndexedSlotOperand accepts both answers, so callers
// pass the result on unchecked. With a stride of 32, index 3 gives 96.
template <int Level>
uint8_t CodeGenerator<Level>::ScaledIndex(ExpressionQuad* node, int32_t entry, int32_t slot) {
    if (node->operands[entry].node == nullptr) return kNoRegister;
    const uint8_t x = GetSourceGeneralRegister(node, entry);
    COperand* stride = encoder->MakeImmediate32(contextLayout->GetElementStride(slot));
    uint8_t y;
    // An index that sits in an argument register is multiplied into another one; loading the
    // arguments would otherwise overwrite it while the slot still has to be addressed.
    if (IsArgumentRegister(x)) {
        y = TakeScratchGeneral();
        encoder->IMUL(Gpr64(y), Gpr64(x), stride);
    } else {
        y = generalFile.AcquireRegister(x, nullptr, 0, false, kArgumentRegisters, false);
        // AcquireRegister may answer with a register other than x; x is then no longer needed
        // here.
        if (y != x) generalFile.UnlockRegister(x);
        encoder->IMUL(Gpr64(y), Gpr64(y), stride);
    }
    // The lock keeps the offset in place through the allocations that follow, until the caller has
    // addressed the slot and unlocks it.
    generalFile.LockRegister(y);
    return y;
}

template <int Level>
COperand* CodeGenerator<Level>::IndexedSlotOperand(ExpressionQuad* node, int32_t entry, int32_t slot, uint8_t scaled,
                                                   int32_t extra, uint32_t bits) {
    // For a literal index the address is known now. Otherwise the first argument of MakeMemory is
    // 0, a scale of one, because ScaledIndex has already multiplied by the stride. Here extra is a
    // byte offset within the entry: callers use 0 for the descriptor pointer, 8 and 12 for two
    // 32-bit words behind it.
    if (scaled == kNoRegister) {
        const int32_t index =
            static_cast<int32_t>(LiteralWord(node->operands[entry].value, GetSourceComponent(node, entry)));
        return SlotOperand(slot, index, 0, extra, bits);
    }
    return encoder->MakeMemory(0, scaled, contextLayout->GetBaseRegister(slot), contextLayout->GetBaseOffset(slot) + extra,
                               bits);
}

// Callers step extra by 16 bytes to cover a block with 128-bit moves, whatever the width of the
// values.
template <int Level>
COperand* CodeGenerator<Level>::ExchangeOperand(int32_t block, int32_t row, int32_t extra, uint32_t bits) {
    return SlotOperand(15, block, row, extra, bits);
}

// Calls the routine stored at offset in the descriptor, or at offset + 8 * index when an index
// register is given. The caller has already loaded the argument registers and released what the
// call may change. stackBytes must be a multiple of 16 and at least 32. routineRegister may be the
// descriptor's own register, since the load of the routine is the last use of the descriptor.
template <int Level>
void CodeGenerator<Level>::EmitCheckedRoutineCall(uint8_t descriptor, int32_t offset, uint8_t index, int32_t stackBytes,
                                                  bool zeroResult, const std::function<void()>& stackArguments,
                                                  uint8_t routineRegister) {
    IEncoder& e = *encoder;
    // Everything the two paths allocate is taken before they part, so the register files
    // describe both alike afterwards.
    const uint8_t zero = zeroResult ? TakeTemporary(vectorFile) : kNoRegister;
    const uint8_t r = routineRegister != kNoRegister ? routineRegister : TakeScratchGeneral();
    const uint32_t skip = NewLabel(), done = NewLabel();
    e.TEST(Gpr64(descriptor), Gpr64(descriptor));
    e.JZ(e.MakeJumpTarget(skip));
    COperand* slot = index == kNoRegister ? e.MakeBaseMemory(descriptor, offset, 64)
                                          : e.MakeMemory(3, index, descriptor, offset, 64);
    // The descriptor was tested before this load, so a null one is never read through. With an
    // index, scale 3 means times 8, the size of a routine pointer.
    e.MOV(Gpr64(r), slot);
    e.TEST(Gpr64(r), Gpr64(r));
    e.JZ(e.MakeJumpTarget(skip));
    e.SUB(Gpr64(Gpr::kRsp), e.MakeImmediate(stackBytes));
    // Runs now and emits its stores between lowering rsp and the call. It must not change r or the
    // argument registers, which are already loaded.
    if (stackArguments) stackArguments();
    EmitCallHook();
    e.CALL_NEAR(Gpr64(r));
    EmitCallHook();
    e.ADD(Gpr64(Gpr::kRsp), e.MakeImmediate(stackBytes));
    // The path that called jumps over the zeroing, because block 0 then holds the routine's
    // result. Without zeroResult both paths meet at skip and block 0 is left alone.
    if (zeroResult) {
        e.JMP(e.MakeJumpTarget(done));
        BindLabel(skip);
        // 16 bytes at a time from the 128-bit register, whatever the width of the values.
        COperand* z = e.GetRegisterXmm(zero);
        e.XORPS(z, z);
        // A lane has four 32-bit components, 16 bytes, so one store per lane covers the block:
        // four lanes clear 64 bytes.
        for (uint32_t i = 0; i < GetLaneCount(); ++i)
            e.MOVUPS(ExchangeOperand(0, 0, 16 * static_cast<int32_t>(i), 128), z);
        BindLabel(done);
    } else {
        BindLabel(skip);
    }
    // A register passed in stays with the caller, who may have reserved it for more than one path.
    if (routineRegister == kNoRegister) generalFile.UnlockRegister(r);
}

// ---- ld, ld2dms ----

// The width-1 mip index: min(14, w) of the lane's coordinates, 14 below the entry's limit L and
// 14 for anything outside 0-14, so the index always names one of the 15 routines.
template <int Level>
uint8_t CodeGenerator<Level>::EmitMipIndex(ExpressionQuad* node, uint8_t scaled) {
    IEncoder& e = *encoder;
    const uint8_t m = TakeScratchGeneral();
    COperand* M = Gpr32(m);
    // Three steps on one register. First the signed minimum of 14 and w; then 14 if that is less
    // than L; last an unsigned compare that turns a negative index into 14. With w = 3, L = 0
    // leaves 3 and L = 5 gives 14. With w = -1 and L = -4 the second step keeps -1, and the
    // unsigned compare replaces it.
    e.MOV(M, e.MakeImmediate32(kLastMipIndex));
    e.CMP(M, GetContextSlot15Operand(1, 12, 32));
    e.CMOVNLE(M, GetContextSlot15Operand(1, 12, 32));
    e.CMP(M, IndexedSlotOperand(node, 1, 8, scaled, 12, 32));
    // CMOV takes no immediate, so the 14 is read from a constant in memory.
    e.CMOVL(M, e.MakeSplatConstant(kLastMipIndex, 32));
    e.CMP(M, e.MakeImmediate32(kLastMipIndex));
    e.CMOVNBE(M, e.MakeSplatConstant(kLastMipIndex, 32));
    return m;
}

// The routine receives rcx = resource, rdx = coordinates (block 1), r8 = result (block 0) and,
// outside sampler shaders, r9 = the texel offsets. At one lane rcx is the descriptor itself. At
// wider counts rcx is the address of the slot's entry, so the descriptor is loaded a second time
// into a scratch register for the null test and the routine lookup.
template <int Level>
int32_t CodeGenerator<Level>::EmitResourceLoad(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const uint32_t lanes = GetLaneCount();
    const bool samplerShader = declarations->IsSamplerShader();
    const uint32_t dimension = node->operands[3].value.lanes[0];
    const uint32_t offsets = node->operands[4].value.lanes[0];
    const uint8_t y = ScaledIndex(node, 1, 8);
    // Computed before the argument registers are claimed, while y is still held, since the limit L
    // is read from the same slot entry. Dimension 1 has no mip index and uses the first routine of
    // its table.
    const uint8_t mip = lanes == 1 && dimension != 1 ? EmitMipIndex(node, y) : kNoRegister;
    // Values still needed after the call have to leave the registers it may change before any
    // argument is loaded.
    generalFile.ReleaseClobbered(kStandardCall, node);
    vectorFile.ReleaseClobbered(kStandardCall, node);
    ClaimGeneral(Gpr::kRcx);
    uint8_t descriptor = Gpr::kRcx;
    if (lanes == 1) {
        e.MOV(Gpr64(Gpr::kRcx), IndexedSlotOperand(node, 1, 8, y, 0, 64));
    } else {
        e.LEA(Gpr64(Gpr::kRcx), IndexedSlotOperand(node, 1, 8, y, 0, 64));
        descriptor = TakeScratchGeneral();
        e.MOV(Gpr64(descriptor), IndexedSlotOperand(node, 1, 8, y, 0, 64));
    }
    if (y != kNoRegister) generalFile.UnlockRegister(y);
    ClaimGeneral(Gpr::kRdx);
    e.LEA(Gpr64(Gpr::kRdx), ExchangeOperand(1, 0, 0, 64));
    if (!samplerShader) {
        ClaimGeneral(Gpr::kR9);
        // The packed offsets word is repeated through 128 bits of constant memory, and the routine
        // gets its address.
        e.LEA(Gpr64(Gpr::kR9), e.MakeSplatConstant(offsets, 128));
    }
    ClaimGeneral(Gpr::kR8);
    e.LEA(Gpr64(Gpr::kR8), ExchangeOperand(0, 0, 0, 64));
    // At one lane the offset starts a table of 15 routine pointers, one per mip index: 15 * 8 =
    // 0x78, so the table at 0x3B0 ends where the one at 0x428 begins, and mip 3 is found at 0x3B0
    // + 24 = 0x3C8. The wider counts have one routine each and pass no index.
    const int32_t offset = lanes == 1   ? (samplerShader ? 0x428 : 0x3B0)
                           : lanes == 4 ? (samplerShader ? 0x4A8 : 0x4A0)
                                        : (samplerShader ? 0x4B8 : 0x4B0);
    EmitCheckedRoutineCall(descriptor, offset, mip, 32, true);
    if (mip != kNoRegister) generalFile.UnlockRegister(mip);
    return 1;
}

// Follows EmitResourceLoad, with the sample index as a further operand in block 2. Without texel
// offsets r9 points to block 2 and four arguments are enough; with offsets r9 points to them and
// block 2 becomes the fifth argument, on the stack.
template <int Level>
int32_t CodeGenerator<Level>::EmitMultisampleLoad(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const uint32_t lanes = GetLaneCount();
    // The sample index into block 2 first.
    if (lanes == 1) {
        const uint8_t s = GetSourceGeneralRegister(node, 2);
        // Stored and unlocked before the slot index and the arguments are prepared, so its
        // register is free again for them.
        e.MOV(ExchangeOperand(2, 0, 0, 32), Gpr32(s));
        generalFile.UnlockRegister(s);
    } else {
        const uint8_t s = GetSourceVectorRegister(node, 2);
        e.MOVAPS(ExchangeOperand(2, 0, 0, e.GetVectorWidth()), Vec(s));
        vectorFile.UnlockRegister(s);
    }
    const uint8_t y = ScaledIndex(node, 1, 8);
    const uint8_t mip = lanes == 1 ? EmitMipIndex(node, y) : kNoRegister;
    generalFile.ReleaseClobbered(kStandardCall, node);
    vectorFile.ReleaseClobbered(kStandardCall, node);
    ClaimGeneral(Gpr::kRcx);
    uint8_t descriptor = Gpr::kRcx;
    if (lanes == 1) {
        e.MOV(Gpr64(Gpr::kRcx), IndexedSlotOperand(node, 1, 8, y, 0, 64));
    } else {
        e.LEA(Gpr64(Gpr::kRcx), IndexedSlotOperand(node, 1, 8, y, 0, 64));
        descriptor = TakeScratchGeneral();
        e.MOV(Gpr64(descriptor), IndexedSlotOperand(node, 1, 8, y, 0, 64));
    }
    if (y != kNoRegister) generalFile.UnlockRegister(y);
    ClaimGeneral(Gpr::kRdx);
    e.LEA(Gpr64(Gpr::kRdx), ExchangeOperand(1, 0, 0, 64));
    const uint32_t offsets = node->operands[4].value.lanes[0];
    // An offsets word of 0 selects the routines without an offsets argument.
    const bool withOffsets = offsets != 0;
    ClaimGeneral(Gpr::kR9);
    e.LEA(Gpr64(Gpr::kR9), withOffsets ? e.MakeSplatConstant(offsets, 128) : ExchangeOperand(2, 0, 0, 64));
    ClaimGeneral(Gpr::kR8);
    e.LEA(Gpr64(Gpr::kR8), ExchangeOperand(0, 0, 0, 64));
    // Taken here rather than in the callback: the callback's code lies on one of two paths, and an
    // allocation there would leave the register file wrong for the other.
    const uint8_t fifth = withOffsets ? TakeScratchGeneral() : kNoRegister;
    // Same scheme as in EmitResourceLoad: the one-lane tables at 0x4F0 and 0x568 have 15 entries
    // of 8 bytes, and the second ends at 0x5E0, where the four-lane routines start.
    const int32_t offset = lanes == 1   ? (withOffsets ? 0x4F0 : 0x568)
                           : lanes == 4 ? (withOffsets ? 0x5E0 : 0x5E8)
                                        : (withOffsets ? 0x5F0 : 0x5F8);
    // 48 bytes are the 32 of the home area plus 8 for the fifth argument, rounded up to 16. The
    // same amount is used when there are just four arguments.
    EmitCheckedRoutineCall(descriptor, offset, mip, 48, true, [&] {
        if (!withOffsets) return;
        // The sample-index block is the fifth argument.
        e.LEA(Gpr64(fifth), ExchangeOperand(2, 0, 0, 64));
        // The fifth argument lies directly above the 32-byte home area.
        e.MOV(e.MakeBaseMemory(Gpr::kRsp, 32, 64), Gpr64(fifth));
    });
    if (mip != kNoRegister) generalFile.UnlockRegister(mip);
    return 1;
}

// ---- sample_nearest, sample_linear ----

template <int Level>
int32_t CodeGenerator<Level>::EmitFilteredSample(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    // The table has these kinds at four and eight lanes; at one lane the offset is 0 and
    // compilation stops with an exception.
    const uint32_t offset = GetSampleRoutineOffset(node->kind, false, false);
    if (offset == 0)
        throw VordaException(-1, "code generator: no filtered-sample routine at " + std::to_string(GetLaneCount()) +
                                     " lane(s)");
    // These routines may change the whole vector file, so kFilteredSampleCall is used here and not
    // kStandardCall.
    generalFile.ReleaseClobbered(kFilteredSampleCall, node);
    vectorFile.ReleaseClobbered(kFilteredSampleCall, node);
    const int32_t index = node->operands[1].node == nullptr ? static_cast<int32_t>(node->operands[1].value.lanes[0]) : 0;
    // The argument order differs from the other routines here: rcx is the coordinates, rdx the
    // descriptor and r8 the result.
    ClaimGeneral(Gpr::kR8);
    e.LEA(Gpr64(Gpr::kR8), ExchangeOperand(0, 0, 0, 64));
    ClaimGeneral(Gpr::kRcx);
    e.LEA(Gpr64(Gpr::kRcx), ExchangeOperand(1, 0, 0, 64));
    // The descriptor goes straight into its argument register, which the call then goes through.
    ClaimGeneral(Gpr::kRdx);
    e.MOV(Gpr64(Gpr::kRdx), SlotOperand(8, index, 0, 0, 64));
    // With a frame slot there is nothing to test at the call: the lookup on entry has put either
    // the routine or SampleNothing4 in it.
    if (COperand* routine = FrameRoutineCall(index, offset)) {
        // The call reads its target through rsp after this subtraction, so the displacement filled
        // in later has to count these 32 bytes.
        e.SUB(Gpr64(Gpr::kRsp), e.MakeImmediate(32));
        EmitCallHook();
        e.CALL_NEAR(routine);
        EmitCallHook();
        e.ADD(Gpr64(Gpr::kRsp), e.MakeImmediate(32));
        return 1;
    }
    EmitCheckedRoutineCall(Gpr::kRdx, static_cast<int32_t>(offset), kNoRegister, 32, true);
    return 1;
}

// ---- routines found once per call of the function ----

template <int Level>
void CodeGenerator<Level>::ScanRoutineSites(CBasicBlock* first) {
    // Set before the early return, so a function that does not qualify counts as scanned too.
    routineSitesScanned = true;
    if (GetLaneCount() != 4 || IsCompute() || contextLayout->GetBaseRegister(8) != Gpr::kRbx) return;
    std::vector<std::pair<std::pair<int32_t, uint32_t>, int32_t>> sites;  // (resource, offset), weight
    int32_t loops = 0;
    // Blocks are visited in program order, which the loop count depends on. The walk ends at the
    // first label, where the subroutines begin.
    for (CBasicBlock* b = first; b != nullptr; b = b->next) {
        if (b->firstInstruction != nullptr && b->firstInstruction->opcode == OPCODE_LABEL) break;  // subroutines
        if (b->container) {
            for (uint32_t i = 0; i < b->container->GetNodeCount(); ++i) {
                const ExpressionQuad* n = b->container->GetNode(i);
                // A resource index computed at run time cannot be looked up on entry, so just
                // literal ones are counted.
                if ((n->kind != 31 && n->kind != 32) || n->operands[1].node != nullptr) continue;
                // The routine's offset is part of the key: nearest and linear samples of one image
                // are different routines and are counted apart.
                const std::pair<int32_t, uint32_t> key{static_cast<int32_t>(n->operands[1].value.lanes[0]),
                                                       GetSampleRoutineOffset(n->kind, false, false)};
                auto it = std::find_if(sites.begin(), sites.end(), [&](const auto& s) { return s.first == key; });
                // A call in a loop runs more than once.
                const int32_t weight = loops > 0 ? 2 : 1;
                if (it == sites.end())
                    sites.push_back({key, weight});
                else
                    it->second += weight;
            }
        }
        // Done after the nodes of the block: a block that ends in LOOP still lies before the loop
        // body, and one that ends in ENDLOOP still belongs to it.
        if (b->lastInstruction != nullptr) {
            if (b->lastInstruction->opcode == OPCODE_LOOP) ++loops;
            if (b->lastInstruction->opcode == OPCODE_ENDLOOP && loops > 0) --loops;
        }
    }
    // A weight of 2 means two sites outside loops (1 + 1) or a single one inside a loop. A lone
    // site outside loops keeps the checked call, as a lookup on entry would save it nothing.
    for (const auto& s : sites)
        if (s.second >= 2) repeatedRoutines.push_back(s.first);
}

// Returns the memory operand to call through, or null when the pair was not found repeated or the
// code is not in the main function; EmitFilteredSample then makes the checked call.
template <int Level>
COperand* CodeGenerator<Level>::FrameRoutineCall(int32_t resource, uint32_t offset) {
    if (!inMainFunction) return nullptr;
    const std::pair<int32_t, uint32_t> key{resource, offset};
    if (std::find(repeatedRoutines.begin(), repeatedRoutines.end(), key) == repeatedRoutines.end()) return nullptr;
    auto it = std::find_if(frameRoutines.begin(), frameRoutines.end(),
                           [&](const FrameRoutine& r) { return r.resource == resource && r.offset == offset; });
    // The position in frameRoutines decides the stack slot (frameRoutineBase + 8 * k), so entries
    // are appended and their order must not change once calls refer to them.
    if (it == frameRoutines.end()) it = frameRoutines.insert(frameRoutines.end(), FrameRoutine{resource, offset, {}});
    // The displacement is the slot's, known once the spill area is (EmitEpilogue).
    COperand* call = encoder->MakeBaseMemory(Gpr::kRsp, 0, 64);
    // Each call site gets an operand of its own, kept here so that its displacement can be set
    // afterwards.
    it->calls.push_back(call);
    return call;
}

template <int Level>
void CodeGenerator<Level>::InsertFrameRoutineLookups() {
    namespace Id = InstructionId;
    // This code runs on entry, without branches. It overwrites rax and rdx and reads the context
    // through rcx for each routine, so rcx must still hold the context address where it is
    // inserted.
    CodeGenLabels& frame = *frameRecorder;
    IEncoder& e = *encoder;
    COperand* rax = Gpr64(Gpr::kRax);
    COperand* rdx = Gpr64(Gpr::kRdx);
    const uint64_t nothing = reinterpret_cast<uint64_t>(NothingRoutineSlot());
    for (size_t k = 0; k < frameRoutines.size(); ++k) {
        const FrameRoutine& r = frameRoutines[k];
        // rax = the descriptor, or a word holding SampleNothing4 at the slot's offset.
        frame.InsertAtPrologue(Id::MOV, rax, e.MakeBaseMemory(Gpr::kRcx, contextLayout->GetOffset(8, r.resource, 0), 64));
        // The load below adds r.offset to whichever pointer rax holds. Subtracting the offset here
        // makes it cancel: (nothing - offset) + offset is the address of the word with
        // SampleNothing4. A null descriptor thus needs no branch.
        frame.InsertAtPrologue(Id::MOV, rdx, e.MakeImmediate64(static_cast<int64_t>(nothing - r.offset)));
        frame.InsertAtPrologue(Id::TEST, rax, rax);
        frame.InsertAtPrologue(Id::CMOVZ, rax, rdx);
        // rax = the routine, or SampleNothing4 for an empty slot.
        frame.InsertAtPrologue(Id::MOV, rax, e.MakeBaseMemory(Gpr::kRax, static_cast<int32_t>(r.offset), 64));
        // CMOVZ takes no immediate, so the replacement address has to be in rdx before the test.
        frame.InsertAtPrologue(Id::MOV, rdx, e.MakeImmediate64(static_cast<int64_t>(reinterpret_cast<uint64_t>(&SampleNothing4))));
        frame.InsertAtPrologue(Id::TEST, rax, rax);
        frame.InsertAtPrologue(Id::CMOVZ, rax, rdx);
        // Slot k belongs to entry k of frameRoutines, the same position that FrameRoutineCall gave
        // the pair.
        frame.InsertAtPrologue(Id::MOV, e.MakeBaseMemory(Gpr::kRsp, frameRoutineBase + 8 * static_cast<int32_t>(k), 64), rax);
    }
}

// ---- routine offsets ----

template <int Level>
uint32_t CodeGenerator<Level>::GetSampleRoutineOffset(int32_t kind, bool recordedSite, bool zeroLevelOfDetail) {
    // The result is a byte offset into the descriptor, and 0 means that there is no routine for
    // this kind at this lane count. EmitFilteredSample and EmitSampleRoutineCall throw on 0.
    const uint32_t lanes = GetLaneCount();
    const int column = lanes == 1 ? 0 : lanes == 4 ? 1 : lanes == 8 ? 2 : -1;
    if (column < 0) return 0;
    // Columns are 1, 4 and 8 lanes. Kinds 25 and 28 exist at four lanes only; kinds 31 and 32 have
    // none at one lane.
    static constexpr uint32_t kRows[][3] = {
        {1784, 1792, 1800},  // 0: 24 sample_d
        {0, 1768, 0},        // 1: 25 sample
        {1856, 1864, 1872},  // 2: 26 sample_l, recorded site
        {1832, 1840, 1848},  // 3: 26, zero level of detail
        {1808, 1816, 1824},  // 4: 26
        {1880, 1888, 1896},  // 5: 27 sample_c_lz
        {0, 1776, 0},        // 6: 28 sample_c
        {0, 1904, 1920},     // 7: 31 sample_nearest
        {0, 1912, 1928},     // 8: 32 sample_linear
        {1648, 1656, 1664},  // 9: 136 samplepos
        {1672, 1680, 1688},  // 10: 137 gather4
        {1720, 1728, 1736},  // 11: 138 gather4_c
        {1696, 1704, 1712},  // 12: 139 gather4_po
        {1744, 1752, 1760},  // 13: 140 gather4_po_c
    };
    int row;
    switch (kind) {
        case 24: row = 0; break;
        case 25: row = 1; break;
        // A recorded site goes before the zero level, because its routine takes other arguments.
        // At four lanes kind 26 gives 1864 for a recorded site, 1840 for the zero level and 1816
        // otherwise.
        case 26: row = recordedSite ? 2 : zeroLevelOfDetail ? 3 : 4; break;
        case 27: row = 5; break;
        case 28: row = 6; break;
        case 31: row = 7; break;
        case 32: row = 8; break;
        case 136: row = 9; break;
        case 137: row = 10; break;
        case 138: row = 11; break;
        case 139: row = 12; break;
        case 140: row = 13; break;
        default: return 0;
    }
    return kRows[row][column];
}

// ---- sample and gather ----

namespace {

// The entry's value is the constant 0: a literal, or a node that loads one.
bool IsZeroConstant(const ExpressionQuad* node, int32_t entry) {
    // The test is on the bits of lane 0, so a floating-point -0.0 (0x80000000) does not count as
    // zero.
    const ExpressionQuad* p = node->operands[entry].node;
    if (p == nullptr) return node->operands[entry].value.IsValid() && node->operands[entry].value.lanes[0] == 0;
    return p->IsImmediateLoad() && p->operands[1].value.lanes[0] == 0;
}

}  // namespace

// Emits up to two ways to the same result: the routine found through the bound sampler, and the
// descriptor's routine as the way out when the sampler or its routine is null. The choice between
// them is made at run time, so registers are taken and values released before the code parts.
template <int Level>
int32_t CodeGenerator<Level>::EmitSample(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    auto* provider = static_cast<ISamplerRoutineProvider*>(samplerRoutineProvider);
    if (provider == nullptr) throw kStatusFail;
    const int32_t kind = node->kind;
    const uint32_t lanes = GetLaneCount();
    const bool extra = IsExtraKind(kind);
    const bool zeroLod = (declarations->GetCompileFlags() & kFlagSampleRecords) != 0 && kind == 26 &&
                         IsZeroConstant(node, 3);
    const LiteralValue& offsets = node->operands[4].value;
    // Just kind 26 with a literal texel offset of 0 may go to the provider's routine, whose call
    // has no place for offsets.
    const bool providerCandidate =
        kind == 26 && node->operands[4].node == nullptr && offsets.IsValid() && offsets.lanes[0] == 0;

    ClaimGeneral(Gpr::kRcx);
    // With the zero level of detail nothing is stored in block 2, and EmitSampleRoutineCall passes
    // no argument for it.
    if (extra && !zeroLod) {
        if (lanes == 1)
            EmitInstructionId(InstructionId::MOV, ExchangeOperand(2, 0, 0, 32), Gpr32(GetSourceGeneralRegister(node, 3)));
        else
            EmitInstructionId(InstructionId::MOVAPS, ExchangeOperand(2, 0, 0, e.GetVectorWidth()),
                              Vec(GetSourceVectorRegister(node, 3)));
    }
    uint8_t sampler = kNoRegister;
    if (node->operands[2].node != nullptr) {
        sampler = GetSourceGeneralRegister(node, 2);
        // The sampler index is used after the argument registers are claimed, so it may not stay
        // in one of them.
        if (IsArgumentRegister(sampler)) {
            const uint8_t copy = TakeScratchGeneral();
            e.MOV(Gpr64(copy), Gpr64(sampler));
            generalFile.UnlockRegister(sampler);
            sampler = copy;
        }
    }
    const uint8_t resource = ScaledIndex(node, 1, 8);
    generalFile.ReleaseClobbered(kStandardCall, node);
    vectorFile.ReleaseClobbered(kStandardCall, node);
    // The registers of both paths, taken before they part.
    const uint8_t m = TakeScratchGeneral();
    // EmitSampleRoutineCall emits the second path and takes these two in place of registers of its
    // own; an allocation made there would not hold on the provider path.
    reservedScratch[0] = TakeScratchGeneral();
    reservedScratch[1] = TakeScratchGeneral();
    for (uint8_t r : {Gpr::kRdx, Gpr::kR8, Gpr::kR9}) ClaimGeneral(r);
    const uint32_t generic = NewLabel(), done = NewLabel();
    if (providerCandidate) {
        // Two loads lead to the routine: the sampler pointer from slot 9, then the pointer at
        // routineOffset behind it. A null at either step goes to the generic call.
        const uint32_t routineOffset =
            provider->GetRoutineOffset(ProviderKindCode(kind), node->operands[5].value.lanes[0], lanes, zeroLod);
        COperand* samplerEntry = sampler == kNoRegister
                                     ? SlotOperand(9, static_cast<int32_t>(node->operands[2].value.lanes[0]), 0, 0, 64)
                                     : GetContextSlot9IndexedOperand(sampler);
        e.MOV(Gpr64(m), samplerEntry);
        // A sampler that is not bound has no table to look in.
        e.TEST(Gpr64(m), Gpr64(m));
        e.JZ(e.MakeJumpTarget(generic));
        e.MOV(Gpr64(m), e.MakeBaseMemory(m, static_cast<int32_t>(routineOffset), 64));
        e.TEST(Gpr64(m), Gpr64(m));
        e.JZ(e.MakeJumpTarget(generic));
        EmitProviderRoutineCall(node, m, resource);
        e.JMP(e.MakeJumpTarget(done));
    }
    // m matters on the provider path alone and is given back before the generic path is emitted.
    generalFile.UnlockRegister(m);
    BindLabel(generic);
    EmitSampleRoutineCall(node, resource, sampler);
    BindLabel(done);
    // Cleared so that a later EmitSampleRoutineCall does not take registers that are no longer
    // reserved.
    reservedScratch[0] = reservedScratch[1] = kNoRegister;
    return 1;
}

// Calls the descriptor's routine, with three arguments for a recorded site and five to seven
// otherwise. Register arguments are loaded at once; those on the stack are queued in stackStores
// and written after rsp is lowered.
template <int Level>
int32_t CodeGenerator<Level>::EmitSampleRoutineCall(ExpressionQuad* node, uint8_t resourceIndex, uint8_t samplerIndex) {
    IEncoder& e = *encoder;
    auto* provider = static_cast<ISamplerRoutineProvider*>(samplerRoutineProvider);
    if (provider == nullptr) throw kStatusFail;
    const int32_t kind = node->kind;
    const bool extra = IsExtraKind(kind);
    const bool records = (declarations->GetCompileFlags() & kFlagSampleRecords) != 0;
    // Must give the same answer as the test in EmitSample, which decided by it whether block 2 was
    // filled.
    const bool zeroLod = records && kind == 26 && IsZeroConstant(node, 3);
    const bool isD = kind == 24;
    const bool isGather = kind >= 137 && kind <= 140;
    const bool programmableOffsets = kind == 139 || kind == 140;
    // RecordSampleSite writes to the container, so it stands last and runs only when the shader
    // type and the compile flag allow records.
    const bool useRecord = isPixelShader == 0 && records && RecordSampleSite(node);
    const uint32_t offset = GetSampleRoutineOffset(kind, useRecord, zeroLod);
    if (offset == 0)
        throw VordaException(-1, "code generator: no routine for sample kind " + std::to_string(kind) + " at " +
                                     std::to_string(GetLaneCount()) + " lane(s)");
    const uint8_t t = reservedScratch[0] != kNoRegister ? reservedScratch[0] : TakeScratchGeneral();
    const uint8_t descriptor = reservedScratch[1] != kNoRegister ? reservedScratch[1] : TakeScratchGeneral();
    for (uint8_t r : kArguments) ClaimGeneral(r);

    int32_t count;
    if (useRecord) {
        count = 3;
        e.MOV(Gpr64(t), SlotOperand(19, 0, 0, 0, 64));
        // The record's address is the table's base plus its index times 352: the third site, with
        // sampleSiteCount still 2, adds 704. The first site needs no add.
        if (sampleSiteCount != 0) e.ADD(Gpr64(t), e.MakeImmediate32(static_cast<int32_t>(sampleSiteCount) * kSamplerRecordSize));
        e.MOV(Gpr64(Gpr::kR8), Gpr64(t));
        // Raised after the address is formed, since RecordSampleSite filled the record at the old
        // count.
        ++sampleSiteCount;
        codeContainer->SetSamplerRecordCount(sampleSiteCount);
        e.LEA(Gpr64(Gpr::kRdx), ExchangeOperand(1, 0, 0, 64));
        e.LEA(Gpr64(Gpr::kRcx), ExchangeOperand(0, 0, 0, 64));
    } else {
        // The five common arguments are result, coordinates, offsets, sampler and resource.
        // sample_d adds two, gathers add the component, and the extra kinds add block 2, so
        // gather4_c comes to 6 + 1 = 7.
        count = (isD ? 7 : isGather ? 6 : 5) + (extra && !zeroLod ? 1 : 0);
    }
    // Seven arguments need 32 + 3 * 8 = 56 bytes, rounded to 64; five need 40, rounded to 48;
    // three need just the home area.
    const int32_t stackBytes = RoundUp16(32 + 8 * (count > 4 ? count - 4 : 0));
    // Argument i (1-based): a register for i <= 4, else the stack slot above the home area,
    // stored once rsp is lowered.
    std::vector<std::function<void()>> stackStores;
    const auto address = [&](int32_t i, COperand* operand) {
        if (i <= 4) {
            e.LEA(Gpr64(kArguments[i - 1]), operand);
        } else {
            // The deferred stores use t as their scratch register and may not touch descriptor,
            // which holds the routine by the time they run.
            stackStores.push_back([&e, this, t, i, operand] {
                e.LEA(Gpr64(t), operand);
                e.MOV(e.MakeBaseMemory(Gpr::kRsp, 32 + 8 * (i - 5), 64), Gpr64(t));
            });
        }
    };
    if (!useRecord) {
        int32_t i = count;
        // Numbered from the last argument down, because optional ones sit before the sampler and
        // resource. For sample_l with a level of detail: 6 resource, 5 sampler, 4 block 2, 3
        // offsets, 2 coordinates, 1 result. A stack argument is addressed with resourceIndex only
        // after rsp is lowered, so that register has to keep its value until then.
        address(i--, IndexedSlotOperand(node, 1, 8, resourceIndex, 0, 64));
        // The sampler pointer plus the provider's data offset.
        COperand* samplerEntry = samplerIndex == kNoRegister
                                     ? SlotOperand(9, static_cast<int32_t>(node->operands[2].value.lanes[0]), 0, 0, 64)
                                     : GetContextSlot9IndexedOperand(samplerIndex);
        COperand* dataOffset = e.MakeImmediate32(static_cast<int32_t>(provider->GetSamplerDataOffset()));
        // With five arguments the sampler is the fourth and fits in r9; with more it goes to the
        // stack.
        if (i <= 4) {
            e.MOV(Gpr64(kArguments[i - 1]), samplerEntry);
            e.ADD(Gpr64(kArguments[i - 1]), dataOffset);
        } else {
            const int32_t at = 32 + 8 * (i - 5);
            stackStores.push_back([&e, this, t, at, samplerEntry, dataOffset] {
                e.MOV(Gpr64(t), samplerEntry);
                e.ADD(Gpr64(t), dataOffset);
                e.MOV(e.MakeBaseMemory(Gpr::kRsp, at, 64), Gpr64(t));
            });
        }
        --i;
        if (isGather) {
            // For gather4 the component is argument 4, in r9. For gather4_c block 2 takes that
            // place and the component moves to argument 5, on the stack.
            const int32_t component = static_cast<int32_t>(node->operands[6].value.lanes[0]);
            if (i <= 4) {
                e.MOV(Gpr64(kArguments[i - 1]), e.MakeImmediate64(component));
            } else {
                const int32_t at = 32 + 8 * (i - 5);
                stackStores.push_back([&e, at, component] {
                    e.MOV(e.MakeBaseMemory(Gpr::kRsp, at, 64), e.MakeImmediate32(component));
                });
            }
            --i;
        }
        if (extra && !zeroLod) address(i--, ExchangeOperand(2, 0, 0, 64));
        // sample_d has no extra value; its blocks go in reverse, block 3 as argument 4 and block 2
        // as argument 5.
        if (isD) {
            address(5, ExchangeOperand(2, 0, 0, 64));
            address(4, ExchangeOperand(3, 0, 0, 64));
        }
        // Kinds 139 and 140 take their offsets at run time from block 3; the others point to a
        // constant that repeats the literal word.
        address(3, programmableOffsets ? ExchangeOperand(3, 0, 0, 64)
                                       : e.MakeSplatConstant(node->operands[4].value.lanes[0], 128));
        address(2, ExchangeOperand(1, 0, 0, 64));
        address(1, ExchangeOperand(0, 0, 0, 64));
    }
    // The descriptor's register is also handed over as the routine's, so it holds the descriptor
    // for the test and then the address that is called.
    e.MOV(Gpr64(descriptor), IndexedSlotOperand(node, 1, 8, resourceIndex, 0, 64));
    EmitCheckedRoutineCall(
        descriptor, static_cast<int32_t>(offset), kNoRegister, stackBytes, true,
        [&] {
            for (const auto& store : stackStores) store();
        },
        descriptor);
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitProviderRoutineCall(ExpressionQuad* node, uint8_t routine, uint8_t resourceIndex) {
    IEncoder& e = *encoder;
    // This 32-bit word, 8 bytes into the resource's slot entry, is passed to the routine in each
    // lane of block 3.
    COperand* word = IndexedSlotOperand(node, 1, 8, resourceIndex, 8, 32);
    if (GetLaneCount() == 1) {
        // rcx serves as scratch first and receives its argument only further down.
        e.MOV(Gpr32(Gpr::kRcx), word);
        e.MOV(ExchangeOperand(3, 0, 0, 32), Gpr32(Gpr::kRcx));
    } else {
        // The word in the four lanes of a 128-bit register, stored once per four lanes.
        const uint8_t v = TakeTemporary(vectorFile);
        COperand* x = e.GetRegisterXmm(v);
        e.MOVD(x, word);
        e.PSHUFD(x, x, e.MakeImmediate8(0));
        // Eight lanes take two stores of 16 bytes, four lanes take one.
        for (uint32_t half = 0; half < GetLaneCount() / 4; ++half)
            e.MOVUPS(ExchangeOperand(3, 0, 16 * static_cast<int32_t>(half), 128), x);
        vectorFile.UnlockRegister(v);
    }
    e.MOV(Gpr64(Gpr::kRcx), SlotOperand(13, 0, 0, 0, 64));
    if (!declarations->UsesOnlyFirstResource()) {
        // PUSH and POP copy the descriptor pointer from memory to memory without a further
        // register. The pair leaves rsp as it was, and it must follow the load of rcx, through
        // which the POP writes.
        e.PUSH(IndexedSlotOperand(node, 1, 8, resourceIndex, 0, 64));
        e.POP(e.MakeBaseMemory(Gpr::kRcx, contextLayout->GetSecondaryOffset(8, 0, 0), 64));
    }
    // EmitSample has already tested the routine for null, so the call is made without a check.
    e.SUB(Gpr64(Gpr::kRsp), e.MakeImmediate(32));
    EmitCallHook();
    e.CALL_NEAR(Gpr64(routine));
    EmitCallHook();
    e.ADD(Gpr64(Gpr::kRsp), e.MakeImmediate(32));
    return 1;
}

// ---- sample-site records ----

template <int Level>
bool CodeGenerator<Level>::RecordSampleSite(ExpressionQuad* node) {
    // A record is made only for a literal resource, a literal sampler and a level of detail that
    // comes from a node loading 0. A literal 0 held in the operand itself, which IsZeroConstant
    // accepts, is refused here, so such a site uses the zero-level routine.
    const ExpressionQuad* lod = node->operands[3].node;
    if (node->kind != 26 || lod == nullptr || !lod->IsImmediateLoad() || lod->operands[1].value.lanes[0] != 0 ||
        node->operands[1].node != nullptr || !node->operands[1].value.IsValid() || node->operands[2].node != nullptr ||
        !node->operands[2].value.IsValid())
        return false;
    if (sampleSiteCount >= CCodeContainer::kSamplerRecordCapacity) return false;
    SamplerParameterRecord* record = codeContainer->GetSamplerRecord(sampleSiteCount);
    if (record == nullptr) return false;
    // Layout of a record: word 0 the resource, word 1 the sampler, words 2-17 four descriptors of
    // four words each, word 18 the texel offsets.
    record->Words[0] = node->operands[1].value.lanes[0];
    record->Words[1] = node->operands[2].value.lanes[0];
    record->Words[18] = node->operands[4].value.lanes[0];
    bool any = false;
    for (int32_t k = 0; k < 4; ++k) {
        ExpressionQuad* p = node->operands[7 + k].node;
        uint32_t* descriptor = &record->Words[2 + 4 * k];
        // The loop goes on after a success, so that each of the four descriptors gets its kind; a
        // missing coordinate is marked 3. If no coordinate can be described the result is false,
        // the count stays as it is, and the next site writes over this record.
        if (p != nullptr ? DescribeSampleSiteParameter(p, descriptor) : (descriptor[0] = 3, false)) any = true;
    }
    return any;
}

template <int Level>
bool CodeGenerator<Level>::DescribeSampleSiteParameter(ExpressionQuad* producer, uint32_t* descriptor) {
    // The producer is a store, and its operand 1 is the value stored.
    ExpressionQuad* v = producer->operands[1].node;
    // Kind 0: the value is known now and is kept in word 1, taken from lane 0.
    if (v != nullptr && v->IsImmediateLoad()) {
        descriptor[0] = 0;
        descriptor[1] = v->operands[1].value.lanes[0];
        return true;
    }
    uint32_t buffer = 0, reg = 0;
    if (v != nullptr && IsIndexedLoadKind(v->kind) && GetConstantBufferRegister(v, buffer, reg)) {
        descriptor[0] = 1;
        // Just the low byte of word 2 is replaced; its other bits stay.
        descriptor[2] = (descriptor[2] & ~0xFFu) | (buffer & 0xFFu);
        // The element offset counts the lanes, so it is divided by their number before the
        // register's 16 bytes each are added. At four lanes an element offset of 32 in register 2
        // gives 32 / 4 + 16 * 2 = 40.
        descriptor[3] = static_cast<uint32_t>(GetElementOffset(v)) / GetLaneCount() + 16 * reg;
        return true;
    }
    descriptor[0] = 3;
    return false;
}

// ---- bufinfo, samplepos ----

// The element count of a buffer in every lane; a null descriptor reads it from the zero buffer.
template <int Level>
int32_t CodeGenerator<Level>::EmitBufferInfo(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const uint32_t type = OperandKeyType(node->operands[1].value.lanes[0]);
    // Unordered access views are looked up in slot 29, other buffers in slot 8.
    const int32_t slot = type == OPERAND_TYPE_UNORDERED_ACCESS_VIEW ? 29 : 8;
    const uint8_t scaled = ScaledIndex(node, 2, slot);
    const uint8_t r = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
    const uint8_t p = TakeScratchGeneral();
    e.MOV(Gpr64(p), IndexedSlotOperand(node, 2, slot, scaled, 0, 64));
    (e.TEST)(Gpr64(p), Gpr64(p));
    // LEA leaves the flags alone, so the CMOVZ below still acts on the test of the descriptor. For
    // a null descriptor the sum 0 + 912 is replaced by the zero buffer's address before anything
    // is read through it.
    e.LEA(Gpr64(p), e.MakeBaseMemory(p, 912, 64));
    e.CMOVZ(Gpr64(p), GetContextSlot16Operand(64));
    e.MOVD(e.GetRegisterXmm(r), e.MakeBaseMemory(p, 0, 32));  // the 128-bit register at any width
    // MOVD fills lane 0 only; a vector layout needs the count in its other lanes too.
    if (IsVectorLayout()) EmitShuffle(r, 0);
    generalFile.UnlockRegister(p);
    if (scaled != kNoRegister) generalFile.UnlockRegister(scaled);
    return 1;
}

// Kind 136: the descriptor's sample-position routine with (block 0, block 1).
template <int Level>
int32_t CodeGenerator<Level>::EmitSamplePosition(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const uint32_t offset = GetSampleRoutineOffset(136, false, false);
    // The sample index goes to block 1, which the routine gets as its second argument.
    if (GetLaneCount() == 1) {
        const uint8_t s = GetSourceGeneralRegister(node, 1);
        e.MOV(ExchangeOperand(1, 0, 0, 32), Gpr32(s));
        generalFile.UnlockRegister(s);
    } else {
        const uint8_t s = GetSourceVectorRegister(node, 1);
        e.MOVAPS(ExchangeOperand(1, 0, 0, e.GetVectorWidth()), Vec(s));
        vectorFile.UnlockRegister(s);
    }
    const uint8_t scaled = ScaledIndex(node, 2, 8);
    generalFile.ReleaseClobbered(kStandardCall, node);
    vectorFile.ReleaseClobbered(kStandardCall, node);
    // q holds the descriptor first and then the routine, so EmitCheckedRoutineCall takes no
    // register and this method unlocks q itself.
    const uint8_t q = TakeScratchGeneral();
    for (uint8_t r : {Gpr::kRcx, Gpr::kRdx}) ClaimGeneral(r);
    PassCallArgument(2, 2, ExchangeOperand(1, 0, 0, 64), InstructionId::LEA);
    PassCallArgument(1, 2, ExchangeOperand(0, 0, 0, 64), InstructionId::LEA);
    e.MOV(Gpr64(q), IndexedSlotOperand(node, 2, 8, scaled, 0, 64));
    if (scaled != kNoRegister) generalFile.UnlockRegister(scaled);
    // 32 bytes, the routine's home area (not 16: the area above its return address is its own).
    EmitCheckedRoutineCall(q, static_cast<int32_t>(offset), kNoRegister, 32, true, {}, q);
    generalFile.UnlockRegister(q);
    return 1;
}

// The template bodies are in this .cpp, so a method that other translation units call needs a line
// here for each level.
#define KF_INSTANTIATE(L)                                                                                        \
    template uint8_t CodeGenerator<L>::TakeScratchGeneral();                                                    \
    template void CodeGenerator<L>::ClaimGeneral(uint8_t);                                                      \
    template uint8_t CodeGenerator<L>::ScaledIndex(ExpressionQuad*, int32_t, int32_t);                          \
    template COperand* CodeGenerator<L>::IndexedSlotOperand(ExpressionQuad*, int32_t, int32_t, uint8_t, int32_t, \
                                                            uint32_t);                                          \
    template COperand* CodeGenerator<L>::ExchangeOperand(int32_t, int32_t, int32_t, uint32_t);                  \
    template void CodeGenerator<L>::EmitCheckedRoutineCall(uint8_t, int32_t, uint8_t, int32_t, bool,            \
                                                           const std::function<void()>&, uint8_t);              \
    template uint8_t CodeGenerator<L>::EmitMipIndex(ExpressionQuad*, uint8_t);                                  \
    template int32_t CodeGenerator<L>::EmitResourceLoad(ExpressionQuad*);                                       \
    template int32_t CodeGenerator<L>::EmitMultisampleLoad(ExpressionQuad*);                                    \
    template int32_t CodeGenerator<L>::EmitFilteredSample(ExpressionQuad*);                                     \
    template uint32_t CodeGenerator<L>::GetSampleRoutineOffset(int32_t, bool, bool);                            \
    template void CodeGenerator<L>::ScanRoutineSites(CBasicBlock*);                                             \
    template COperand* CodeGenerator<L>::FrameRoutineCall(int32_t, uint32_t);                                   \
    template void CodeGenerator<L>::InsertFrameRoutineLookups();                                                \
    template int32_t CodeGenerator<L>::EmitSample(ExpressionQuad*);                                             \
    template int32_t CodeGenerator<L>::EmitSampleRoutineCall(ExpressionQuad*, uint8_t, uint8_t);                \
    template int32_t CodeGenerator<L>::EmitProviderRoutineCall(ExpressionQuad*, uint8_t, uint8_t);              \
    template bool CodeGenerator<L>::RecordSampleSite(ExpressionQuad*);                                          \
    template bool CodeGenerator<L>::DescribeSampleSiteParameter(ExpressionQuad*, uint32_t*);                    \
    template int32_t CodeGenerator<L>::EmitBufferInfo(ExpressionQuad*);                                         \
    template int32_t CodeGenerator<L>::EmitSamplePosition(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
