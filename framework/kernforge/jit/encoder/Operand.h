// Operand records of the shader JIT encoder and the pools they come from.
#pragma once

#include <cstdint>
#include <cstring>

namespace WGFShaderCompilerEncoder {

enum class OperandKind : uint32_t {
    None = 0,
    Register = 1,
    Memory = 2,
    ConstantMemory = 3,
    Imm8 = 4,
    Imm16 = 5,
    Imm32 = 6,
    Imm64 = 7,
    CallLabel = 8,
    Address = 9,
    JumpLabel = 10,
};

enum class RegisterClass : uint32_t {
    None = 0,
    Gpr8 = 1,
    Gpr16 = 2,
    Gpr32 = 3,
    Gpr64 = 4,
    Mmx = 5,
    Xmm = 6,
    Ymm = 7,
};

inline constexpr uint8_t kNoRegister = 255;

// Memory addressing modes: 0-3 base + index * 1/2/4/8, 4-7 index * 1/2/4/8 without base, 8 base
// only, 9 neither (constant-pool operands, encoded RIP-relative).
inline constexpr uint32_t kModeBaseOnly = 8;
inline constexpr uint32_t kModeConstantPool = 9;

// One operand: a 64-bit payload read by kind, a 16-byte data area (the displacement of a memory
// operand in its first four bytes, or the whole constant of a constant-pool operand), the kind and
// the width in bits. Plain data: every maker starts with Clear.
class COperand {
public:
    // Makers. Each writes kind, width and its value fields; nothing else is touched.
    void MakeRegister(uint8_t number, uint32_t registerClass);
    void MakeMemory(uint32_t mode, uint8_t index, uint8_t base, int32_t displacement, uint32_t width);
    void MakeConstant(const void* sixteenBytes, uint32_t width);
    void MakeImmediate8(int8_t value);
    void MakeImmediate16(int16_t value);
    void MakeImmediate32(int32_t value);
    void MakeImmediate64(int64_t value);
    void MakeCallLabel(uint32_t label);
    void MakeJumpLabel(uint32_t label);
    void MakeAddress64(uint64_t address);
    void MakeAddress32(uint32_t value);
    // Names the operand record also goes by.
    void MakeConstantPoolMemory(const void* sixteenBytes, uint32_t width) { MakeConstant(sixteenBytes, width); }
    void MakeLabel16(uint32_t label) { MakeCallLabel(label); }
    void MakeLabel32(uint32_t label) { MakeJumpLabel(label); }

    void SetWidth(uint32_t bits) { width_ = bits; }
    void Clear() { kind_ = 0; width_ = 0; }

    // Queries.
    uint32_t GetKind() const { return kind_; }
    OperandKind Kind() const { return static_cast<OperandKind>(kind_); }
    uint32_t GetWidth() const { return width_; }
    bool IsRegister() const { return kind_ == 1; }
    bool IsMemory() const { return kind_ == 2 || kind_ == 3; }
    bool IsConstantPoolMemory() const { return kind_ == 3; }
    bool IsImmediate() const { return kind_ >= 4 && kind_ <= 7; }
    bool IsImmediate8() const { return kind_ == 4; }
    bool IsImmediate16() const { return kind_ == 5; }
    bool IsImmediate32() const { return kind_ == 6; }
    bool Is64Bit() const { return width_ == 64; }
    bool HasIndexRegister() const { return IsMemory() && GetValue() < 8; }

    uint8_t GetRegisterNumber() const { return static_cast<uint8_t>(payload_ & 0xFF); }
    uint32_t GetRegisterClass() const { return static_cast<uint32_t>(payload_ >> 32); }
    uint8_t GetIndexRegister() const { return static_cast<uint8_t>((payload_ >> 32) & 0xFF); }
    uint8_t GetBaseRegister() const { return static_cast<uint8_t>((payload_ >> 40) & 0xFF); }
    int32_t GetDisplacement() const {
        int32_t d;
        std::memcpy(&d, data_, sizeof d);
        return d;
    }
    uint32_t GetValue() const { return static_cast<uint32_t>(payload_); }
    int32_t GetValue8() const { return static_cast<int8_t>(payload_ & 0xFF); }
    int32_t GetValue16() const { return static_cast<int16_t>(payload_ & 0xFFFF); }
    uint64_t GetValue64() const { return payload_; }
    // The 16 bytes of a constant-pool operand.
    const uint8_t* GetConstantBytes() const { return data_; }

private:
    uint64_t payload_;
    uint8_t data_[16];
    uint32_t kind_;
    uint32_t width_;
};
static_assert(sizeof(COperand) == 32);

// The operand itself, or for null the one static operand of kind None and width 0.
const COperand* OperandOrEmpty(const COperand* operand);

// A block of 256 operands handed out in order, chained to the next block.
class COperandPool {
public:
    static constexpr int kSlots = 256;
    COperandPool();
    COperand* Allocate();
    COperandPool* GetNext() const { return next_; }
    void SetNext(COperandPool* next) { next_ = next; }

private:
    COperand slots_[kSlots];
    COperandPool* next_;
    COperand* cursor_;
    COperand* end_;
};

// Register operands built once per process and shared by every encoder: 16 each of the general
// classes, xmm and ymm, 8 mmx, and the one no-register operand. Callers never change them.
struct StaticRegisterOperands {
    static COperand* Get(RegisterClass registerClass, uint8_t number);
    static COperand* NoRegister();
};

// Free queries and edits over an operand pointer; null reads as kind None, width 0.
bool OperandIsRegister(const COperand* operand);
bool OperandIsImmediate(const COperand* operand);
bool OperandIsImmediate8(const COperand* operand);
bool OperandIsImmediate32(const COperand* operand);
bool OperandIsMemory(const COperand* operand);
bool OperandIsConstantPoolMemory(const COperand* operand);
bool OperandHasIndexRegister(const COperand* operand);
uint8_t OperandRegisterNumber(const COperand* operand);
uint8_t OperandBaseRegister(const COperand* operand);
uint8_t OperandIndexRegister(const COperand* operand);
int32_t OperandImmediateValue(const COperand* operand);
void OffsetMemoryOperand(COperand* operand, int32_t delta);
void SetOperandWidth(COperand* operand, uint32_t bits);

}  // namespace WGFShaderCompilerEncoder
