/*
 * Gives passes one common way to replace a block's operations, by forwarding to the block.
 */
#include "framework/kernforge/qorir/Optimization.h"

#include "framework/kernforge/qorir/BasicBlock.h"

namespace Qor::Kernforge::ir {

void Optimization::setOperations(const std::shared_ptr<BasicBlock>& block, const ValueVector& operations) const {
    block->setOperations(operations);
}

}  // namespace Qor::Kernforge::ir
