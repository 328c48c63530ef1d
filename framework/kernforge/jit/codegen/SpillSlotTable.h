// The spill slots of a code generator's stack frame, shared by its two register files. Slots lie
// one after another from offset 0 of the spill area ([RSP + offset]); a slot is free when it has
// no owner or its owner has no consumers left.
#pragma once

#include <cstdint>
#include <vector>

namespace WGFShaderCompiler {

class ExpressionQuad;

struct SpillSlot {
    ExpressionQuad* owner = nullptr;
    int32_t size = 0;  // bytes
};

class SpillSlotTable {
public:
    // `layout`: the code type (0 Scalar, 1 Packed, 2 SOA); `width`: the vector width (1, 4, 8).
    SpillSlotTable(int32_t layout, int32_t width);

    // Start of a basic block: no slots; the high-water mark stays.
    void Reset() { slots_.clear(); }
    // Start of a shader: no slots, high-water mark 0.
    void Begin() {
        slots_.clear();
        highWaterMark = 0;
    }

    // Bytes a spilled value of `node` takes: Packed and SOA 32 at width 8, else 16; Scalar 8 for
    // a double-precision kind or a 64-bit value, else 4.
    int32_t SlotSize(const ExpressionQuad* node) const;
    // Finds or appends a slot of the node's size, aligned to it, makes the node its owner and
    // returns its offset; raises the high-water mark.
    int32_t Allocate(ExpressionQuad* node);
    // Makes `node` the owner of the slot that begins at `offset` and gives the node's location 0
    // that offset. The slot keeps its place: an offset that starts no slot, or a node whose
    // slot would be larger than the slot, throws kStatusFail.
    void Transfer(int32_t offset, ExpressionQuad* node);

    const std::vector<SpillSlot>& GetSlots() const { return slots_; }
    int32_t GetLayout() const { return layout_; }
    int32_t GetWidth() const { return width_; }

    // The end of the highest slot used since Begin, in 4-byte units; the frame reserves
    // highWaterMark x 4 bytes, rounded up to 16.
    int32_t highWaterMark = 0;

private:
    static bool IsFree(const SpillSlot& slot);

    std::vector<SpillSlot> slots_;
    int32_t layout_;
    int32_t width_;
};

// The kinds of double-precision values: 5, 10, 13, 17 and 157-188.
bool IsDoublePrecisionKind(int32_t kind);

}  // namespace WGFShaderCompiler
