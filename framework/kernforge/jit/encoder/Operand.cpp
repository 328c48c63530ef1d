#include "framework/kernforge/jit/encoder/Operand.h"

namespace WGFShaderCompilerEncoder {

namespace {

uint32_t WidthOfClass(uint32_t registerClass, uint32_t previous) {
    static constexpr uint32_t kWidths[8] = {0, 8, 16, 32, 64, 64, 128, 256};
    return registerClass < 8 ? kWidths[registerClass] : previous;
}

}  // namespace

void COperand::MakeRegister(uint8_t number, uint32_t registerClass) {
    kind_ = 1;
    payload_ = (static_cast<uint64_t>(registerClass) << 32) | number;
    width_ = WidthOfClass(registerClass, width_);
}

void COperand::MakeMemory(uint32_t mode, uint8_t index, uint8_t base, int32_t displacement,
                          uint32_t width) {
    kind_ = 2;
    payload_ = mode | (static_cast<uint64_t>(index) << 32) | (static_cast<uint64_t>(base) << 40);
    std::memcpy(data_, &displacement, sizeof displacement);
    width_ = width;
}

void COperand::MakeConstant(const void* sixteenBytes, uint32_t width) {
    kind_ = 3;
    payload_ = (payload_ & ~0xFFFFFFFFull) | kModeConstantPool;
    std::memcpy(data_, sixteenBytes, sizeof data_);
    width_ = width;
}

void COperand::MakeImmediate8(int8_t value) {
    kind_ = 4;
    width_ = 8;
    payload_ = (payload_ & ~0xFFull) | static_cast<uint8_t>(value);
}

void COperand::MakeImmediate16(int16_t value) {
    kind_ = 5;
    width_ = 16;
    payload_ = (payload_ & ~0xFFFFull) | static_cast<uint16_t>(value);
}

void COperand::MakeImmediate32(int32_t value) {
    kind_ = 6;
    width_ = 32;
    payload_ = (payload_ & ~0xFFFFFFFFull) | static_cast<uint32_t>(value);
}

void COperand::MakeImmediate64(int64_t value) {
    kind_ = 7;
    width_ = 64;
    payload_ = static_cast<uint64_t>(value);
}

void COperand::MakeCallLabel(uint32_t label) {
    kind_ = 8;
    width_ = 16;
    payload_ = (payload_ & ~0xFFFFull) | (label & 0xFFFF);
}

void COperand::MakeJumpLabel(uint32_t label) {
    kind_ = 10;
    width_ = 32;
    payload_ = (payload_ & ~0xFFFFull) | (label & 0xFFFF);
}

void COperand::MakeAddress64(uint64_t address) {
    kind_ = 9;
    width_ = 64;
    payload_ = address;
}

void COperand::MakeAddress32(uint32_t value) {
    kind_ = 9;
    width_ = 32;
    payload_ = (payload_ & ~0xFFFFFFFFull) | value;
}

const COperand* OperandOrEmpty(const COperand* operand) {
    static const COperand kEmpty = [] {
        COperand op;
        std::memset(&op, 0, sizeof op);
        return op;
    }();
    return operand ? operand : &kEmpty;
}

COperandPool::COperandPool() : next_(nullptr), cursor_(slots_), end_(slots_ + kSlots) {
    std::memset(static_cast<void*>(slots_), 0, sizeof slots_);
}

COperand* COperandPool::Allocate() {
    if (cursor_ == end_) return nullptr;
    return cursor_++;
}

namespace {

struct RegisterTable {
    COperand gpr[4][16];  // classes 1-4
    COperand mmx[8];
    COperand xmm[16];
    COperand ymm[16];
    COperand none;
};

}  // namespace


static RegisterTable& Registers() {
    // Built during static initialisation of the library and only read afterwards.
    static RegisterTable table = [] {
        RegisterTable t;
        std::memset(static_cast<void*>(&t), 0, sizeof t);
        for (uint32_t c = 1; c <= 4; ++c)
            for (uint8_t n = 0; n < 16; ++n) t.gpr[c - 1][n].MakeRegister(n, c);
        for (uint8_t n = 0; n < 8; ++n) t.mmx[n].MakeRegister(n, 5);
        for (uint8_t n = 0; n < 16; ++n) t.xmm[n].MakeRegister(n, 6);
        for (uint8_t n = 0; n < 16; ++n) t.ymm[n].MakeRegister(n, 7);
        t.none.MakeRegister(kNoRegister, 0);
        return t;
    }();
    return table;
}

namespace {
// Forces the table to be built while the library loads.
[[maybe_unused]] RegisterTable& gRegistersAtLoad = Registers();
}  // namespace

COperand* StaticRegisterOperands::Get(RegisterClass registerClass, uint8_t number) {
    RegisterTable& t = Registers();
    if (number == kNoRegister) return &t.none;
    switch (registerClass) {
        case RegisterClass::Gpr8:
        case RegisterClass::Gpr16:
        case RegisterClass::Gpr32:
        case RegisterClass::Gpr64:
            return number < 16 ? &t.gpr[static_cast<uint32_t>(registerClass) - 1][number] : nullptr;
        case RegisterClass::Mmx: return number < 8 ? &t.mmx[number] : nullptr;
        case RegisterClass::Xmm: return number < 16 ? &t.xmm[number] : nullptr;
        case RegisterClass::Ymm: return number < 16 ? &t.ymm[number] : nullptr;
        default: return nullptr;
    }
}

COperand* StaticRegisterOperands::NoRegister() { return &Registers().none; }

bool OperandIsRegister(const COperand* o) { return OperandOrEmpty(o)->IsRegister(); }
bool OperandIsImmediate(const COperand* o) { return OperandOrEmpty(o)->IsImmediate(); }
bool OperandIsImmediate8(const COperand* o) { return OperandOrEmpty(o)->IsImmediate8(); }
bool OperandIsImmediate32(const COperand* o) { return OperandOrEmpty(o)->IsImmediate32(); }
bool OperandIsMemory(const COperand* o) { return OperandOrEmpty(o)->IsMemory(); }
bool OperandIsConstantPoolMemory(const COperand* o) { return OperandOrEmpty(o)->IsConstantPoolMemory(); }
bool OperandHasIndexRegister(const COperand* o) { return OperandOrEmpty(o)->HasIndexRegister(); }
uint8_t OperandRegisterNumber(const COperand* o) { return OperandOrEmpty(o)->GetRegisterNumber(); }
uint8_t OperandBaseRegister(const COperand* o) { return OperandOrEmpty(o)->GetBaseRegister(); }
uint8_t OperandIndexRegister(const COperand* o) { return OperandOrEmpty(o)->GetIndexRegister(); }

int32_t OperandImmediateValue(const COperand* o) {
    const COperand* op = OperandOrEmpty(o);
    switch (op->Kind()) {
        case OperandKind::Imm8: return op->GetValue8();
        case OperandKind::Imm16: return op->GetValue16();
        case OperandKind::Imm32: return static_cast<int32_t>(op->GetValue());
        default: return 0;
    }
}

void OffsetMemoryOperand(COperand* o, int32_t delta) {
    if (!o) return;
    o->MakeMemory(o->GetValue(), o->GetIndexRegister(), o->GetBaseRegister(),
                  static_cast<int32_t>(static_cast<uint32_t>(o->GetDisplacement()) +
                                       static_cast<uint32_t>(delta)),
                  o->GetWidth());
}

void SetOperandWidth(COperand* o, uint32_t bits) {
    if (o) o->SetWidth(bits);
}

}  // namespace WGFShaderCompilerEncoder
