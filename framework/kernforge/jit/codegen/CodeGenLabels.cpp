/*
 * Lets frame code be completed after the code around it has been emitted. Two cursors into the
 * encoder's instruction list take late insertions, and remembered subroutine adjustments get their
 * immediates once the size is known.
 */
#include "framework/kernforge/jit/codegen/CodeGenLabels.h"

namespace WGFShaderCompiler {

void CodeGenLabels::Reset() {
    prologue_ = epilogue_ = nullptr;
    beforeSubroutineEntry_ = subroutineEntry_ = nullptr;
    releases_.clear();
}

CodeGenLabels::CInstructionNode* CodeGenLabels::Insert(CInstructionNode*& point, int32_t id, COperand* a,
                                                       COperand* b, COperand* c) {
    if (point == nullptr) return nullptr;
    // The cursor is a reference to the member, so inserting A and then B after P gives P, A, B.
    point = encoder_->InsertAfter(point, id, a, b, c, nullptr);
    return point;
}

CodeGenLabels::CInstructionNode* CodeGenLabels::InsertAtPrologue(int32_t id, COperand* a, COperand* b, COperand* c) {
    return Insert(prologue_, id, a, b, c);
}

CodeGenLabels::CInstructionNode* CodeGenLabels::InsertAtEpilogue(int32_t id, COperand* a, COperand* b, COperand* c) {
    return Insert(epilogue_, id, a, b, c);
}

void CodeGenLabels::RecordSubroutineEntry(CInstructionNode* before, CInstructionNode* adjustment) {
    beforeSubroutineEntry_ = before;
    subroutineEntry_ = adjustment;
    releases_.clear();
}

bool CodeGenLabels::FillSubroutineFrame(int32_t size) {
    if (subroutineEntry_ == nullptr) return false;
    WGFShaderCompilerEncoder::SetNodeImmediate32(subroutineEntry_, size);
    // With size 64 and two releases, three instructions get the immediate 64, so each release
    // undoes exactly what the entry adjustment did.
    for (CInstructionNode* release : releases_) WGFShaderCompilerEncoder::SetNodeImmediate32(release, size);
    releases_.clear();
    beforeSubroutineEntry_ = subroutineEntry_ = nullptr;
    return true;
}

}  // namespace WGFShaderCompiler
