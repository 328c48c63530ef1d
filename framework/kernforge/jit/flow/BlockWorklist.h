// The work lists of the flow graph's fixed points. `BlockPositions` numbers the blocks of a graph
// in program order and lists each block's successors and predecessors by number;
// `BlockWorklist` holds block numbers to visit, gives out the lowest (or the highest) first and
// holds each number at most once.
//
// A fixed point that restarts its walk after every change (at the first or the last block)
// spends most of its steps on blocks whose inputs did not change, which give the same result
// again: on a chain of n blocks that is about n * n steps. Visiting only the blocks whose inputs
// changed, always the one the restarting walk would reach first, makes the same steps that
// change something, in the same order, and so reaches the same sets.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace WGFShaderCompiler {

class CBasicBlock;

class BlockPositions {
public:
    // The blocks from `first` on through `next`. A successor outside that list (none in a
    // graph the flow graph built) is left out of the lists: no step changes its sets.
    explicit BlockPositions(CBasicBlock* first);

    uint32_t Count() const { return static_cast<uint32_t>(blocks_.size()); }
    CBasicBlock* At(uint32_t position) const { return blocks_[position]; }
    // The number of a block, kNotListed for one outside the list.
    static constexpr uint32_t kNotListed = UINT32_MAX;
    uint32_t PositionOf(const CBasicBlock* block) const {
        const auto found = positions_.find(block);
        return found == positions_.end() ? kNotListed : found->second;
    }
    // In the order of CBasicBlock::Successors, once each.
    const std::vector<uint32_t>& Successors(uint32_t position) const { return successors_[position]; }
    const std::vector<uint32_t>& Predecessors(uint32_t position) const { return predecessors_[position]; }

private:
    std::vector<CBasicBlock*> blocks_;
    std::unordered_map<const CBasicBlock*, uint32_t> positions_;
    std::vector<std::vector<uint32_t>> successors_;
    std::vector<std::vector<uint32_t>> predecessors_;
};

class BlockWorklist {
public:
    enum class Order { LowestFirst, HighestFirst };
    // Empty, for block numbers below `count`.
    BlockWorklist(uint32_t count, Order order);

    bool Empty() const { return heap_.empty(); }
    // Adds a number that is not held yet; one that is stays where it is.
    void Push(uint32_t position);
    // Every number below the count.
    void PushAll();
    // Takes out the lowest (or highest) number held. The list must not be empty.
    uint32_t Pop();

private:
    bool Before(uint32_t a, uint32_t b) const;

    std::vector<uint32_t> heap_;
    std::vector<uint8_t> held_;
    Order order_;
};

}  // namespace WGFShaderCompiler
