/*
 * Hands out the registers of one class during code emission, and emits the moves and spill stores
 * that keep live values when registers run short. The per-register arrays say whether a register
 * is free, holds a constant, is scratch or has a node as holder, while the node keeps its own list
 * of locations; BindRegister updates both sides. AllocateRegister picks a register, evicts its
 * content through SpillRegister if needed, and locks it. AcquireRegister and LoadSplatConstant
 * build on that. Locks last until UnlockRegister, UnlockAll or Reset, so a caller that never
 * unlocks runs allocation into kStatusFail.
 */
#include "framework/kernforge/jit/codegen/CRegisterFile.h"

#include <algorithm>

#include "framework/kernforge/jit/codegen/ContextLayout.h"
#include "framework/kernforge/jit/codegen/SpillSlotTable.h"
#include "framework/kernforge/jit/codegen/UserListWatch.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::COperand;
using WGFShaderCompilerEncoder::kStatusFail;

namespace {

constexpr uint8_t kRsp = 4;
// Next-use distance of a register whose holder has no users left, which makes it the first choice
// for eviction within its group.
constexpr uint32_t kFarthest = 0x7FFFFFFFu;
const uint8_t kNoExclusions[CRegisterFile::kRegisterCount] = {};

// An address needs the full 64-bit move or store: on x64 a 32-bit MOV into a register zeroes the
// upper half.
bool Is64Bit(const ExpressionQuad* node) { return node != nullptr && node->operands[0].value.kind == LITERAL_ADDRESS; }
bool IsDouble(const ExpressionQuad* node) { return node != nullptr && IsDoublePrecisionKind(node->kind); }

// Throws for kNoRegisterNumber too, so callers that allow "no register" must test for it first.
void CheckRegister(uint8_t r) {
    if (r >= CRegisterFile::kRegisterCount) throw kStatusFail;
}

}  // namespace

CRegisterFile::CRegisterFile(int32_t cls, int32_t codeType, WGFShaderCompilerEncoder::IEncoder* enc)
    : encoder(enc), registerClass(cls), layout(codeType) {
    Reset();
    ClearUsedFlags();
}

// Availability is worked out here, so a change to contextLayout or reserved takes effect only at
// the next Reset. The used flags are left alone.
void CRegisterFile::Reset() {
    for (uint8_t r = 0; r < kRegisterCount; ++r) {
        bool available = true;
        // Spill slots are addressed from rsp and the context from its base registers, so giving
        // either to a value would break later memory accesses.
        if (registerClass == REGISTER_CLASS_GENERAL)
            available = r != kRsp && !(contextLayout != nullptr && contextLayout->IsBaseRegister(r));
        exists[r] = available && reserved[r] == 0 ? 1 : 0;
        unlocked[r] = 1;
        free[r] = 1;
        holdsConstant[r] = 0;
        scratch[r] = 0;
        holder[r] = nullptr;
        // A cached answer is matched by node pointer and user-list version; an old entry could
        // match a new node at the same address.
        nextUse_[r] = {};
        for (uint32_t& lane : constantLanes[r]) lane = 0;
    }
    if (spillSlots != nullptr) spillSlots->Reset();
}

// Returns -1 both when there is no holder and when the holder no longer lists r. The second case
// is normal: SpillRegister can drop the location and leave holder[r] in place.
int32_t CRegisterFile::HolderLocation(uint8_t r) const {
    return holder[r] != nullptr ? holder[r]->FindLocation(r, registerClass) : -1;
}

// The cast is valid only in the packed layout, so the layout test has to come first.
int32_t CRegisterFile::SelectorOf(const ExpressionQuad* node, int32_t location) const {
    if (layout != CODE_TYPE_PACKED || location < 0) return 0;
    return static_cast<const ExpressionQuadPacked*>(node)->GetLocationComponent(location);
}

bool CRegisterFile::HasOtherCopy(const ExpressionQuad* node, int32_t location) const {
    switch (layout) {
        case CODE_TYPE_PACKED: return static_cast<const ExpressionQuadPacked*>(node)->HasOtherVectorLocation(location);
        case CODE_TYPE_SCALAR: return node->HasLocation(1 - location);
        default:
            // For these kinds a second vector location does not count as a copy, so a spill may
            // not drop the value on that ground.
            if (node->kind == 7 || node->kind == 8 || IsDoublePrecisionKind(node->kind)) return false;
            return static_cast<const ExpressionQuadScalar*>(node)->HasOtherVectorLocation(location);
    }
}

