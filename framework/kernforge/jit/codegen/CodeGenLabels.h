// The frame recorder of a code generator: the places in the instruction list where the function
// frame is completed once the whole shader has been generated (the saves after the prologue,
// the restores before the final RET) and the stack adjustments of the current subroutine, whose
// size is known only at its end.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/kernforge/jit/encoder/Encoder.h"

namespace WGFShaderCompiler {

class CodeGenLabels {
public:
    using CInstructionNode = WGFShaderCompilerEncoder::CInstructionNode;
    using COperand = WGFShaderCompilerEncoder::COperand;

    explicit CodeGenLabels(WGFShaderCompilerEncoder::IEncoder* encoder) : encoder_(encoder) {}
    CodeGenLabels(const CodeGenLabels&) = delete;
    CodeGenLabels& operator=(const CodeGenLabels&) = delete;

    // No positions kept.
    void Reset();

    // The encoder's last node becomes the prologue (epilogue) insertion point.
    void MarkPrologue() { prologue_ = encoder_->GetLastNode(); }
    void MarkEpilogue() { epilogue_ = encoder_->GetLastNode(); }
    CInstructionNode* GetPrologue() const { return prologue_; }
    CInstructionNode* GetEpilogue() const { return epilogue_; }
    // Inserts an instruction at the insertion point; the point moves behind it, so successive
    // insertions keep their order. Null when no point was marked (nothing is inserted).
    CInstructionNode* InsertAtPrologue(int32_t id, COperand* a, COperand* b = nullptr, COperand* c = nullptr);
    CInstructionNode* InsertAtEpilogue(int32_t id, COperand* a, COperand* b = nullptr, COperand* c = nullptr);

    // The entry adjustment of a subroutine and the node before it. Releases recorded before are
    // forgotten: they belong to no subroutine frame.
    void RecordSubroutineEntry(CInstructionNode* before, CInstructionNode* adjustment);
    void AddSubroutineRelease(CInstructionNode* release) { releases_.push_back(release); }
    // Writes `size` into the immediate of the recorded entry adjustment and of every release,
    // then forgets them. False, and nothing changes, without a recorded entry.
    bool FillSubroutineFrame(int32_t size);
    bool HasSubroutineEntry() const { return subroutineEntry_ != nullptr; }
    size_t GetReleaseCount() const { return releases_.size(); }

private:
    CInstructionNode* Insert(CInstructionNode*& point, int32_t id, COperand* a, COperand* b, COperand* c);

    WGFShaderCompilerEncoder::IEncoder* encoder_;
    CInstructionNode* prologue_ = nullptr;
    CInstructionNode* epilogue_ = nullptr;
    CInstructionNode* beforeSubroutineEntry_ = nullptr;
    CInstructionNode* subroutineEntry_ = nullptr;
    std::vector<CInstructionNode*> releases_;
};

}  // namespace WGFShaderCompiler
