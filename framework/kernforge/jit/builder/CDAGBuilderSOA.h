// The DAG builder of the SOA layout (code type 2): the Scalar builder with index arithmetic of
// its own node kinds (and 72/75, add 71/74, shift 73), so that the SOA generators keep index
// arithmetic apart from ordinary integer arithmetic. Everything else, the nodes of every
// opcode included, is the Scalar builder's.
#pragma once

#include "framework/kernforge/jit/builder/CDAGBuilderScalar.h"

namespace WGFShaderCompiler {

class CDAGBuilderSOA final : public CDAGBuilderScalar {
public:
    CDAGBuilderSOA() = default;
    ~CDAGBuilderSOA() override = default;

    // The flag is set for the index of a relative access, and for a constant buffer's scaled
    // index.
    int32_t GetRelativeIndexKind(bool flag) const override { return flag ? 75 : 72; }
    int32_t GetIndexOffsetKind(bool flag) const override { return flag ? 74 : 71; }
    int32_t GetIndexShiftKind() const override { return 73; }
};

}  // namespace WGFShaderCompiler