// Makes node the holder of r and records r in the node's location entry; a null node releases the
// register. Emits no code, so a value still needed must have been moved or stored by the caller.
void CRegisterFile::BindRegister(uint8_t r, ExpressionQuad* node, int32_t selector, int32_t location) {
    CheckRegister(r);
    if (holdsConstant[r] || scratch[r]) {
        if (exists[r]) holdsConstant[r] = scratch[r] = 0;
        if (HolderLocation(r) != -1) holder[r]->done = 0;
    }
    // The old holder loses its location before the new one is written. If node is itself the old
    // holder, the reverse order would erase the entry just made.
    if (const int32_t at = HolderLocation(r); at != -1) holder[r]->SetLocation(kNoRegisterNumber, 0, at, 0);
    holder[r] = node;
    if (node != nullptr) node->SetLocation(r, registerClass, location, selector);
    if (exists[r]) free[r] = node == nullptr ? 1 : 0;
}

// Takes a value out of its register by the cheapest means: forget it, load it again later, or
// store it in a slot. The first two emit nothing and leave holder[r] as it is; the cleared
// location is what marks that entry as stale.
void CRegisterFile::SpillRegister(ExpressionQuad* node, int32_t location, ExpressionQuad* current) {
    const uint8_t r = node->GetLocationRegister(location);
    // A location that is not in a register of this file has nothing to take out.
    if (r >= kRegisterCount || node->GetLocationClass(location) != registerClass) return;
    const bool alwaysStore = layout == CODE_TYPE_SOA && node->AddressesConstantBuffer();
    // No store is needed when a slot or another copy already has the value, when nobody uses it,
    // or when the instruction being emitted is its only user.
    if (!alwaysStore && (node->HasSpillSlot(location) || node->users.Empty() || HasOtherCopy(node, location) ||
                         node->IsSoleUser(current))) {
        node->SetLocation(kNoRegisterNumber, 0, location, 0);
        return;
    }
    // A plain load can be repeated from its source, but only if no later memory access is ordered
    // after it, since such a store could have replaced the value.
    if (!alwaysStore && node->IsPlainLoad() && node->memorySuccessors.Empty()) {
        node->SetLocation(kNoRegisterNumber, 0, location, 0);
        node->Revive();
        return;
    }
    // Read before BindRegister, which resets the selector of the location.
    const int32_t selector = SelectorOf(node, location);
    const int32_t offset = spillSlots->Allocate(node);
    node->SetSpillSlot(offset, location);
    // Releasing first is harmless because it emits nothing: r still contains the value when the
    // store below reads it.
    BindRegister(r, nullptr, 0, 0);
    EmitSpillStore(r, node, offset, selector);
}

void CRegisterFile::ReleaseClobbered(const RuntimeCallInfo& info, ExpressionQuad* current) {
    const uint8_t* flags = registerClass == REGISTER_CLASS_GENERAL  ? info.ClobberedGPR
                           : registerClass == REGISTER_CLASS_VECTOR ? info.ClobberedXMM
                                                                    : nullptr;
    if (flags == nullptr) return;
    // The Windows x64 convention preserves only the low 128 bits of xmm6-xmm15. With wider values
    // and no routine address in the table entry, the flags are not enough and all vector registers
    // are emptied.
    const bool everyVector =
        registerClass == REGISTER_CLASS_VECTOR && upperHalvesVolatile && info.RoutineAddress == nullptr;
    for (uint8_t r = 0; r < kRegisterCount; ++r) {
        if (!flags[r] && !everyVector) continue;
        // The routine changes it for the function: a register the convention keeps (xmm6-xmm15
        // for most math and sampler routines) is then saved by the frame.
        if (exists[r]) used[r] = 1;
        // Constants and scratch contents are simply dropped; only a node's value may need a store.
        if (holdsConstant[r] || scratch[r]) {
            BindRegister(r, nullptr, 0, 0);
        } else if (const int32_t at = HolderLocation(r); at != -1) {
            SpillRegister(holder[r], at, current);
        }
    }
}

void CRegisterFile::TransferSpillSlot(int32_t offset, ExpressionQuad* node) { spillSlots->Transfer(offset, node); }

