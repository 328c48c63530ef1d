/*
 * Keeps a straight run of instructions and phi functions together with its edges to other blocks,
 * and turns structured control flow into explicit jumps between such blocks. Operations pass a
 * kind test as they are added; solidification then looks at the last one alone to decide which
 * block control reaches next, and jumpTo writes the jump and the edge at its two ends. Edges are
 * weak references, so a block does not keep its neighbours alive, and walking or printing an edge
 * throws once the neighbour is gone. Parent links must be set before solidification, since the
 * search for an enclosing loop climbs them.
 */
#include "framework/kernforge/qorir/BasicBlock.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/InstructionBuilder.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/Utils.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Logging.h"

namespace Qor::Kernforge::ir {

BasicBlock::BasicBlock(const QorString& name, const std::shared_ptr<Function>& function)
    : Block(function), name_(name) {
    QOR_CHECK(Utils::isGoodName(name), "Block name is not well formed");
}

std::shared_ptr<BasicBlock> BasicBlock::create(const QorString& name, const std::shared_ptr<Function>& function) {
    return adoptIRObject(QOR_NEW BasicBlock(name, function));
}

std::shared_ptr<Value> BasicBlock::finalOperation() const {
    QOR_CHECK(operations_.size() > 0, "operations_.size() > 0");
    return operations_.back();
}

bool BasicBlock::isValueInBlock(const std::shared_ptr<Value>& value) const {
    return std::find(operations_.begin(), operations_.end(), value) != operations_.end();
}

// `position` itself is excluded, so a search made from an operation sees only earlier ones: with
// the ids a, b, a and `position` at the third, looking for a gives the first. A miss returns the
// end of the whole list and not `position`, so callers must compare with the end.
BasicBlock::Operations::const_iterator BasicBlock::findValue(const Identifier& id,
                                                             Operations::const_iterator position,
                                                             bool nameOnly) const {
    for (auto it = operations_.cbegin(); it != position && it != operations_.cend(); ++it) {
        const Identifier& candidate = (*it)->id();
        if (nameOnly ? candidate.name() == id.name() : candidate == id) return it;
    }
    return operations_.cend();
}

namespace {
void checkOperation(const std::shared_ptr<Value>& pOperation) {
    QOR_CHECK(std::dynamic_pointer_cast<Instruction>(pOperation) || std::dynamic_pointer_cast<PhiFunction>(pOperation),
              "dynamic_pointer_cast<Instruction>(pOperation) || dynamic_pointer_cast<PhiFunction>(pOperation)");
}
}  // namespace

void BasicBlock::addOperation(const std::shared_ptr<Value>& pOperation) {
    checkOperation(pOperation);
    if (pOperation->sourceLine() == 0)
        if (auto function = parentFunctionIfAlive()) pOperation->setSourceLine(function->lineOfNewOperations());
    operations_.push_back(pOperation);
}

void BasicBlock::addOperationToFrontOfBlock(const std::shared_ptr<Value>& pOperation) {
    checkOperation(pOperation);
    // The source line is left as it came. Operations added one after the other end up in reverse
    // order, and each insertion shifts the whole list.
    operations_.insert(operations_.begin(), pOperation);
}

void BasicBlock::addLink(Links& links, const std::shared_ptr<BasicBlock>& block) {
    // The list holds a block once, however often the edge is recorded, so the number of links can
    // be lower than the number of branch targets. The scan is linear in the links.
    for (const auto& entry : links) {
        std::shared_ptr<BasicBlock> listed(entry);  // an expired entry throws std::bad_weak_ptr
        if (listed == block) return;
    }
    links.push_back(block);
}

void BasicBlock::addInlet(const std::shared_ptr<BasicBlock>& block) { addLink(inlets_, block); }

void BasicBlock::addOutlet(const std::shared_ptr<BasicBlock>& block) { addLink(outlets_, block); }

namespace {

// The depth-first pre-order along outlets from `start`, each block once, appended to `blocks`;
// blocks listed there already count as visited. The walk keeps its own stack and a set of the
// blocks met, so a function of many thousand blocks costs neither its depth in native stack nor
// a search of the vector per block.
template <class Pointer>
void collectDepthFirst(Pointer start, QorVector<Pointer>& blocks) {
    std::unordered_set<const BasicBlock*> met(blocks.size() + 1);
    // Blocks handed in by the caller are not walked through either: whatever can be reached only
    // by way of them is left out of the result.
    for (const auto& listed : blocks) met.insert(listed.get());
    if (!met.insert(start.get()).second) return;
    blocks.push_back(start);
    struct Frame {
        // The raw pointer stays valid because the block is put into `blocks`, which shares
        // ownership, before its frame is pushed.
        const BasicBlock* block;
        std::size_t next;  // the outlet to look at next
    };
    std::vector<Frame> stack{{start.get(), 0}};
    while (!stack.empty()) {
        // The push at the end of the loop may move the frames and leave this reference dangling,
        // so the outlet index is advanced before it and `top` is not touched after it. With A
        // leading to B and C, and B leading to C, the result is A, B, C: C is met through B and
        // skipped when A comes to it.
        Frame& top = stack.back();
        if (top.next == top.block->outlets().size()) {
            stack.pop_back();
            continue;
        }
        Pointer outlet(top.block->outlets()[top.next++]);  // an expired entry throws std::bad_weak_ptr
        if (!met.insert(outlet.get()).second) continue;
        blocks.push_back(outlet);
        stack.push_back({outlet.get(), 0});
    }
}

}  // namespace

// Needs an object owned by a shared pointer, since shared_from_this throws otherwise.
void BasicBlock::calculateBasicBlockVector(BasicBlocks& blocks) {
    collectDepthFirst(std::static_pointer_cast<BasicBlock>(shared_from_this()), blocks);
}

void BasicBlock::calculateBasicBlockVector(ConstBasicBlocks& blocks) const {
    collectDepthFirst(std::static_pointer_cast<const BasicBlock>(shared_from_this()), blocks);
}

// `up` is false as well, so a search that asks a basic block ends here without a result instead of
// climbing on.
Block::Following BasicBlock::followingPart(const std::shared_ptr<Block>&) { return {nullptr, false}; }

void BasicBlock::appendParts(std::vector<Block*>&) const {}

void BasicBlock::calculateUses() {
    for (const auto& operation : operations_) operation->calculateUses();
}

void BasicBlock::clearUses() {
    for (const auto& operation : operations_) operation->clearUses();
}

std::shared_ptr<const BasicBlock> BasicBlock::firstBasicBlock() const {
    return std::static_pointer_cast<const BasicBlock>(shared_from_this());
}

std::shared_ptr<BasicBlock> BasicBlock::firstBasicBlock() {
    return std::static_pointer_cast<BasicBlock>(shared_from_this());
}

void BasicBlock::propagateParentBlockPointers(const std::shared_ptr<Block>& parent) { setParentBlock(parent); }

void BasicBlock::jumpTo(const std::shared_ptr<BasicBlock>& target) {
    auto self = std::static_pointer_cast<BasicBlock>(shared_from_this());
    InstructionBuilder::createJump(target, self);
    addOutlet(target);
    target->addInlet(self);
}

void BasicBlock::performControlFlowSolidification(const std::shared_ptr<Block>& parent) {
    auto self = std::static_pointer_cast<BasicBlock>(shared_from_this());
    if (!operations_.empty()) {
        if (auto last = std::dynamic_pointer_cast<Instruction>(operations_.back())) {
            // The terminator has to stay last, so a block that already ends in a branch or jump
            // gets nothing more.
            if (last->isInOpcodeClass(Instruction::BranchAndJump)) return;
            // The return stays in the list and the jump is put after it, which leads returning
            // blocks into the one final block. The final block itself is left alone, as it would
            // otherwise jump to itself.
            if (last->opcode() == Instruction::Return) {
                auto pFinalBlock = parentFunction()->finalBlock();
                if (pFinalBlock == self) return;
                // A function without a final basic block has nowhere to return through.
                QOR_ASSERT(pFinalBlock);
                jumpTo(pFinalBlock);
                return;
            }
            if (last->opcode() == Instruction::Break || last->opcode() == Instruction::Continue) {
                std::shared_ptr<LoopBlock> loop;
                // The climb starts at the stored parent link, not at the `parent` argument, and
                // stops at the nearest loop: a break in an if within an inner loop leaves only the
                // inner loop. Without propagated links no loop is found and the check below fails.
                for (auto block = parentBlock(); block && !loop; block = block->parentBlock())
                    loop = std::dynamic_pointer_cast<LoopBlock>(block);
                QOR_CHECK(loop, "Break or continue must be contained within a loop construction");
                std::shared_ptr<BasicBlock> pTarget;
                if (last->opcode() == Instruction::Break) {
                    auto loopParent = loop->parentBlock();
                    QOR_CHECK(loopParent, "In order to break out of a loop, there must be a place to break to");
                    // The loop's parent is asked, with the loop as the child. If the loop is the
                    // last thing there, the search goes on through the blocks further out.
                    pTarget = loopParent->basicBlockAfterBlock(loop);
                } else {
                    // The loop's test decides whether another pass runs: for and while loops
                    // start with it, and a do-while loop must not skip it.
                    pTarget = loop->testBlock()->firstBasicBlock();
                }
                QOR_ASSERT(pTarget);
                jumpTo(pTarget);
                return;
            }
        }
    }
    // Reached by an empty block and by one whose last operation is an ordinary instruction or a
    // phi function: control falls through to what follows in `parent`. A top block has no parent,
    // so it must have ended in one of the cases above.
    QOR_CHECK(parent, "Return was expected but not seen in BasicBlock");
    auto next = parent->basicBlockAfterBlock(self);
    QOR_CHECK(next, "Terminal BasicBlock found but no return instruction present");
    jumpTo(next);
}

void BasicBlock::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    if (!context) context = SerializationContext::create();
    os << GWIRConstants::basicBlockTag_ << " " << name_;
    if (!inlets_.empty() || !outlets_.empty()) os << " " << GWIRConstants::startDecorator_;
    // Gives a blank, the tag and the names, as in tag(a, b), and nothing at all for an empty list.
    auto writeLinks = [&os](const char* tag, const Links& links) {
        if (links.empty()) return;
        os << " " << tag << "(";
        for (std::size_t i = 0; i < links.size(); ++i) {
            std::shared_ptr<BasicBlock> pBlockRef(links[i]);  // an expired link throws std::bad_weak_ptr
            QOR_ASSERT(pBlockRef);
            if (i > 0) os << ", ";
            os << pBlockRef->name();
        }
        os << ")";
    };
    writeLinks(GWIRConstants::inletsTag_, inlets_);
    writeLinks(GWIRConstants::outletsTag_, outlets_);
    os << "\n";
    {
        // The inner scope destroys the indenting stream before the end tag goes to `os`, so the
        // tag is written unindented and after the operations.
        Logging::FilteringOStream indented(os, Logging::LoggingInserter(4));
        for (const auto& operation : operations_) operation->serialize(indented, context);
    }
    os << GWIRConstants::endBasicBlockTag_ << "\n";
}

int32_t BasicBlock::binaryClassId() const { return BinaryClassIds::BASIC_BLOCK; }

void BasicBlock::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    writer.writeString(name_);
    // The count precedes the operations so that the length of the list is known before its items.
    // Inlets and outlets are not written here.
    writer.writeInt(static_cast<int32_t>(operations_.size()));
    for (const auto& operation : operations_) operation->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
