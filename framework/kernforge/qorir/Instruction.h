// The IR value computed by one operation: an opcode, ordered operands and a result type (void
// for instructions that produce nothing). The class also owns the opcode vocabulary: the 104
// opcodes, their mnemonics (the instruction words of the IR text) and the opcode classes, each
// a contiguous range of opcodes.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/qorir/Value.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {
class Library;
}

namespace Qor::Kernforge::ir {

class AssignmentPathReduction;
class InstructionBuilder;
class IRParser;
class SSAAccess;
class Transformer;
struct IRTestAccess;

class Instruction : public Value {
public:
    enum Opcode : int32_t {
        MakeBoolVector = 0, MakeFloatVector, MakeIntVector, MakeFloatMatrix, MakeRegion,
        BoolToFloat = 5, BoolToInt, FloatToBool, FloatToInt, IntToBool, IntToFloat, ImageToImageRef,
        Negate = 12, Add, Subtract, Multiply, Divide, Increment, Decrement,
        Equals = 19, NotEquals, LessThan, LessThanEqual, GreaterThan, GreaterThanEqual, Or, And, Not, Xor, Any, All,
        Sin = 31, Cos, Tan, Asin, Acos, Atan, Atan2, Mod, Pow, ExpE, LogE, Exp2, Log2, Sqrt, InverseSqrt, Abs, Sign,
        Floor, Ceil, Fract, DegreesToRadians, RadiansToDegrees, Min, Max, Clamp, Mix, Step, SmoothStep,
        DomainOfDefinition = 59, Nowhere, Everywhere, Transform, Union, Intersection, Inset, Outset, Bounds, IsEmpty,
        Length = 69, Distance, Dot, Cross, Normalize, MatrixCompMul, MatrixCompDiv, MatrixMul,
        Branch = 77, Jump,
        Break = 79, Continue, Discard, InteriorReturn,
        ExtractMatrixColumn = 83, ExtractVectorElement, InsertMatrixColumn, InsertVectorElement,
        AllocNonSSA = 87, MoveToSSA, MoveToNonSSA, MoveArrayElementToSSA, MoveArrayElementToNonSSA,
        OutCoord = 92, PixelExtent, PixelAspectRatio, Sample, SampleLinear, SampleNearest,
        Assign = 98, Select, Call, Return, SwizzleLHS, SwizzleRHS,
    };
    static constexpr int32_t kOpcodeCount = 104;

    enum OpcodeClass : int32_t {
        Constructor = 0,         // 0 to 4
        Conversion = 1,          // 5 to 11
        Arithmetic = 2,          // 12 to 18
        ComparisonAndLogic = 3,  // 19 to 30
        MathFunction = 4,        // 31 to 58
        RegionOperation = 5,     // 59 to 68
        GeometricAndMatrix = 6,  // 69 to 76
        BranchAndJump = 7,       // 77, 78
        StructuredExit = 8,      // 79 to 82
        ElementAccess = 9,       // 83 to 86
        MemoryAccess = 10,       // 87 to 91
        PixelAndSampling = 11,   // 92 to 97
        Miscellaneous = 12,      // 98 to 103
    };

    ~Instruction() override;

    Opcode opcode() const { return opcode_; }
    // The one stored mnemonic of the opcode.
    const QorString& mnemonic() const { return *pMnemonic_; }
    uint64_t arity() const { return operands_.size(); }
    // Refuses an index not below the arity ("i < arity()").
    std::shared_ptr<Value> operand(uint64_t i) const;
    const ValueVector& operands() const { return operands_; }
    // Whether the opcode lies in the class's range; refuses a class outside 0 to 12.
    bool isInOpcodeClass(OpcodeClass opcodeClass) const;

    // The three refuse before `initialize` ("isInstructionClassInitialized_").
    static bool isOpcodeMnemonic(const QorString& text);
    // Refuses an opcode outside the table ("Opcode not in table").
    static const QorString& lookupMnemonic(Opcode opcode);
    // Refuses a text that is no mnemonic ("Mnemonic does not correspond to known opcode").
    static Opcode lookupOpcode(const QorString& text);

    // The operands without the called function of a call.
    void calculateEffectiveOperandVector(ValueVector& operands) override;
    // Records this instruction as a user of each operand, once per position.
    void calculateUses() override;
    // The instruction line.
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    // Every operand that is `oldValue` becomes `newValue`; then the own use list.
    void swapReferencedValue(std::shared_ptr<Value> oldValue, std::shared_ptr<Value> newValue) override;
    int32_t binaryClassId() const override;

protected:
    friend class AssignmentPathReduction;
    friend class InstructionBuilder;
    friend class IRParser;
    friend class SSAAccess;
    friend class Transformer;
    friend class ::Qor::Kernforge::Library;
    friend struct IRTestAccess;

    // The new instruction belongs to no block and has recorded no uses.
    Instruction(Opcode opcode, const Identifier& id, std::shared_ptr<Type> type, ValueVector operands,
                const std::shared_ptr<Module>& module);
    // Shares the operands; no users, an unset range.
    Instruction(const Instruction& other);
    // Assignment is refused ("false").
    Instruction& operator=(const Instruction&);

    // Builds the opcode tables ("!isInstructionClassInitialized_" when they exist).
    static void initialize();
    static void terminate();

    // Identifier, type object, opcode, operand count, each operand (a reference for an
    // instruction or phi function).
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    ValueVector operands_;
    Opcode opcode_;
    const QorString* pMnemonic_;

    static QorMap<Opcode, QorString>* pOpcodeToMnemonicMap_;
    static QorMap<QorString, Opcode>* pMnemonicToOpcodeMap_;
    static bool isInstructionClassInitialized_;
};

}  // namespace Qor::Kernforge::ir