// Node ids stand for emission order, so the smallest user id is the nearest use: users 12, 30 and
// 18 give 12.
uint32_t CRegisterFile::NextUse(uint8_t r) const {
    const ExpressionQuad* h = holder[r];
    if (h == nullptr || h->users.Empty()) return kFarthest;
    NextUseAnswer& answer = nextUse_[r];
    // The user list's version changes the key, so the list is walked again only after it or the
    // holder has changed.
    if (answer.holder == h && answer.usersVersion == h->users.Version()) return answer.use;
    uint32_t next = kFarthest;
    if (watch_ != nullptr && watch_->Watching() && h->users.Count() >= kWatchedFrom)
        next = std::min(next, watch_->SmallestUserId(h));
    else
        for (uint32_t i = 0; i < h->users.Count(); ++i)
            next = std::min(next, static_cast<uint32_t>(h->users[i]->id));
    answer = {h, h->users.Version(), next};
    return next;
}

// Cheap means that eviction normally costs no store: the content is a constant, scratch, absent,
// or a load that can be repeated.
bool CRegisterFile::IsCheap(uint8_t r) const {
    return holdsConstant[r] || scratch[r] || holder[r] == nullptr || holder[r]->IsPlainLoad();
}

// Tries in turn the wanted register, a free or dead one, one with a constant or scratch content,
// the forced one, and last an eviction. The result comes back locked. A wanted register is taken
// even if locked or excluded.
uint8_t CRegisterFile::AllocateRegister(ExpressionQuad* node, int32_t selector, uint8_t wanted, int32_t location,
                                        const uint8_t* excluded, uint8_t forced, uint8_t avoided) {
    if (wanted != kNoRegisterNumber) {
        CheckRegister(wanted);
        const uint8_t r = wanted;
        if (holdsConstant[r] || scratch[r]) {
            if (exists[r]) holdsConstant[r] = scratch[r] = 0;
            if (holder[r] != nullptr) holder[r]->done = 0;
        } else if (const int32_t at = HolderLocation(r); at != -1 && !holder[r]->users.Empty()) {
            // The live value moves to another register, or is stored when there is none.
            ExpressionQuad* h = holder[r];
            // Passing r as the forced register stops the nested call from evicting a third value;
            // getting r back means there was nowhere to move to, so no move is emitted.
            const uint8_t other = AllocateRegister(h, SelectorOf(h, at), kNoRegisterNumber, at, kNoExclusions, r,
                                                   kNoRegisterNumber);
            if (other != r) {
                EmitMove(other, r, h, h);
                // The nested call locked its choice for this move only. Leaving it locked would
                // take one more register from the current instruction.
                unlocked[r] = unlocked[other] = 1;
            }
        }
        LockRegister(r);
        BindRegister(r, node, selector, location);
        return r;
    }

    uint8_t chosen = kNoRegisterNumber;
    bool direct = false;
    for (uint8_t r = 0; r < kRegisterCount && chosen == kNoRegisterNumber; ++r) {
        if (!Eligible(r, excluded)) continue;
        if (free[r] || (!holdsConstant[r] && !scratch[r] && (holder[r] == nullptr || holder[r]->users.Empty()))) {
            chosen = r;
            direct = true;
        }
    }
    for (uint8_t r = 0; r < kRegisterCount && chosen == kNoRegisterNumber; ++r) {
        if (Eligible(r, excluded) && (holdsConstant[r] || scratch[r])) {
            chosen = r;
            direct = true;
        }
    }
    if (chosen == kNoRegisterNumber && forced != kNoRegisterNumber) {
        CheckRegister(forced);
        chosen = forced;
    }
    // Evicts the value whose next use is farthest away, but any cheap register goes before a
    // costly one. With cheap uses at 25 and 40 and a costly use at 900, the register used at 40 is
    // chosen. Ties keep the lower register number.
    if (chosen == kNoRegisterNumber) {
        uint8_t cheap = kNoRegisterNumber, costly = kNoRegisterNumber;
        uint32_t cheapUse = 0, costlyUse = 0;
        for (uint8_t r = 0; r < kRegisterCount; ++r) {
            if (!Eligible(r, excluded) || r == avoided) continue;
            const uint32_t use = NextUse(r);
            if (IsCheap(r)) {
                if (cheap == kNoRegisterNumber || use > cheapUse) cheap = r, cheapUse = use;
            } else if (costly == kNoRegisterNumber || use > costlyUse) {
                costly = r, costlyUse = use;
            }
        }
        chosen = cheap != kNoRegisterNumber ? cheap : costly;
    }
    if (chosen == kNoRegisterNumber) throw kStatusFail;

    const uint8_t r = chosen;
    // Both answers are taken before the spill below, which can clear the node's location and the
    // holder.
    const bool nodeWasThere = node != nullptr && node->FindLocation(r, registerClass) != -1;
    const bool nodeWasHolder = holder[r] == node;
    if (!direct) {
        if (holdsConstant[r] || scratch[r])
            BindRegister(r, nullptr, 0, 0);
        else if (const int32_t at = HolderLocation(r); at != -1)
            SpillRegister(holder[r], at, nullptr);
    }
    LockRegister(r);
    if (!nodeWasThere || (nodeWasHolder && node->done == 0)) BindRegister(r, node, selector, location);
    return r;
}

