#include "framework/kernforge/jit/encoder/Encoder.h"

#include <cstring>
#include <mutex>

#include "framework/kernforge/jit/encoder/CodeWriter.h"
#include "framework/kernforge/jit/encoder/EncoderRequest.h"
#include "framework/kernforge/jit/runtime/CodeBlock.h"

namespace WGFShaderCompilerEncoder {

CEncoder::CEncoder(const InstructionInfo* table) : table_(table) {
    writer_ = new (std::nothrow) CCodeWriter();
    if (!writer_) throw BadAllocation();
}

CEncoder::~CEncoder() {
    delete writer_;
    FreeNodesAndPools();
}

void CEncoder::FreeNodesAndPools() {
    for (CInstructionNode* n = first_; n;) {
        CInstructionNode* next = n->next;
        delete n;
        n = next;
    }
    first_ = last_ = nullptr;
    instructionCount_ = 0;
    for (COperandPool* p = firstPool_; p;) {
        COperandPool* next = p->GetNext();
        delete p;
        p = next;
    }
    firstPool_ = currentPool_ = nullptr;
}

int32_t CEncoder::Begin(uint32_t codeKind, uint32_t vectorKind, uint32_t) {
    vectorKind_ = vectorKind;
    writer_->Reset(codeKind);
    FreeNodesAndPools();
    return 0;
}

COperand* CEncoder::NewOperand() {
    COperand* op = currentPool_ ? currentPool_->Allocate() : nullptr;
    if (!op) {
        COperandPool* pool = new (std::nothrow) COperandPool();
        if (!pool) throw BadAllocation();
        if (currentPool_)
            currentPool_->SetNext(pool);
        else
            firstPool_ = pool;
        currentPool_ = pool;
        op = pool->Allocate();
    }
    op->Clear();
    return op;
}

COperand* CEncoder::GetRegister8(uint8_t n) { return StaticRegisterOperands::Get(RegisterClass::Gpr8, n); }
COperand* CEncoder::GetRegister16(uint8_t n) { return StaticRegisterOperands::Get(RegisterClass::Gpr16, n); }
COperand* CEncoder::GetRegister32(uint8_t n) { return StaticRegisterOperands::Get(RegisterClass::Gpr32, n); }
COperand* CEncoder::GetRegister64(uint8_t n) { return StaticRegisterOperands::Get(RegisterClass::Gpr64, n); }
COperand* CEncoder::GetRegisterMmx(uint8_t n) { return StaticRegisterOperands::Get(RegisterClass::Mmx, n); }
COperand* CEncoder::GetRegisterXmm(uint8_t n) { return StaticRegisterOperands::Get(RegisterClass::Xmm, n); }
COperand* CEncoder::GetRegisterYmm(uint8_t n) { return StaticRegisterOperands::Get(RegisterClass::Ymm, n); }

COperand* CEncoder::GetVectorRegister(uint8_t n) {
    if (vectorKind_ == 0) return GetRegisterXmm(n);
    if (vectorKind_ == 1) return GetRegisterYmm(n);
    return nullptr;
}

uint32_t CEncoder::GetVectorWidth() { return vectorKind_ == 0 ? 128 : vectorKind_ == 1 ? 256 : 0; }

COperand* CEncoder::MakeImmediate8(int32_t value) {
    COperand* op = NewOperand();
    op->MakeImmediate8(static_cast<int8_t>(value));
    return op;
}

COperand* CEncoder::MakeImmediate16(int32_t value) {
    COperand* op = NewOperand();
    op->MakeImmediate16(static_cast<int16_t>(value));
    return op;
}

COperand* CEncoder::MakeImmediate32(int32_t value) {
    COperand* op = NewOperand();
    op->MakeImmediate32(value);
    return op;
}

COperand* CEncoder::MakeImmediate(int32_t value) {
    return value >= -128 && value <= 127 ? MakeImmediate8(value) : MakeImmediate32(value);
}

COperand* CEncoder::MakeIndexedMemory(uint32_t scaleCode, uint8_t index, int32_t displacement,
                                      uint32_t width) {
    COperand* op = NewOperand();
    op->MakeMemory((scaleCode & 3) + 4, index, 5, displacement, width);
    return op;
}

COperand* CEncoder::MakeBaseMemory(uint8_t base, int32_t displacement, uint32_t width) {
    COperand* op = NewOperand();
    op->MakeMemory(kModeBaseOnly, 0, base, displacement, width);
    return op;
}

COperand* CEncoder::MakeMemory(uint32_t mode, uint8_t index, uint8_t base, int32_t displacement,
                               uint32_t width) {
    COperand* op = NewOperand();
    op->MakeMemory(mode, index, base, displacement, width);
    return op;
}

COperand* CEncoder::MakeSplatConstant(uint32_t value, uint32_t width) {
    const uint32_t lanes[4] = {value, value, value, value};
    return MakeConstant(lanes, width);
}

COperand* CEncoder::MakeConstant(const void* sixteenBytes, uint32_t width) {
    COperand* op = NewOperand();
    op->MakeConstant(sixteenBytes, width);
    return op;
}

COperand* CEncoder::CopyMemoryOperand(const COperand* operand) {
    const COperand* src = OperandOrEmpty(operand);
    return MakeMemory(src->GetValue(), src->GetIndexRegister(), src->GetBaseRegister(),
                      src->GetDisplacement(), src->GetWidth());
}

uint32_t CEncoder::NewLabel() { return writer_->TakeNextLabel(); }

COperand* CEncoder::MakeAddress32(uint32_t value) {
    COperand* op = NewOperand();
    op->MakeAddress32(value);
    return op;
}

COperand* CEncoder::MakeCallTarget(uint32_t label) {
    COperand* op = NewOperand();
    op->MakeCallLabel(label);
    return op;
}

COperand* CEncoder::MakeJumpTarget(uint32_t label) {
    COperand* op = NewOperand();
    op->MakeJumpLabel(label);
    return op;
}

COperand* CEncoder::MakeLabelTarget(uint32_t label) { return MakeJumpTarget(label); }

COperand* CEncoder::MakeImmediate64(int64_t value) {
    COperand* op = NewOperand();
    op->MakeImmediate64(value);
    return op;
}

COperand* CEncoder::MakeRoutineAddress(const void* routine) {
    COperand* op = NewOperand();
    op->MakeAddress64(reinterpret_cast<uint64_t>(routine));
    return op;
}

void CEncoder::SetBranchOptions(bool shorten, bool drop) { writer_->SetBranchFlags(shorten, drop); }

void CEncoder::SetProfiling(bool on) { writer_->SetProfilingFlag(on); }

void CEncoder::TakeConstantBuffer(WGFShaderCompiler::CodeBlock* block) { writer_->GiveConstantBuffer(block); }

void CEncoder::SetConstantBuffer(const uint32_t* data, uint32_t byteLength, uint32_t laneCount) {
    writer_->SetImmediateConstantBuffer(data, byteLength, laneCount);
}

CInstructionNode* CEncoder::BindLabel(uint32_t label) {
    auto* node = new (std::nothrow) CInstructionNode{};
    if (!node) throw BadAllocation();
    node->id = static_cast<int32_t>(label);
    node->isLabel = 1;
    node->previous = last_;
    if (last_)
        last_->next = node;
    else
        first_ = node;
    last_ = node;
    return node;
}

CInstructionNode* CEncoder::Emit(int32_t id, COperand* op0, COperand* op1, COperand* op2, COperand* op3) {
    return InsertAfter(last_, id, op0, op1, op2, op3);
}

CInstructionNode* CEncoder::InsertAfter(CInstructionNode* after, int32_t id, COperand* op0,
                                        COperand* op1, COperand* op2, COperand* op3) {
    auto* node = new (std::nothrow) CInstructionNode{};
    if (!node) throw BadAllocation();
    node->id = id;
    node->operand0 = op0;
    node->operand1 = op1;
    node->operand2 = op2;
    node->operand3 = op3;
    node->lock = lockMark_;
    lockMark_ = 0;
    node->isLabel = 0;
    if (!after) {
        if (!first_) {
            first_ = last_ = node;
            ++instructionCount_;
            return node;
        }
        after = last_;
    }
    node->previous = after;
    node->next = after->next;
    if (after->next)
        after->next->previous = node;
    else
        last_ = node;
    after->next = node;
    ++instructionCount_;
    return node;
}

int32_t CEncoder::RemoveNode(CInstructionNode* node) {
    if (!node) return 0;
    if (node->previous)
        node->previous->next = node->next;
    else
        first_ = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        last_ = node->previous;
    if (!node->isLabel) --instructionCount_;
    delete node;
    return 1;
}

int32_t CEncoder::RemoveNopNode(CInstructionNode* node) {
    if (!node || node->isLabel || node->id != kPlaceholderNopId) return 0;
    return RemoveNode(node);
}

StatusCode CEncoder::Finish(WGFShaderCompiler::CodeBlock* block) {
    const StatusCode opened = writer_->OpenBuffer(block, instructionCount_);
    if (opened != kStatusOk) return opened;
    uint8_t scratch[ZYDIS_MAX_INSTRUCTION_LENGTH];
    for (CInstructionNode* node = first_; node; node = node->next) {
        if (node->isLabel) {
            writer_->PlaceLabel(static_cast<uint32_t>(node->id));
            continue;
        }
        if (node->id < 0 || node->id >= kInstructionCount) throw kStatusFail;
        const InstructionInfo* row = &table_[node->id];
        const uint32_t length = EncodeInstruction(node, row, scratch, sizeof scratch);
        const COperand* op0 = OperandOrEmpty(node->operand0);
        // The fix-ups patch fixed offsets of the near forms; anything else would be patched in
        // the wrong place, so it is refused.
        switch (op0->Kind()) {
            case OperandKind::JumpLabel:
                if (row->iclass == static_cast<uint32_t>(Iclass::JMP)) {
                    if (length != 5 || scratch[0] != 0xE9) throw kStatusFail;
                    writer_->AddJumpFixup(op0->GetValue() & 0xFFFF);
                } else {
                    if (length != 6 || scratch[0] != 0x0F || (scratch[1] & 0xF0) != 0x80) throw kStatusFail;
                    writer_->AddBranchFixup(op0->GetValue() & 0xFFFF);
                }
                break;
            case OperandKind::CallLabel:
                if (length != 5 || scratch[0] != 0xE8) throw kStatusFail;
                writer_->AddCallFixup(op0->GetValue() & 0xFFFF);
                break;
            case OperandKind::Address:
                if (length != 5 || (scratch[0] != 0xE8 && scratch[0] != 0xE9)) throw kStatusFail;
                writer_->AddAddressCallFixup(op0->GetWidth() == 64
                                                 ? op0->GetValue64()
                                                 : static_cast<uint64_t>(static_cast<int64_t>(
                                                       static_cast<int32_t>(op0->GetValue()))));
                break;
            default:
                for (const COperand* op : {node->operand0, node->operand1, node->operand2}) {
                    if (OperandIsConstantPoolMemory(op)) {
                        writer_->AddConstantFixup(op->GetConstantBytes(), length, node, row);
                        break;
                    }
                }
                break;
        }
        writer_->Append(scratch, length);
    }
    return writer_->FinishCode(block);
}

void InitializeEncoding() {
    static std::once_flag once;
    std::call_once(once, [] { (void)EncodingOfIclass(0); });
}

void SetNodeImmediate32(CInstructionNode* node, int32_t value) {
    if (!node) return;
    for (COperand* op : {node->operand0, node->operand1, node->operand2})
        if (op && op->IsImmediate32()) op->MakeImmediate32(value);
}

}  // namespace WGFShaderCompilerEncoder
