// Hands out the numbers that name the values DAG nodes produce.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/codegen/LiteralValue.h"

namespace WGFShaderCompiler {

class TempIdentifierManager {
public:
    TempIdentifierManager() = default;
    virtual ~TempIdentifierManager() = default;

    // `out` becomes a value identifier (tag 1) of `type` with the next number. A type other
    // than 1-4 gives an identifier of type 0 and number 0 and uses no number.
    LiteralValue& NewIdentifier(LiteralValue& out, int32_t type);
    // Numbering starts again at 0.
    void Reset() { nextNumber = 0; }

    int32_t nextNumber = 0;
};

}  // namespace WGFShaderCompiler