// Gives node a register it may overwrite, starting from r, which holds one of its inputs. It
// returns r itself if the old value is no longer needed there, otherwise a newly allocated
// register with a copy. With copyIfShared set, the early paths for an empty or last-use register
// leave the binding untouched.
uint8_t CRegisterFile::AcquireRegister(uint8_t r, ExpressionQuad* node, int32_t selector, bool copyIfShared,
                                       const uint8_t* excluded, bool noCopy) {
    CheckRegister(r);
    ExpressionQuad* h = holder[r];
    if (h == nullptr) {
        if (copyIfShared) return kNoRegisterNumber;
        BindRegister(r, node, selector, 0);
        return r;
    }
    // With at most one user left, taken to be the instruction being emitted, nothing reads the old
    // value afterwards.
    if (h->users.Empty() || h->HasSingleUser()) {
        if (!copyIfShared) BindRegister(r, node, selector, 0);
        return r;
    }
    if (layout == CODE_TYPE_PACKED) {
        const int32_t at = h->FindLocation(r, registerClass);
        // The value survives elsewhere, in another register or a slot, so overwriting r loses
        // nothing.
        if ((at != -1 && HasOtherCopy(h, at)) || h->HasSpillSlot(kAnyLocation)) {
            if (h == node)
                BindRegister(r, nullptr, 0, at);
            else
                BindRegister(r, node, selector, 0);
            return r;
        }
    }
    const int32_t own = node != nullptr ? node->FindLocation(r, registerClass) : -1;
    // r is passed as the avoided register so that the eviction step does not pick the source of
    // the copy.
    const uint8_t copy = AllocateRegister(node, selector, kNoRegisterNumber, own != -1 ? own : 0,
                                          excluded != nullptr ? excluded : kNoExclusions, kNoRegisterNumber, r);
    if (copy == r || noCopy) return copy;
    if (holder[r] == node) holder[r] = nullptr;
    EmitMove(copy, r, h, node);
    return copy;
}

uint8_t CRegisterFile::LoadSplatConstant(uint32_t v) {
    const uint32_t lanes[4] = {v, v, v, v};
    const uint8_t found = FindConstant(lanes);
    // Only general registers are loaded here; for other classes the caller gets kNoRegisterNumber
    // and must load the constant itself.
    if (found != kNoRegisterNumber || registerClass != REGISTER_CLASS_GENERAL) return found;
    const uint8_t r = AllocateRegister(nullptr, 0, kNoRegisterNumber, 0, kNoExclusions, kNoRegisterNumber,
                                       kNoRegisterNumber);
    // The allocation bound no node, which leaves the register marked free; recording the constant
    // clears that mark, so it stays occupied after the lock is gone.
    SetSplatConstant(r, v);
    COperand* reg = encoder->GetRegister32(r);
    // XOR is the short way to zero but changes the processor flags, unlike MOV, so a comparison
    // result must not be kept in the flags across this call.
    if (v != 0)
        encoder->MOV(reg, encoder->MakeImmediate32(static_cast<int32_t>(v)));
    else
        encoder->XOR(reg, reg);
    return r;
}

// Compares all four lanes as bits: a splat of 5 matches {5, 5, 5, 5} but not {5, 0, 0, 0}. A hit
// is returned locked.
uint8_t CRegisterFile::FindConstant(const uint32_t* lanes) {
    for (uint8_t r = 0; r < kRegisterCount; ++r) {
        if (!exists[r] || !holdsConstant[r]) continue;
        if (std::equal(lanes, lanes + 4, constantLanes[r])) {
            LockRegister(r);
            return r;
        }
    }
    return kNoRegisterNumber;
}

// Finds an existing scratch register and locks it, never allocating one. kNoRegisterNumber asks
// for the first scratch register; any other number asks about that register only.
uint8_t CRegisterFile::ClaimScratchRegister(uint8_t r) {
    if (r == kNoRegisterNumber) {
        for (uint8_t q = 0; q < kRegisterCount; ++q) {
            if (exists[q] && scratch[q]) {
                LockRegister(q);
                return q;
            }
        }
        return kNoRegisterNumber;
    }
    CheckRegister(r);
    if (!scratch[r]) return kNoRegisterNumber;
    LockRegister(r);
    return r;
}

