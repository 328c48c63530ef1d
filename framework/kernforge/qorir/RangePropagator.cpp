/*
 * Walks a function body in order and writes a Range onto values as it goes. The public entry
 * stores module and function, then recurses through nested multi-blocks down to basic blocks,
 * whose instructions are handled one at a time. Ranges travel through the values themselves: an
 * instruction reads whatever ranges its operands hold at that moment, so a defining instruction
 * has to be visited before those that use it.
 */
#include "framework/kernforge/qorir/RangePropagator.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

Range applyUnaryRangeOp(ArithmeticRangePropOps::UnaryOp op, std::shared_ptr<Value> pUnaryOperand) {
    QOR_CHECK(pUnaryOperand, "pUnaryOperand");
    return op(pUnaryOperand->range());
}

Range applyBinaryRangeOp(ArithmeticRangePropOps::BinaryOp op, std::shared_ptr<Value> pLeft,
                         std::shared_ptr<Value> pRight) {
    QOR_CHECK(pLeft && pRight, "pLeft && pRight");
    return op(pLeft->range(), pRight->range());
}

void RangePropagator::propagateRangesThroughFunction(std::shared_ptr<Module> pModule,
                                                     std::shared_ptr<Function> pFunction) {
    // Checked before the members are assigned, so a refused call leaves them as they were.
    QOR_CHECK(pModule && pFunction, "pModule && pFunction");
    pModule_ = std::move(pModule);
    pFunction_ = std::move(pFunction);
    // Both exits drop the members, so an exception from a nested block does not leave the
    // propagator sharing ownership of the module and function.
    try {
        propagateRangesThroughBlock(pFunction_->body());
    } catch (...) {
        clearState();
        throw;
    }
    clearState();
}

void RangePropagator::propagateRangesThroughBlock(std::shared_ptr<Block> pBlock) {
    QOR_CHECK(pBlock, "pBlock");
    if (auto multi = std::dynamic_pointer_cast<MultiBlock>(pBlock))
        propagateRangesThroughMultiBlock(multi);
    else if (auto basic = std::dynamic_pointer_cast<BasicBlock>(pBlock))
        propagateRangesThroughBasicBlock(basic);
    else
        QOR_THROW("false");
}

void RangePropagator::propagateRangesThroughMultiBlock(std::shared_ptr<MultiBlock> pBlock) {
    // List order is visiting order: a later block may read ranges that an earlier one wrote.
    for (const auto& block : pBlock->subordinateBlocks()) propagateRangesThroughBlock(block);
}

void RangePropagator::propagateRangesThroughBasicBlock(std::shared_ptr<BasicBlock> pBlock) {
    for (const auto& operation : pBlock->operations()) {
        if (auto instruction = std::dynamic_pointer_cast<Instruction>(operation))
            processInstruction(instruction);
        else if (auto phi = std::dynamic_pointer_cast<PhiFunction>(operation))
            processPhiFunction(phi);
        else
            QOR_THROW("false");
    }
}

// A function in which SSA conversion has placed phi functions therefore cannot be propagated.
void RangePropagator::processPhiFunction(std::shared_ptr<PhiFunction>) { QOR_THROW("false"); }

void RangePropagator::processInstruction(std::shared_ptr<Instruction> pInstruction) {
    using Ops = ArithmeticRangePropOps;
    // Stays default-constructed for opcodes without a case, and that default still overwrites
    // whatever range the target had.
    Range result;
    std::shared_ptr<Value> target = pInstruction;
    // Operand 0 goes left and operand 1 right, which matters for Subtract and Divide. Operands are
    // fetched only when a case calls this, so the one-operand cases do not touch operand 1.
    auto binary = [&](Ops::BinaryOp op) { return applyBinaryRangeOp(op, pInstruction->operand(0), pInstruction->operand(1)); };
    switch (pInstruction->opcode()) {
        case Instruction::Negate: result = applyUnaryRangeOp(&Ops::neg, pInstruction->operand(0)); break;
        case Instruction::Increment: result = applyUnaryRangeOp(&Ops::inc, pInstruction->operand(0)); break;
        case Instruction::Decrement: result = applyUnaryRangeOp(&Ops::dec, pInstruction->operand(0)); break;
        case Instruction::Add: result = binary(&Ops::add); break;
        case Instruction::Subtract: result = binary(&Ops::sub); break;
        case Instruction::Multiply: result = binary(&Ops::mul); break;
        case Instruction::Divide: result = binary(&Ops::div); break;
        case Instruction::MatrixCompMul: result = binary(&Ops::matrixCompMul); break;
        case Instruction::MatrixCompDiv: result = binary(&Ops::matrixCompDiv); break;
        case Instruction::MatrixMul: result = binary(&Ops::matrixMul); break;
        // The one case that redirects the target: operand 1 receives the range of operand 0, and
        // the instruction's own range is not written.
        case Instruction::MoveToNonSSA:
            result = pInstruction->operand(0)->range();
            target = pInstruction->operand(1);
            break;
        case Instruction::Assign: result = pInstruction->operand(0)->range(); break;
        default: break;
    }
    target->setRange(result);
}

void RangePropagator::clearState() {
    pModule_.reset();
    pFunction_.reset();
}

}  // namespace Qor::Kernforge::ir
