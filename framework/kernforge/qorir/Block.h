// Base of the blocks that make up a function body: the basic block (a straight list of
// operations) and the structured blocks (multi, if, loop and selection blocks). A structured
// block owns its sub-blocks; links up to the parent block and the function are weak.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "framework/kernforge/type/PersistableObject.h"
#include "framework/kernforge/utils/WalkTasks.h"

namespace Qor::Kernforge {
class SerializationContext;
}

namespace Qor::Kernforge::ir {

class BasicBlock;
class Function;
class Module;
class Value;

class Block : public PersistableObject, public std::enable_shared_from_this<Block> {
public:
    virtual ~Block() = default;

    // The basic block at which control continues when the direct sub-block `child` finishes;
    // empty when there is none. Goes up through the enclosing blocks in a loop.
    std::shared_ptr<BasicBlock> basicBlockAfterBlock(const std::shared_ptr<Block>& child);
    // Records the users of every operation in the block and its sub-blocks.
    virtual void calculateUses() = 0;
    // Empties the use lists of every operation in the block and its sub-blocks.
    virtual void clearUses() = 0;
    // The basic block at which the block starts.
    virtual std::shared_ptr<const BasicBlock> firstBasicBlock() const = 0;
    virtual std::shared_ptr<BasicBlock> firstBasicBlock() = 0;
    // Records the parent and passes itself down to its sub-blocks.
    virtual void propagateParentBlockPointers(const std::shared_ptr<Block>& parent) = 0;
    // Makes control flow explicit: branches, jumps, inlets and outlets. The parent is the
    // enclosing block, empty for a function's top block.
    virtual void performControlFlowSolidification(const std::shared_ptr<Block>& parent) = 0;
    // The IR text; an empty context is replaced by a fresh one.
    virtual void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const = 0;

    // Throws std::bad_weak_ptr once the function is gone.
    std::shared_ptr<Function> parentFunction() const;
    // Empty once the function is gone.
    std::shared_ptr<Function> parentFunctionIfAlive() const { return pParentFunction_.lock(); }
    // Empty for a top block, before parent links are propagated and once the parent is gone.
    std::shared_ptr<Block> parentBlock() const { return pParentBlock_.lock(); }
    std::shared_ptr<Module> parentModule() const;

protected:
    explicit Block(const std::shared_ptr<Function>& function) : pParentFunction_(function) {}
    Block(const Block& other)
        : PersistableObject(other),
          std::enable_shared_from_this<Block>(),
          pParentFunction_(other.pParentFunction_),
          pParentBlock_(other.pParentBlock_) {}
    Block& operator=(const Block& other) {
        pParentFunction_ = other.pParentFunction_;
        pParentBlock_ = other.pParentBlock_;
        return *this;
    }

    void setParentBlock(const std::shared_ptr<Block>& parent) { pParentBlock_ = parent; }

    // Where control continues after the direct sub-block `child` within this block; `up` when
    // that is what follows this block in its parent.
    struct Following {
        std::shared_ptr<BasicBlock> block;
        bool up = false;
    };
    virtual Following followingPart(const std::shared_ptr<Block>& child) = 0;
    // The first basic block of the block, found by going down through the blocks each starts
    // with, in a loop.
    static std::shared_ptr<BasicBlock> firstBasicBlockOf(const std::shared_ptr<Block>& block);

    // The direct sub-blocks in order; empty places are left out.
    virtual void appendParts(std::vector<Block*>& parts) const = 0;
    virtual bool isBasicBlock() const { return false; }
    // What the structured blocks' calculateUses, clearUses and propagateParentBlockPointers do:
    // the blocks under this one are taken from a list, in the order of a recursive walk, so a
    // body of any depth needs no stack depth.
    void usesUnder(bool calculate);
    void parentLinksUnder(const std::shared_ptr<Block>& parent);
    // Solidification keeps its steps on a list of the thread for the same reason: a block
    // schedules the solidification of a sub-block and the rest of its own work, which run in
    // the order a recursive walk has (see utils/WalkTasks.h). Outside such a walk a step runs
    // at once.
    static void scheduleSolidification(WalkTasks::Task step);
    // For the destructors of structured blocks: the sub-block is released by the outermost
    // release of the thread, one after the other, so a body of any depth is destroyed without
    // stack depth.
    static void releaseLater(std::shared_ptr<Block> part);

    // The basic block that ends a test block and the value it tests. A selection or
    // multi-block test is solidified first, with this block as its parent; a basic test block
    // is left for the caller's branch. Refuses another kind of test block.
    struct TestSource {
        std::shared_ptr<BasicBlock> block;
        std::shared_ptr<Value> value;
    };
    // The source is handed to `then` once the test block is solidified.
    void solidifyTestBlock(const std::shared_ptr<Block>& testBlock, bool multiEndsInFinalBasicBlock,
                           std::function<void(const TestSource&)> then);
    // Whether this block is the test block of the given if, selection or loop block.
    bool isTestBlockOf(const std::shared_ptr<Block>& parent) const;
    // Appends a branch on `value` to the end of `source` and records the four edge ends, the
    // true target first.
    static void branchBetween(const std::shared_ptr<BasicBlock>& source, const std::shared_ptr<Value>& value,
                              const std::shared_ptr<BasicBlock>& onTrue, const std::shared_ptr<BasicBlock>& onFalse);

private:
    std::weak_ptr<Function> pParentFunction_;
    std::weak_ptr<Block> pParentBlock_;
};

// serialize with an empty context.
std::ostream& operator<<(std::ostream& os, const Block& block);

}  // namespace Qor::Kernforge::ir
