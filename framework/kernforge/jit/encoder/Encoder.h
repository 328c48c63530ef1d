// The instruction encoder of the shader JIT: code generators record x86-64 instructions as a
// doubly linked list of nodes with operands from pools; `Finish` has the code writer encode the
// list into executable memory.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/encoder/InstructionTable.h"
#include "framework/kernforge/jit/encoder/Operand.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {
class CodeBlock;
}

namespace WGFShaderCompilerEncoder {

class CCodeWriter;

enum class VectorKind : uint32_t { Xmm = 0, Ymm = 1 };

// One node of the instruction list: an instruction (id 0-1067) or a label (id = label number).
struct CInstructionNode {
    int32_t id;
    COperand* operand1;
    COperand* operand2;
    COperand* operand3;
    COperand* operand0;  // the first operand as written in assembly
    uint8_t lock;        // 1: the instruction carries a LOCK prefix
    uint32_t isLabel;    // 1 for a label node
    CInstructionNode* next;
    CInstructionNode* previous;
};

// The id of the operand-less NOP that code generators use as a placeholder.
inline constexpr int32_t kPlaceholderNopId = 348;

class IEncoder {
public:
    virtual ~IEncoder() = default;

    virtual int32_t Begin(uint32_t codeKind, uint32_t vectorKind, uint32_t width) = 0;
    virtual COperand* GetRegister8(uint8_t number) = 0;
    virtual COperand* GetRegister16(uint8_t number) = 0;
    virtual COperand* GetRegister32(uint8_t number) = 0;
    virtual COperand* GetRegister64(uint8_t number) = 0;
    virtual COperand* GetRegisterMmx(uint8_t number) = 0;
    virtual COperand* GetRegisterXmm(uint8_t number) = 0;
    virtual COperand* GetRegisterYmm(uint8_t number) = 0;
    virtual COperand* GetVectorRegister(uint8_t number) = 0;
    virtual uint32_t GetVectorWidth() = 0;
    virtual COperand* MakeImmediate8(int32_t value) = 0;
    virtual COperand* MakeImmediate16(int32_t value) = 0;
    virtual COperand* MakeImmediate32(int32_t value) = 0;
    virtual COperand* MakeImmediate(int32_t value) = 0;
    virtual COperand* MakeIndexedMemory(uint32_t scaleCode, uint8_t index, int32_t displacement,
                                        uint32_t width) = 0;
    virtual COperand* MakeBaseMemory(uint8_t base, int32_t displacement, uint32_t width) = 0;
    virtual COperand* MakeMemory(uint32_t mode, uint8_t index, uint8_t base, int32_t displacement,
                                 uint32_t width) = 0;
    virtual COperand* MakeSplatConstant(uint32_t value, uint32_t width) = 0;
    virtual COperand* MakeConstant(const void* sixteenBytes, uint32_t width) = 0;
    virtual COperand* CopyMemoryOperand(const COperand* operand) = 0;
    virtual uint32_t NewLabel() = 0;
    virtual COperand* MakeAddress32(uint32_t value) = 0;
    virtual COperand* MakeCallTarget(uint32_t label) = 0;
    virtual COperand* MakeJumpTarget(uint32_t label) = 0;
    virtual COperand* MakeLabelTarget(uint32_t label) = 0;
    virtual COperand* MakeImmediate64(int64_t value) = 0;
    virtual COperand* MakeRoutineAddress(const void* routine) = 0;
    virtual void SetBranchOptions(bool shorten, bool drop) = 0;
    virtual void SetProfiling(bool on) = 0;
    virtual void TakeConstantBuffer(WGFShaderCompiler::CodeBlock* block) = 0;
    virtual void SetConstantBuffer(const uint32_t* data, uint32_t byteLength, uint32_t laneCount) = 0;
    virtual CInstructionNode* BindLabel(uint32_t label) = 0;
    virtual CInstructionNode* Emit(int32_t id, COperand* op0, COperand* op1, COperand* op2,
                                   COperand* op3) = 0;
    virtual CInstructionNode* InsertAfter(CInstructionNode* after, int32_t id, COperand* op0,
                                          COperand* op1, COperand* op2, COperand* op3) = 0;
    virtual CInstructionNode* GetLastNode() = 0;
    virtual CInstructionNode* GetFirstNode() = 0;
    virtual int32_t RemoveNode(CInstructionNode* node) = 0;
    virtual int32_t RemoveNopNode(CInstructionNode* node) = 0;
    virtual StatusCode Finish(WGFShaderCompiler::CodeBlock* block) = 0;
    virtual void LockNext() = 0;

