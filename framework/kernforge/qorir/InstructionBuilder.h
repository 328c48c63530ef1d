// The factories through which IR instructions are made while IR is built. Each checks its
// operands, names the instruction, appends it to the given basic block and registers it with
// the block's function.
//
// The generic family (createNAry, createUnary, createBinary) accepts a request only when the
// pattern table holds a pattern of the opcode that admits the requested result type with the
// operands' types; the caller always chooses the result type, the table only confirms it. The
// dedicated factories serve the opcodes whose operands have a fixed shape and check them
// themselves; the table has no pattern for those opcodes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/type/TypeSet.h"

namespace Qor::Kernforge {
class Library;
}

namespace Qor::Kernforge::ir {

class BasicBlock;
class Function;
struct IRTestAccess;

class InstructionBuilder {
public:
    using TypeList = QorVector<std::shared_ptr<Type>>;

    // The name is used as given (not made unique); or the identifier unchanged. Refuses a
    // request no pattern accepts ("No pattern template found which matches request").
    static std::shared_ptr<Instruction> createNAry(Instruction::Opcode opcode, std::shared_ptr<Type> resultType,
                                                   const ValueVector& operands, const QorString& name,
                                                   const std::shared_ptr<BasicBlock>& block);
    static std::shared_ptr<Instruction> createNAry(Instruction::Opcode opcode, std::shared_ptr<Type> resultType,
                                                   const ValueVector& operands, const Identifier& id,
                                                   const std::shared_ptr<BasicBlock>& block);
    static std::shared_ptr<Instruction> createUnary(Instruction::Opcode opcode, std::shared_ptr<Type> resultType,
                                                    std::shared_ptr<Value> operand, const QorString& name,
                                                    const std::shared_ptr<BasicBlock>& block);
    static std::shared_ptr<Instruction> createUnary(Instruction::Opcode opcode, std::shared_ptr<Type> resultType,
                                                    std::shared_ptr<Value> operand, const Identifier& id,
                                                    const std::shared_ptr<BasicBlock>& block);
    static std::shared_ptr<Instruction> createBinary(Instruction::Opcode opcode, std::shared_ptr<Type> resultType,
                                                     std::shared_ptr<Value> first, std::shared_ptr<Value> second,
                                                     const QorString& name, const std::shared_ptr<BasicBlock>& block);

    // "allocNonSSA" of a type value: the instruction stands for the storage, typed as stored.
    static std::shared_ptr<Instruction> createAlloc(std::shared_ptr<Type> type, const QorString& name,
                                                    const std::shared_ptr<BasicBlock>& block);
    // "moveToSSA": loads the storage into a new value of its type.
    static std::shared_ptr<Instruction> createMoveToSSA(std::shared_ptr<Value> storage, const QorString& name,
                                                        const std::shared_ptr<BasicBlock>& block);
    // "moveToNonSSA": stores the value; both types must be equal
    // ("*(pValue->type()) == *(pPointerValue->type())"). Named "_anonStore", made unique.
    static std::shared_ptr<Instruction> createMoveToNonSSA(std::shared_ptr<Value> pValue,
                                                           std::shared_ptr<Value> pPointerValue,
                                                           const std::shared_ptr<BasicBlock>& block);
    // "moveArrayElementToSSA": the array value must be of an array type ("pArrayType"); any
    // index type. The name is made unique.
    static std::shared_ptr<Instruction> createMoveArrayElementToSSA(std::shared_ptr<Value> array,
                                                                    std::shared_ptr<Value> pIndex,
                                                                    const QorString& name,
                                                                    const std::shared_ptr<BasicBlock>& block);
    // "moveArrayElementToNonSSA": value, array, index; the value of the element type and a
    // scalar int index. Named "_anonStore", made unique.
    static std::shared_ptr<Instruction> createMoveArrayElementToNonSSA(std::shared_ptr<Value> pValue,
                                                                       std::shared_ptr<Value> array,
                                                                       std::shared_ptr<Value> pIndex,
                                                                       const std::shared_ptr<BasicBlock>& block);
    // "branch" on a scalar bool to two blocks. Named "_anonBranch", made unique.
    static std::shared_ptr<Instruction> createBranch(std::shared_ptr<Value> pCondition,
                                                     const std::shared_ptr<BasicBlock>& pOnTrue,
                                                     const std::shared_ptr<BasicBlock>& pOnFalse,
                                                     const std::shared_ptr<BasicBlock>& pContainingBlock);
    // "jump" to a block. Named "_anonJump", made unique.
    static std::shared_ptr<Instruction> createJump(const std::shared_ptr<BasicBlock>& target,
                                                   const std::shared_ptr<BasicBlock>& pContainingBlock);
    // "select" by a scalar bool between two values of one type; the result has their type.
    static std::shared_ptr<Instruction> createSelection(std::shared_ptr<Value> pSelector, std::shared_ptr<Value> pOnTrue,
                                                        std::shared_ptr<Value> pOnFalse, const QorString& name,
                                                        const std::shared_ptr<BasicBlock>& pContainingBlock);
    // "dod" of an image or image reference; the result is a region.
    static std::shared_ptr<Instruction> createDomainOfDefinition(std::shared_ptr<Value> pImageOrImageRef,
                                                                 const QorString& name,
                                                                 const std::shared_ptr<BasicBlock>& block);
    // "call": the called function's pointer, then the arguments, whose types must equal the
    // formal arguments' one for one. Named "_RV" + the called function's name, made unique.
    static std::shared_ptr<Instruction> createFunctionCall(const std::shared_ptr<Function>& pCalledFunction,
                                                           const ValueVector& preparedArguments,
                                                           const std::shared_ptr<BasicBlock>& block);

private:
    friend class ::Qor::Kernforge::Library;
    friend struct IRTestAccess;

