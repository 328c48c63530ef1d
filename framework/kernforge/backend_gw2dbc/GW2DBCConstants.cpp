/*
 * Turns the numeric type and qualifier codes of declaration records into the words a listing
 * prints, by table for types and by switch for qualifiers.
 */
#include "framework/kernforge/backend_gw2dbc/GW2DBCConstants.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

std::ostream& operator<<(std::ostream& os, GW2DBCConstants::TypeName type) {
    static const char* const names[] = {"float", "float2", "float3", "float4", "float2x2", "float3x3",
                                        "float4x4", "int", "int2", "int3", "int4", "string",
                                        "bool", "bool2", "bool3", "bool4"};
    // Codes start at 1, so kBool2, code 14, is names[13]; the check keeps 0 and 17 from indexing
    // past the table.
    QOR_CHECK(type.code >= 1 && type.code <= 16, "false");
    return os << names[type.code - 1];
}

std::ostream& operator<<(std::ostream& os, GW2DBCConstants::QualifierName qualifier) {
    switch (qualifier.code) {
        case GW2DBCConstants::qualifierIn_: return os << "in";
        case GW2DBCConstants::qualifierOut_: return os << "out";
        default: QOR_THROW("false");
    }
}

}  // namespace Qor::Kernforge