void CRegisterFile::SetSplatConstant(uint8_t r, uint32_t v) {
    const uint32_t lanes[4] = {v, v, v, v};
    SetVectorConstant(r, lanes);
}

// Only records what r contains; the instruction that loads it is up to the caller.
void CRegisterFile::SetVectorConstant(uint8_t r, const uint32_t* lanes) {
    CheckRegister(r);
    std::copy(lanes, lanes + 4, constantLanes[r]);
    if (exists[r]) {
        holdsConstant[r] = 1;
        free[r] = 0;
    }
}

void CRegisterFile::LockRegister(uint8_t r) {
    if (r >= kRegisterCount || !exists[r]) return;
    unlocked[r] = 0;
    // Unlike the lock, this mark outlives UnlockRegister and Reset, so it tells which registers
    // were touched up to the next ClearUsedFlags.
    used[r] = 1;
}

void CRegisterFile::UnlockRegister(uint8_t r) {
    if (r < kRegisterCount) unlocked[r] = 1;
}

void CRegisterFile::UnlockAll() {
    for (uint8_t& u : unlocked) u = 1;
}

void CRegisterFile::ClearUsedFlags() {
    for (uint8_t& u : used) u = 0;
}

void CRegisterFile::MarkScratch(uint8_t r) {
    if (r >= kRegisterCount || !exists[r]) return;
    scratch[r] = 1;
    free[r] = 0;
}

// widthNode decides between 32 and 64 bits for general registers, kindNode between float and
// double moves for vector ones.
void CRegisterFile::EmitMove(uint8_t to, uint8_t from, const ExpressionQuad* widthNode, const ExpressionQuad* kindNode) {
    using WGFShaderCompilerEncoder::IEncoder;
    IEncoder& e = *encoder;
    if (registerClass == REGISTER_CLASS_GENERAL) {
        if (Is64Bit(widthNode))
            e.MOV(e.GetRegister64(to), e.GetRegister64(from));
        else
            e.MOV(e.GetRegister32(to), e.GetRegister32(from));
        return;
    }
    const bool dbl = IsDouble(kindNode);
    if (layout == CODE_TYPE_SCALAR && dbl)
        e.MOVSD_XMM(e.GetVectorRegister(to), e.GetVectorRegister(from));
    else if (layout != CODE_TYPE_SCALAR && dbl)
        e.MOVAPD(e.GetVectorRegister(to), e.GetVectorRegister(from));
    else
        e.MOVAPS(e.GetVectorRegister(to), e.GetVectorRegister(from));
}

void CRegisterFile::EmitSpillStore(uint8_t r, const ExpressionQuad* node, int32_t offset, int32_t selector) {
    using WGFShaderCompilerEncoder::IEncoder;
    IEncoder& e = *encoder;
    if (registerClass == REGISTER_CLASS_GENERAL) {
        // In the packed layout a component goes to its own lane of the slot: selector 3 gives 4 *
        // 2 = 8 bytes past the offset. Selector 0 writes at the start.
        const int32_t d = layout == CODE_TYPE_PACKED && selector >= 1 && selector <= 4 ? 4 * (selector - 1) : 0;
        const bool wide = Is64Bit(node);
        e.MOV(e.MakeBaseMemory(kRsp, offset + d, wide ? 64 : 32), wide ? e.GetRegister64(r) : e.GetRegister32(r));
        return;
    }
    const bool dbl = IsDouble(node);
    if (layout == CODE_TYPE_SCALAR) {
        if (dbl)
            e.MOVSD_XMM(e.MakeBaseMemory(kRsp, offset, 64), e.GetVectorRegister(r));
        else
            e.MOVSS(e.MakeBaseMemory(kRsp, offset, 32), e.GetVectorRegister(r));
        return;
    }
    // The whole vector is stored with an aligned move, which faults on a misaligned address, so
    // rsp plus the offset must be a multiple of the vector size.
    COperand* slot = e.MakeBaseMemory(kRsp, offset, e.GetVectorWidth());
    if (dbl)
        e.MOVAPD(slot, e.GetVectorRegister(r));
    else
        e.MOVAPS(slot, e.GetVectorRegister(r));
}

}  // namespace WGFShaderCompiler