    // One operand-type pattern of an opcode.
    struct InstructionPattern {
        // Regular: one set per operand position (at most four; "Too many operands for this
        // constructor"); the sets beyond the count are ignored.
        InstructionPattern(Instruction::Opcode opcode, std::shared_ptr<Type> resultType, uint64_t operandCount,
                           const TypeSet& s0, const TypeSet& s1, const TypeSet& s2, const TypeSet& s3);
        // Uniform: every operand of one type from the set; the result is that type when
        // `resultIsOperandType`, else `resultType`.
        InstructionPattern(Instruction::Opcode opcode, std::shared_ptr<Type> resultType, uint64_t operandCount,
                           bool resultIsOperandType, const TypeSet& set);

        Instruction::Opcode opcode;
        std::shared_ptr<Type> resultType;
        QorVector<TypeSet> operandTypes;
        uint64_t operandCount;
        bool uniformOperands;
        bool resultIsOperandType;
    };

    // The patterns by opcode; those of one opcode keep their registration order. Null outside
    // initialize ... terminate.
    using PatternMap = std::multimap<Instruction::Opcode, InstructionPattern, std::less<Instruction::Opcode>,
                                     QorAllocator<std::pair<const Instruction::Opcode, InstructionPattern>>>;
    static PatternMap* pInstructionPatterns;

    InstructionBuilder() = default;

    // Builds the pattern table ("!pInstructionPatterns" when it exists).
    static void initialize();
    // Frees it ("pInstructionPatterns" when there is none).
    static void terminate();
    static uint64_t numberOfPatterns();
    static uint64_t numberOfPatterns(Instruction::Opcode opcode);

    static void registerPattern(const InstructionPattern& pattern);
    static void registerAssignAndConstructorPatterns();
    static void registerConversionPatterns();
    static void registerArithmeticPatterns();
    static void registerComparisonAndLogicPatterns();
    static void registerMathAndRegionPatterns();
    static void registerGeometricPatterns();
    static void registerControlPatterns();
    static void registerElementAccessPatterns();
    static void registerImageAccessPatterns();

    static bool hasMatchingPattern(Instruction::Opcode opcode, const std::shared_ptr<Type>& resultType,
                                   const TypeList& operandTypes);
    static std::shared_ptr<Instruction> createNAryAux(Instruction::Opcode opcode, std::shared_ptr<Type> resultType,
                                                      const ValueVector& operands, const QorString& name,
                                                      const std::shared_ptr<BasicBlock>& block);
    static std::shared_ptr<Instruction> createNAryAux(Instruction::Opcode opcode, std::shared_ptr<Type> resultType,
                                                      const ValueVector& operands, const Identifier& id,
                                                      const std::shared_ptr<BasicBlock>& block);
    // Constructs, appends to the block and registers with the function.
    static std::shared_ptr<Instruction> finish(Instruction::Opcode opcode, const Identifier& id,
                                               std::shared_ptr<Type> resultType, ValueVector operands,
                                               const std::shared_ptr<BasicBlock>& block,
                                               const std::shared_ptr<Function>& function);
};

}  // namespace Qor::Kernforge::ir
