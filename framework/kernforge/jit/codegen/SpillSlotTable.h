// The spill slots of a code generator's stack frame, shared by its two register files. Slots lie
// one after another from offset 0 of the spill area ([RSP + offset]); a slot is free when it has
// no owner or its owner has no consumers left.
//
// The first fit of a new value is the first free slot that holds it. With a watch of the users
// lists (SetWatch) that watches from the start of the block on, the table looks only at the slots
// that can be free: those made without an owner, those whose owner had no users when it took
// them, and those whose owner's users list has run empty since (the watch reports them). A block
// that keeps thousands of values spilled is then not searched slot by slot at every spill; the
// answer is the same slot as the search's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace WGFShaderCompiler {

class ExpressionQuad;
class UserListWatch;

struct SpillSlot {
    ExpressionQuad* owner = nullptr;
    int32_t size = 0;  // bytes
};

class SpillSlotTable {
public:
    // `layout`: the code type (0 Scalar, 1 Packed, 2 SOA); `width`: the vector width (1, 4, 8).
    SpillSlotTable(int32_t layout, int32_t width);

    // The watch whose reports the table follows while it watches; null: the table searches.
    void SetWatch(UserListWatch* watch) { watch_ = watch; }
    // True while the table looks only at the slots that can be free (since a Reset in a watch).
    bool Watched() const { return trackedSession_ != 0; }

    // Start of a basic block: no slots; the high-water mark stays.
    void Reset();
    // Start of a shader: no slots, high-water mark 0.
    void Begin() {
        Reset();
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
    // True while the slots that can be free are all in maybeFree_.
    bool Tracked();
    // Slot i has just been made or changed hands: the watch follows its owner, and a slot that is
    // free now is one to look at.
    void Noted(std::size_t i);
    std::size_t IndexAt(int32_t offset) const;
    void Insert(std::size_t i, const SpillSlot& slot);
    void Erase(std::size_t i);
    int32_t Take(std::size_t i, int32_t offset, ExpressionQuad* node, int32_t size);

    std::vector<SpillSlot> slots_;
    std::vector<int32_t> starts_;  // the offset of each slot
    int32_t end_ = 0;              // the end of the last slot
    UserListWatch* watch_ = nullptr;
    uint32_t trackedSession_ = 0;  // the watch's session the candidates belong to; 0: none
    std::set<int32_t> maybeFree_;  // offsets of slots that can be free
    std::vector<uint32_t> emptied_;  // the watch's reports, taken over
    int32_t layout_;
    int32_t width_;
};

// The kinds of double-precision values: 5, 10, 13, 17 and 157-188.
bool IsDoublePrecisionKind(int32_t kind);

}  // namespace WGFShaderCompiler
