/*
 * Clears a literal record, tags it as an identifier and, for a type in range, stamps it with the
 * next counter value.
 */
#include "framework/kernforge/jit/dag/TempIdentifierManager.h"

namespace WGFShaderCompiler {

LiteralValue& TempIdentifierManager::NewIdentifier(LiteralValue& out, int32_t type) {
    out.Clear();
    out.tag = LITERAL_TAG_IDENTIFIER;
    if (type >= LITERAL_FLOAT && type <= LITERAL_ADDRESS) {
        out.kind = type;
        out.lanes[0] = static_cast<uint32_t>(nextNumber);
        ++nextNumber;
    }
    return out;
}

}  // namespace WGFShaderCompiler
