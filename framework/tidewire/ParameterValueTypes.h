// The value types of node parameters and typed connectors, and the type identity by which
// parameters and connectors are matched.
#pragma once

#include <cstdint>
#include <ostream>
#include <typeinfo>

#include "outside/qor_core/Memory.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Tidewire {

// The platform's decorated run-time name of a type. It is unique per type and the same in
// every library that names the type, so parameters and connectors made in different libraries
// are matched by comparing these strings, never the addresses of type descriptors.
inline const char* type_name(const std::type_info& type) { return type.name(); }

// The framework's "unsigned long": a 32-bit unsigned integer that is a type of its own, distinct
// from `unsigned int` (on the framework's platform both are 32 bits wide but different types,
// and a parameter of one does not accept a value of the other).
struct UnsignedLong {
    uint32_t value = 0;
    constexpr UnsignedLong() = default;
    constexpr UnsignedLong(uint32_t v) : value(v) {}
    constexpr operator uint32_t() const { return value; }
    // Compared (and used in arithmetic) as the 32-bit integer it holds.
    // Decimal, by the stream's unsigned long inserter.
    friend std::ostream& operator<<(std::ostream& os, UnsignedLong v) {
        return os << static_cast<unsigned long>(v.value);
    }
};

// Sequences carried by parameters and connectors.
using FloatSequence = QorVector<float>;
using Float2Sequence = QorVector<float2>;
using Float3Sequence = QorVector<float3>;
using Float4Sequence = QorVector<float4>;

}  // namespace Qor::Tidewire
