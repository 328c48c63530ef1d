// Helpers the two layout nodes share when they turn values into immediates.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler::dagdetail {

// The load kind of an immediate of `type` (float 4, double 5, integer 6); 0 for other types.
inline int32_t ImmediateLoadKind(int32_t type) {
    switch (type) {
        case LITERAL_FLOAT: return NODE_LOAD_FLOAT;
        case LITERAL_DOUBLE: return NODE_LOAD_DOUBLE;
        case LITERAL_INTEGER: return NODE_LOAD_INT;
        default: return 0;
    }
}

// Steps 4 and 5 of becoming an immediate load: operands 2 and 3 lose their type, operands 0-3
// their producers, and the node its ordering lists (its users still read it).
inline void DropLinksOfImmediateLoad(ExpressionQuad& node) {
    node.operands[2].value.kind = LITERAL_NONE;
    node.operands[3].value.kind = LITERAL_NONE;
    for (int i = 0; i < 4; ++i) node.operands[i].node = nullptr;
    node.orderPredecessors.Release();
    node.memoryPredecessors.Release();
    node.memorySuccessors.Release();
    node.followers.Release();
}

}  // namespace WGFShaderCompiler::dagdetail