    // One operation per instruction form: each passes its id and its operands, unchanged and in
    // assembly order, to Emit and returns the new node. The forms do not check their operands;
    // a combination that cannot be encoded makes Finish fail.
#define KF_FORM(NAME, id, count) KF_FORM_##count(NAME, id)
#define KF_FORM_0(NAME, id) \
    CInstructionNode* NAME() { return Emit(id, nullptr, nullptr, nullptr, nullptr); }
#define KF_FORM_1(NAME, id) \
    CInstructionNode* NAME(COperand* a) { return Emit(id, a, nullptr, nullptr, nullptr); }
#define KF_FORM_2(NAME, id) \
    CInstructionNode* NAME(COperand* a, COperand* b) { return Emit(id, a, b, nullptr, nullptr); }
#define KF_FORM_3(NAME, id)                                          \
    CInstructionNode* NAME(COperand* a, COperand* b, COperand* c) { \
        return Emit(id, a, b, c, nullptr);                           \
    }
#define KF_FORM_4(NAME, id)                                                       \
    CInstructionNode* NAME(COperand* a, COperand* b, COperand* c, COperand* d) { \
        return Emit(id, a, b, c, d);                                              \
    }
#define KF_FORM_CL(NAME, id) \
    CInstructionNode* NAME(COperand* a) { return Emit(id, a, GetRegister8(1), nullptr, nullptr); }
#define KF_COMPARE(NAME, id, count) KF_FORM_##count(NAME, id)
// The TEST form shares its name with the test framework's macro; where that macro exists,
// call the form as (encoder.TEST)(a, b).
#pragma push_macro("TEST")
#undef TEST
#include "framework/kernforge/jit/encoder/InstructionForms.inc"
#pragma pop_macro("TEST")
#undef KF_FORM_0
#undef KF_FORM_1
#undef KF_FORM_2
#undef KF_FORM_3
#undef KF_FORM_4
};

class CEncoder final : public IEncoder {
public:
    // `table` is SseInstructionTable or AvxInstructionTable (1,068 rows).
    explicit CEncoder(const InstructionInfo* table);
    ~CEncoder() override;
    CEncoder(const CEncoder&) = delete;
    CEncoder& operator=(const CEncoder&) = delete;

    int32_t Begin(uint32_t codeKind, uint32_t vectorKind, uint32_t width) override;
    COperand* GetRegister8(uint8_t number) override;
    COperand* GetRegister16(uint8_t number) override;
    COperand* GetRegister32(uint8_t number) override;
    COperand* GetRegister64(uint8_t number) override;
    COperand* GetRegisterMmx(uint8_t number) override;
    COperand* GetRegisterXmm(uint8_t number) override;
    COperand* GetRegisterYmm(uint8_t number) override;
    COperand* GetVectorRegister(uint8_t number) override;
    uint32_t GetVectorWidth() override;
    COperand* MakeImmediate8(int32_t value) override;
    COperand* MakeImmediate16(int32_t value) override;
    COperand* MakeImmediate32(int32_t value) override;
    COperand* MakeImmediate(int32_t value) override;
    COperand* MakeIndexedMemory(uint32_t scaleCode, uint8_t index, int32_t displacement,
                                uint32_t width) override;
    COperand* MakeBaseMemory(uint8_t base, int32_t displacement, uint32_t width) override;
    COperand* MakeMemory(uint32_t mode, uint8_t index, uint8_t base, int32_t displacement,
                         uint32_t width) override;
    COperand* MakeSplatConstant(uint32_t value, uint32_t width) override;
    COperand* MakeConstant(const void* sixteenBytes, uint32_t width) override;
    COperand* CopyMemoryOperand(const COperand* operand) override;
    uint32_t NewLabel() override;
    COperand* MakeAddress32(uint32_t value) override;
    COperand* MakeCallTarget(uint32_t label) override;
    COperand* MakeJumpTarget(uint32_t label) override;
    COperand* MakeLabelTarget(uint32_t label) override;
    COperand* MakeImmediate64(int64_t value) override;
    COperand* MakeRoutineAddress(const void* routine) override;
    void SetBranchOptions(bool shorten, bool drop) override;
    void SetProfiling(bool on) override;
    void TakeConstantBuffer(WGFShaderCompiler::CodeBlock* block) override;
    void SetConstantBuffer(const uint32_t* data, uint32_t byteLength, uint32_t laneCount) override;
    CInstructionNode* BindLabel(uint32_t label) override;
    CInstructionNode* Emit(int32_t id, COperand* op0, COperand* op1, COperand* op2,
                           COperand* op3) override;
    CInstructionNode* InsertAfter(CInstructionNode* after, int32_t id, COperand* op0,
                                  COperand* op1, COperand* op2, COperand* op3) override;
    CInstructionNode* GetLastNode() override { return last_; }
    CInstructionNode* GetFirstNode() override { return first_; }
    int32_t RemoveNode(CInstructionNode* node) override;
    int32_t RemoveNopNode(CInstructionNode* node) override;
    StatusCode Finish(WGFShaderCompiler::CodeBlock* block) override;
    void LockNext() override { lockMark_ = 1; }

    int32_t GetInstructionCount() const { return instructionCount_; }
    const InstructionInfo* GetInstructionTable() const { return table_; }
    CCodeWriter& GetCodeWriter() { return *writer_; }
    uint8_t GetLockMark() const { return lockMark_; }
    // The operand pools of the current compile (first pool; null when none was needed).
    const COperandPool* GetFirstPool() const { return firstPool_; }

private:
    COperand* NewOperand();
    void FreeNodesAndPools();

    CInstructionNode* first_ = nullptr;
    CInstructionNode* last_ = nullptr;
    int32_t instructionCount_ = 0;
    const InstructionInfo* table_;
    CCodeWriter* writer_ = nullptr;
    uint8_t lockMark_ = 0;
    uint32_t vectorKind_ = 0;
    COperandPool* firstPool_ = nullptr;
    COperandPool* currentPool_ = nullptr;
};

// Prepares the encoding machinery once per process; later and concurrent calls wait for the
// first one to finish and then return.
void InitializeEncoding();

// Every Imm32 among operands 0, 1 and 2 of the node takes the value.
void SetNodeImmediate32(CInstructionNode* node, int32_t value);

}  // namespace WGFShaderCompilerEncoder
