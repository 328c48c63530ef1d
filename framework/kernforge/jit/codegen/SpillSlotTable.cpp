/*
 * Hands out offsets for spilled values and reuses them once the owning node has no users left. The
 * slots lie end to end from offset 0 in the parallel vectors slots_ and starts_, so splitting,
 * joining and appending must keep both in step. While a UserListWatch session reports on the
 * owners, Allocate looks through the offsets gathered in maybeFree_; otherwise it scans the slots.
 * Tracking starts only in Reset, and once lost it stays off until the next Reset.
 */
#include "framework/kernforge/jit/codegen/SpillSlotTable.h"

#include <algorithm>
#include <new>

#include "framework/kernforge/jit/codegen/UserListWatch.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::kStatusFail;

bool IsDoublePrecisionKind(int32_t kind) {
    return kind == 5 || kind == 10 || kind == 13 || kind == 17 || IsKindIn(kind, 157, 188);
}

SpillSlotTable::SpillSlotTable(int32_t layout, int32_t width) : layout_(layout), width_(width) {}

// No call frees a slot: it becomes free when its owner's user list runs empty, so the owner must
// stay alive while the slot names it.
bool SpillSlotTable::IsFree(const SpillSlot& slot) { return slot.owner == nullptr || slot.owner->users.Empty(); }

int32_t SpillSlotTable::SlotSize(const ExpressionQuad* node) const {
    if (layout_ != CODE_TYPE_SCALAR) return width_ == 8 ? 32 : 16;
    const bool wide = node != nullptr && (IsDoublePrecisionKind(node->kind) ||
                                          node->operands[0].value.kind == LITERAL_ADDRESS);
    return wide ? 8 : 4;
}

// highWaterMark is left alone, so it keeps the largest extent across resets.
void SpillSlotTable::Reset() {
    slots_.clear();
    starts_.clear();
    end_ = 0;
    maybeFree_.clear();
    emptied_.clear();
    trackedSession_ = 0;
    if (watch_ == nullptr || !watch_->Watching()) return;
    // Reports about the slots of before are of no use: those offsets start new slots now.
    watch_->TakeEmptiedSlots(emptied_);
    emptied_.clear();
    trackedSession_ = watch_->SessionNumber();
}

// Also moves pending reports into maybeFree_, so it must run before that set is read. A different
// session number means reports may have been missed.
bool SpillSlotTable::Tracked() {
    if (trackedSession_ == 0) return false;
    if (watch_ != nullptr && watch_->Watching() && watch_->SessionNumber() == trackedSession_) {
        try {
            watch_->TakeEmptiedSlots(emptied_);
            maybeFree_.insert(emptied_.begin(), emptied_.end());
            emptied_.clear();
            return true;
        } catch (const std::bad_alloc&) {
        }
    }
    // A report may be missing from now on: the table searches until the next block.
    trackedSession_ = 0;
    maybeFree_.clear();
    emptied_.clear();
    return false;
}

// maybeFree_ and the watch are keyed by offset, since Insert and Erase shift the indices of later
// slots.
void SpillSlotTable::Noted(std::size_t i) {
    if (!Tracked()) return;
    const SpillSlot& slot = slots_[i];
    try {
        if (IsFree(slot))
            maybeFree_.insert(starts_[i]);
        else
            maybeFree_.erase(starts_[i]);
        if (slot.owner != nullptr) watch_->FollowSlotOwner(slot.owner, static_cast<uint32_t>(starts_[i]));
    } catch (const std::bad_alloc&) {
        // The full scan reads the owners directly, so losing the set does not change which slots
        // count as free.
        trackedSession_ = 0;
        maybeFree_.clear();
    }
}

std::size_t SpillSlotTable::IndexAt(int32_t offset) const {
    const auto at = std::lower_bound(starts_.begin(), starts_.end(), offset);
    return at != starts_.end() && *at == offset ? static_cast<std::size_t>(at - starts_.begin()) : slots_.size();
}

// The start follows from the slot before, so a caller that splits slot i must have shrunk it
// already, as Take and Transfer do. The new slot then fills bytes already counted and end_ stays.
void SpillSlotTable::Insert(std::size_t i, const SpillSlot& slot) {
    const int32_t start = i == 0 ? 0 : starts_[i - 1] + slots_[i - 1].size;
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(i), slot);
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(i), start);
    end_ = std::max(end_, start + slot.size);
    Noted(i);
}

