// Small builders of DAG nodes and declarations for the DAG tests.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace dagtest {

using namespace WGFShaderCompiler;

// Declarations of a shader of `type` with `temps` temp registers and x# arrays of the given
// sizes, laid out.
inline std::unique_ptr<CDeclarations> MakeDeclarations(int32_t type, int32_t temps,
                                                       std::initializer_list<int32_t> arrays = {}) {
    auto d = std::make_unique<CDeclarations>();
    d->SetShaderType(type);
    d->SetTempCount(temps);
    uint32_t n = 0;
    for (int32_t size : arrays) d->DeclareIndexableTemp(n++, size);
    d->AssignRegisterLayout();
    return d;
}

inline LiteralValue Identifier(uint32_t number, int32_t type = LITERAL_FLOAT) {
    LiteralValue v;
    v.kind = type;
    v.tag = LITERAL_TAG_IDENTIFIER;
    v.lanes[0] = number;
    return v;
}

inline LiteralValue TempComponent(uint32_t flat, int32_t type = LITERAL_FLOAT) {
    LiteralValue v;
    v.kind = type;
    v.tag = LITERAL_TAG_TEMP;
    v.lanes[0] = flat;
    return v;
}

inline LiteralValue RegisterKey(uint32_t operandType, uint32_t index) {
    LiteralValue v;
    v.tag = LITERAL_TAG_REGISTER;
    v.lanes[0] = MakeOperandKey(operandType, index);
    return v;
}

inline LiteralValue Immediate(uint32_t value, int32_t type = LITERAL_INTEGER) {
    LiteralValue v;
    if (type == LITERAL_FLOAT)
        v.SetFloat(value);
    else
        v.SetInteger(value);
    return v;
}

// `user` reads `producer` in operand `slot`, as the builders link them.
inline void Link(ExpressionQuad& user, int slot, ExpressionQuad& producer, uint8_t mask = 0) {
    user.operands[slot].node = &producer;
    user.operands[slot].value = producer.operands[0].value;
    user.operands[slot].mask = mask;
    producer.users.Append(&user);
}

}  // namespace dagtest
