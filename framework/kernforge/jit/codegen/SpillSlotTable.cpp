#include "framework/kernforge/jit/codegen/SpillSlotTable.h"

#include <algorithm>

#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::kStatusFail;

bool IsDoublePrecisionKind(int32_t kind) {
    return kind == 5 || kind == 10 || kind == 13 || kind == 17 || IsKindIn(kind, 157, 188);
}

SpillSlotTable::SpillSlotTable(int32_t layout, int32_t width) : layout_(layout), width_(width) {}

bool SpillSlotTable::IsFree(const SpillSlot& slot) { return slot.owner == nullptr || slot.owner->users.Empty(); }

int32_t SpillSlotTable::SlotSize(const ExpressionQuad* node) const {
    if (layout_ != CODE_TYPE_SCALAR) return width_ == 8 ? 32 : 16;
    const bool wide = node != nullptr && (IsDoublePrecisionKind(node->kind) ||
                                          node->operands[0].value.kind == LITERAL_ADDRESS);
    return wide ? 8 : 4;
}

int32_t SpillSlotTable::Allocate(ExpressionQuad* node) {
    const int32_t s = SlotSize(node);
    int32_t m = 0;
    int32_t offset = -1;
    for (size_t i = 0; i < slots_.size(); m += slots_[i].size, ++i) {
        SpillSlot& slot = slots_[i];
        if (!IsFree(slot) || m % s != 0) continue;
        if (slot.size >= s) {
            if (slot.owner != nullptr) slot.owner->ReleaseSpillSlot(m);
            const int32_t rest = slot.size - s;
            slot = {node, s};
            if (rest > 0) slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(i) + 1, SpillSlot{nullptr, rest});
            offset = m;
            break;
        }
        // Too small: taken whole together with the next slot when that one is free and the two
        // hold the value.
        if (i + 1 < slots_.size() && IsFree(slots_[i + 1]) && slot.size + slots_[i + 1].size >= s) {
            SpillSlot& next = slots_[i + 1];
            if (slot.owner != nullptr) slot.owner->ReleaseSpillSlot(m);
            if (next.owner != nullptr) next.owner->ReleaseSpillSlot(m + slot.size);
            slot = {node, slot.size + next.size};
            slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            offset = m;
            break;
        }
    }
    if (offset < 0) {
        if (m % s != 0) {
            const int32_t padding = s - m % s;
            slots_.push_back({node, padding});
            m += padding;
        }
        slots_.push_back({node, s});
        offset = m;
    }
    highWaterMark = std::max(highWaterMark, (offset + s) / 4);
    return offset;
}

void SpillSlotTable::Transfer(int32_t offset, ExpressionQuad* node) {
    const int32_t s = layout_ == CODE_TYPE_SCALAR
                          ? (node->operands[0].value.kind == LITERAL_ADDRESS ? 8 : 4)
                          : (width_ == 8 ? 32 : 16);
    int32_t m = 0;
    for (size_t i = 0; i < slots_.size(); m += slots_[i].size, ++i) {
        if (m != offset) continue;
        SpillSlot& slot = slots_[i];
        if (s > slot.size) break;
        const int32_t rest = slot.size - s;
        slot = {node, s};
        if (rest > 0) slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(i) + 1, SpillSlot{nullptr, rest});
        node->SetSpillSlot(offset, 0);
        return;
    }
    throw kStatusFail;
}

}  // namespace WGFShaderCompiler
