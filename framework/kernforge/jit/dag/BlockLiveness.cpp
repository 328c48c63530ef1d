/*
 * Sizes the two component sets and records accesses through a computed index, where the element is
 * unknown and each element of the array has to be marked. Flat component numbers come from the
 * declarations, so Initialize must run before the array methods.
 */
#include "framework/kernforge/jit/dag/BlockLiveness.h"

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

void BlockLiveness::Initialize(const CDeclarations* decl, int32_t components) {
    const uint32_t bits = static_cast<uint32_t>(components) + 4;
    defined.Allocate(bits);
    used.Allocate(bits);
    componentCount = components;
    declarations = decl;
}

void BlockLiveness::MarkArrayUsed(const ExpressionQuad& node, uint32_t component) {
    const int32_t elements = declarations->GetIndexableTempSize(node.arrayIndex);
    for (int32_t i = 0; i < elements; ++i)
        MarkUsed(declarations->GetFlatComponentIndex(node.arrayIndex, i,
                                                     static_cast<int32_t>(component)));
}

// Keeps a bit in one set at a time, so the latest call wins; callers must report writes in
// execution order.
void BlockLiveness::SetWriteVarying(int64_t bit, bool varying) {
    if (varying) {
        used.Reset(bit);
        defined.Set(bit);
    } else {
        used.Set(bit);
        defined.Reset(bit);
    }
}

void BlockLiveness::MarkArrayVarying(const ExpressionQuad& node, uint32_t component) {
    const int32_t elements = declarations->GetIndexableTempSize(node.arrayIndex);
    // There is no uniform counterpart: a uniform write to one unknown element can't prove that the
    // other elements are uniform.
    for (int32_t i = 0; i < elements; ++i) {
        const int32_t bit = declarations->GetFlatComponentIndex(node.arrayIndex, i,
                                                                static_cast<int32_t>(component));
        used.Reset(bit);
        defined.Set(bit);
    }
}

}  // namespace WGFShaderCompiler
