/*
 * Numbers blocks along their `next` chain, turns successor pointers into number lists in both
 * directions, and keeps the numbers still to visit in a binary heap. A flag for each number
 * mirrors the heap, so duplicates are refused without a search; whatever changes one must change
 * the other.
 */
#include "framework/kernforge/jit/flow/BlockWorklist.h"

#include <algorithm>

#include "framework/kernforge/jit/dag/CBasicBlock.h"

namespace WGFShaderCompiler {

BlockPositions::BlockPositions(CBasicBlock* first) {
    for (CBasicBlock* b = first; b != nullptr; b = b->next) {
        positions_.emplace(b, static_cast<uint32_t>(blocks_.size()));
        blocks_.push_back(b);
    }
    successors_.resize(blocks_.size());
    predecessors_.resize(blocks_.size());
    // Needs the finished numbering, since a successor may stand later in the chain than its
    // predecessor.
    for (uint32_t i = 0; i < Count(); ++i) {
        std::vector<uint32_t>& out = successors_[i];
        for (const CBasicBlock* s : blocks_[i]->Successors()) {
            const auto found = positions_.find(s);
            if (found == positions_.end()) continue;
            if (std::find(out.begin(), out.end(), found->second) != out.end()) continue;
            out.push_back(found->second);
            predecessors_[found->second].push_back(i);
        }
    }
}

BlockWorklist::BlockWorklist(uint32_t count, Order order) : held_(count, 0), order_(order) {}

// The heap's comparison: true when `a` comes out after `b`.
bool BlockWorklist::Before(uint32_t a, uint32_t b) const {
    // The standard heap keeps its greatest element on top, so lowest-first needs the reversed
    // comparison: of 3 and 7, 3 surfaces.
    return order_ == Order::LowestFirst ? a > b : a < b;
}

void BlockWorklist::Push(uint32_t position) {
    if (held_[position] != 0) return;
    held_[position] = 1;
    heap_.push_back(position);
    std::push_heap(heap_.begin(), heap_.end(), [this](uint32_t a, uint32_t b) { return Before(a, b); });
}

void BlockWorklist::PushAll() {
    heap_.clear();
    for (uint32_t i = 0; i < held_.size(); ++i) {
        held_[i] = 1;
        heap_.push_back(i);
    }
    std::make_heap(heap_.begin(), heap_.end(), [this](uint32_t a, uint32_t b) { return Before(a, b); });
}

uint32_t BlockWorklist::Pop() {
    std::pop_heap(heap_.begin(), heap_.end(), [this](uint32_t a, uint32_t b) { return Before(a, b); });
    const uint32_t position = heap_.back();
    heap_.pop_back();
    // Clearing the flag lets a block be queued again while it is being processed.
    held_[position] = 0;
    return position;
}

}  // namespace WGFShaderCompiler
