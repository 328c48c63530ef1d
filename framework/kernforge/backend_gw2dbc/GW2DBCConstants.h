// The constants of the byte code: the register banks, the bank bit of a register word, the
// record kinds that are not instructions, and the printed names of parameter type codes and
// qualifier codes.
#pragma once

#include <cstdint>
#include <ostream>

namespace Qor::Kernforge {

enum RegisterType : int32_t {
    REGISTER_FLOAT = 0,
    REGISTER_INT = 1,
};

struct GW2DBCConstants {
    // Bit 15 of a register word: set for an int register.
    static constexpr uint16_t registerTypeMask_ = 0x8000;

    // First bytes of the records that are not instructions.
    static constexpr unsigned char kernelMetadataRecord_ = 160;
    static constexpr unsigned char parameterRecord_ = 161;
    static constexpr unsigned char parameterMetadataRecord_ = 162;
    static constexpr unsigned char textureRecord_ = 163;
    static constexpr unsigned char commentRecord_ = 164;
    static constexpr unsigned char versionRecord_ = 165;

    // Parameter qualifiers.
    static constexpr int qualifierIn_ = 1;
    static constexpr int qualifierOut_ = 2;

    // Type codes of metadata and parameter records.
    enum TypeCode : int {
        kFloat = 1, kFloat2, kFloat3, kFloat4, kFloat2x2, kFloat3x3, kFloat4x4,
        kInt, kInt2, kInt3, kInt4, kString, kBool, kBool2, kBool3, kBool4,
    };

    // The stream outputs of a type code ("float" ... "bool4") and of a qualifier code ("in",
    // "out"); any other code is refused ("false").
    struct TypeName {
        int code;
    };
    struct QualifierName {
        int code;
    };
};

std::ostream& operator<<(std::ostream& os, GW2DBCConstants::TypeName type);
std::ostream& operator<<(std::ostream& os, GW2DBCConstants::QualifierName qualifier);

}  // namespace Qor::Kernforge