// Does not adjust end_ or the neighbours; Take first adds the bytes to slot i, so no gap arises.
void SpillSlotTable::Erase(std::size_t i) {
    if (trackedSession_ != 0) maybeFree_.erase(starts_[i]);
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
    starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(i));
}

// Free slot i at `offset`, aligned to `size`, for the node when it holds the value: the slot's
// front (the rest a slot of its own without owner) or, when it is too small, the slot together
// with the next one when that is free and the two hold the value. -1 when neither.
int32_t SpillSlotTable::Take(std::size_t i, int32_t offset, ExpressionQuad* node, int32_t size) {
    SpillSlot& slot = slots_[i];
    // A 4-byte node that takes a free 8-byte slot at 16 gets offset 16 and leaves an ownerless
    // 4-byte slot at 20.
    if (slot.size >= size) {
        if (slot.owner != nullptr) slot.owner->ReleaseSpillSlot(offset);
        const int32_t rest = slot.size - size;
        slot = {node, size};
        Noted(i);
        if (rest > 0) Insert(i + 1, SpillSlot{nullptr, rest});
        return offset;
    }
    if (i + 1 < slots_.size() && IsFree(slots_[i + 1]) && slot.size + slots_[i + 1].size >= size) {
        SpillSlot& next = slots_[i + 1];
        if (slot.owner != nullptr) slot.owner->ReleaseSpillSlot(offset);
        if (next.owner != nullptr) next.owner->ReleaseSpillSlot(offset + slot.size);
        // Free 4-byte slots at 8 and 12 become one 8-byte slot at 8; any surplus stays in the
        // joined slot.
        slot = {node, slot.size + next.size};
        Erase(i + 1);
        Noted(i);
        return offset;
    }
    return -1;
}

int32_t SpillSlotTable::Allocate(ExpressionQuad* node) {
    const int32_t s = SlotSize(node);
    int32_t offset = -1;
    if (Tracked()) {
        // The free slots in the order of their offsets, as the search below meets them.
        for (auto at = maybeFree_.begin(); offset < 0 && at != maybeFree_.end();) {
            const int32_t m = *at;
            const std::size_t i = IndexAt(m);
            // Entries are only hints: the slot may have been joined to another, or its owner may
            // have users again.
            if (i == slots_.size() || !IsFree(slots_[i])) {
                at = maybeFree_.erase(at);
                continue;
            }
            // The iterator moves on first because a successful Take can erase this entry and the
            // next; offset >= 0 then ends the loop before the iterator is read again.
            ++at;
            if (m % s == 0) offset = Take(i, m, node, s);
        }
    } else {
        for (std::size_t i = 0; offset < 0 && i < slots_.size(); ++i)
            if (IsFree(slots_[i]) && starts_[i] % s == 0) offset = Take(i, starts_[i], node, s);
    }
    if (offset < 0) {
        // With end_ at 4 and an 8-byte node, bytes 4 to 7 become a slot of their own and Insert
        // moves end_ to 8, where the node's slot starts.
        if (end_ % s != 0) Insert(slots_.size(), SpillSlot{node, s - end_ % s});
        offset = end_;
        Insert(slots_.size(), SpillSlot{node, s});
    }
    // Counted in 4-byte units: 8 bytes at offset 8 give 4.
    highWaterMark = std::max(highWaterMark, (offset + s) / 4);
    return offset;
}

// Gives the slot that starts exactly at this offset to another node without testing IsFree, and
// splits off any surplus. It throws when no slot starts there or the slot is too small.
void SpillSlotTable::Transfer(int32_t offset, ExpressionQuad* node) {
    const int32_t s = layout_ == CODE_TYPE_SCALAR
                          ? (node->operands[0].value.kind == LITERAL_ADDRESS ? 8 : 4)
                          : (width_ == 8 ? 32 : 16);
    const std::size_t i = IndexAt(offset);
    if (i == slots_.size() || s > slots_[i].size) throw kStatusFail;
    const int32_t rest = slots_[i].size - s;
    slots_[i] = {node, s};
    Noted(i);
    if (rest > 0) Insert(i + 1, SpillSlot{nullptr, rest});
    node->SetSpillSlot(offset, 0);
}

}  // namespace WGFShaderCompiler
