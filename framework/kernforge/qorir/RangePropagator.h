// Computes the value ranges of the instructions of one function in one forward pass over
// straight-line code (multi-blocks and basic blocks), with the interval arithmetic of
// ArithmeticRangePropOps, and stores each result in the value it describes. If, loop and
// selection blocks and phi functions are refused; there is no iteration and no widening.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/ArithmeticRangePropOps.h"

namespace Qor::Kernforge::ir {

class BasicBlock;
class Block;
class Function;
class Instruction;
class Module;
class MultiBlock;
class PhiFunction;
class Value;

class RangePropagator {
public:
    RangePropagator() = default;
    RangePropagator(const RangePropagator&) = default;
    RangePropagator& operator=(const RangePropagator&) = default;
    ~RangePropagator() = default;

    // Refuses an empty module or function ("pModule && pFunction"). Ranges written before a
    // failure stay; the propagator is idle again afterwards either way.
    void propagateRangesThroughFunction(std::shared_ptr<Module> pModule, std::shared_ptr<Function> pFunction);

private:
    void propagateRangesThroughBlock(std::shared_ptr<Block> pBlock);
    void propagateRangesThroughMultiBlock(std::shared_ptr<MultiBlock> pBlock);
    void propagateRangesThroughBasicBlock(std::shared_ptr<BasicBlock> pBlock);
    void processInstruction(std::shared_ptr<Instruction> pInstruction);
    void processPhiFunction(std::shared_ptr<PhiFunction> pPhi);
    void clearState();

    std::shared_ptr<Module> pModule_;
    std::shared_ptr<Function> pFunction_;
};

// The range of the operation applied to the operand's range ("pUnaryOperand" for an empty one).
Range applyUnaryRangeOp(ArithmeticRangePropOps::UnaryOp op, std::shared_ptr<Value> pUnaryOperand);
// The range of the operation applied to the operands' ranges ("pLeft && pRight").
Range applyBinaryRangeOp(ArithmeticRangePropOps::BinaryOp op, std::shared_ptr<Value> pLeft,
                         std::shared_ptr<Value> pRight);

}  // namespace Qor::Kernforge::ir
