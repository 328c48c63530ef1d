// Which temp components a basic block writes and which it reads before writing them; the
// container's varying-write record reuses the two sets for varying and uniform last writes.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/dag/BitSet.h"

namespace WGFShaderCompiler {

class CDeclarations;
class ExpressionQuad;

class BlockLiveness {
public:
    BitSet defined;
    BitSet used;
    int32_t componentCount = 0;
    const CDeclarations* declarations = nullptr;

    // Sizes both sets for componentCount + 4 bits and binds the declarations.
    void Initialize(const CDeclarations* decl, int32_t components);
    void Clear() {
        defined.Clear();
        used.Clear();
    }

    void MarkDefined(int64_t bit) { defined.Set(bit); }
    // A read of a component the block has not written yet.
    void MarkUsed(int64_t bit) {
        if (!defined.Test(bit)) used.Set(bit);
    }
    // A read through a computed index: MarkUsed of `component` of every element of the node's
    // x# array.
    void MarkArrayUsed(const ExpressionQuad& node, uint32_t component);
    // The last write of `bit` stores a varying (defined) or a uniform (used) value.
    void SetWriteVarying(int64_t bit, bool varying);
    // A varying write through a computed index: every element's component becomes varying.
    void MarkArrayVarying(const ExpressionQuad& node, uint32_t component);
};

}  // namespace WGFShaderCompiler
