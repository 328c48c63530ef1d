// The shader instruction records that every stage of the JIT shares: the instruction, its
// operands with their three indices, and the converter's swizzled working form of an operand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/kernforge/jit/core/ShaderTokens.h"

namespace WGFShaderCompiler {

// One index of an operand. Which words are in force depends on the operand's representation
// of this index: immediate only, relative only, or immediate plus relative.
struct OperandIndex {
    int32_t immediate = 0;           // register number, or the constant added to the relative part
    int32_t relativeType = 0;        // operand type of the register that supplies the relative part
    int32_t relativeComponent = 0;   // its component, 0-3
    int32_t relativeDimension = 0;   // its index dimension (2 for an indexable temporary)
    int32_t bracketMarker = 0;       // the dump writes s#, t#, cb# numbers in brackets
    int32_t relativeRegister = 0;    // first index of the supplying register
    int32_t relativeSecondIndex = 0; // second index of the supplying register
};
static_assert(sizeof(OperandIndex) == 28);

struct ShaderOperand {
    int32_t type = 0;                 // ShaderOperandType
    OperandIndex index[3] = {};       // outermost first
    uint32_t componentCount = 0;      // 0 none, 1 one component, 2 four components
    uint32_t selectionMode = 0;       // ComponentSelectionMode
    uint32_t extended = 0;
    uint32_t modifier = 0;            // OperandModifier
    uint32_t modifierKind = 0;        // 1 when the modifier field is in force
    union {
        uint32_t mask;                // mask mode: 0x10 x, 0x20 y, 0x40 z, 0x80 w
        uint8_t swizzle[4];           // swizzle mode: byte k = source component of result k
    };
    uint32_t selectedComponent = 0;   // select-one mode
    union {
        uint32_t imm32[4];            // OPERAND_TYPE_IMMEDIATE32
        uint64_t imm64[2];            // OPERAND_TYPE_IMMEDIATE64
    };
    uint32_t indexRepresentation[3] = {}; // IndexRepresentation of each index
    uint32_t indexDimension = 0;      // indices in use, 0-3

    ShaderOperand() : mask(0), imm64{0, 0} {}

    int32_t OperandType() const { return type; }

    // Operand types whose register is addressed by two indices (array or slot, then element).
    static bool HasTwoDimensionalIndex(int32_t operandType);

    // Component c of an immediate: the only value of a one-component immediate, value c of a
    // four-component one, 0 otherwise.
    uint32_t GetImmediateComponent(uint32_t c) const;
};

class DovrShaderInstruction {
public:
    int32_t opcode = 0;
    ShaderOperand operands[6];
    uint32_t operandCount = 0;
    int8_t texelOffset[3] = {0, 0, 0};   // u, v, w
    uint32_t saturate = 0;
    uint32_t declWord0 = 0;
    uint32_t declWord1 = 0;              // custom-data size in bytes for opcodes 53, 147, 148
    union {
        uint64_t declWord2Place;         // whole place, for bit copies
        uint32_t declWord2;              // the low half on this little-endian target
        void* customData;                // opcodes 53, 147, 148: the owned block
    };
    uint32_t structWord0 = 0;
    uint32_t structWord1 = 0;
    // The caller's number for the instruction (the CPU back end puts the kernel line there). It
    // travels with every copy of the record through the passes and is read only to name the
    // instruction a failed compile stopped at (ICompiler::FailureTag).
    uint32_t sourceTag = 0;

    DovrShaderInstruction() : declWord2Place(0) {}
    explicit DovrShaderInstruction(int32_t op) : opcode(op), declWord2Place(0) {}
    DovrShaderInstruction(const DovrShaderInstruction& other);
    DovrShaderInstruction& operator=(const DovrShaderInstruction& other);
    ~DovrShaderInstruction();

    // Opcodes whose third declaration word is a pointer to a C-heap block the record owns.
    static bool HasCustomData(int32_t op) {
        return op == OPCODE_CUSTOMDATA || op == OPCODE_DCL_FUNCTION_TABLE ||
               op == OPCODE_DCL_INTERFACE;
    }
    bool OwnsCustomData() const { return HasCustomData(opcode) && customData != nullptr; }

    // Releases the current block (when this record owns one), allocates declWord1 bytes and
    // copies them from source. Throws std::bad_alloc, leaving the pointer null, when the heap
    // is exhausted. A size of 0 leaves no block.
    void SetCustomData(const void* source);

private:
    void CopyFrom(const DovrShaderInstruction& other);
};
static_assert(sizeof(void*) == 8, "the third declaration word place holds a pointer");

// Instruction arrays are n default-constructed records; delete[] destroys each and frees them.
using InstructionArray = std::unique_ptr<DovrShaderInstruction[]>;
inline InstructionArray NewInstructionArray(size_t count) {
    return InstructionArray(new DovrShaderInstruction[count]);
}

// Up to four component numbers of the value an operand stands for.
struct SwizzleIndices {
    int32_t values[4] = {0, 0, 0, 0};
    uint64_t count = 0;

    void Append(int32_t component) {
        if (count < 4) values[count++] = component;
    }
    int32_t Get(uint64_t position) const { return position < 4 ? values[position] : 0; }
    uint64_t Count() const { return count; }

    bool IsNotIdentity() const;
    bool IsNotPermutation() const;
};

class SwizzledOperand {
public:
    SwizzledOperand() = default;
    explicit SwizzledOperand(const ShaderOperand& operand) : operand_(operand) {}
    SwizzledOperand(const ShaderOperand& operand, const SwizzleIndices& indices)
        : operand_(operand), indices_(indices) {}
    SwizzledOperand(const SwizzledOperand& other)
        : operand_(other.operand_), indices_(other.indices_) {}
    // Copies the operand; the indices only when the source has any. The tag is kept.
    SwizzledOperand& operator=(const SwizzledOperand& other);

    uint32_t Tag() const { return tag_; }
    ShaderOperand& GetOperand() { return operand_; }
    const ShaderOperand& GetOperand() const { return operand_; }
    SwizzleIndices& GetSwizzleIndices() { return indices_; }
    const SwizzleIndices& GetSwizzleIndices() const { return indices_; }

    void SetMaskFromComponents();
    void SetSwizzleFromComponents();
    int32_t GetRegisterIndex() const;
    void SetRegisterIndex(int32_t value);
    void OffsetRegisterIndex(int32_t delta);

private:
    uint32_t tag_ = 1;
    ShaderOperand operand_;
    SwizzleIndices indices_;
};

}  // namespace WGFShaderCompiler
