// Character and entity references of the XML reader: the 252 character entities of HTML 4.01
// plus "apos", "cr", "lf" and "tab", and numeric references.
#pragma once

#include <cstdint>
#include <string_view>

#include "wirrow/xml/XmlError.h"

namespace talvo {

struct entity_t {
    const char* name;
    uint32_t code_point;
};

// The 256 entries, in the order of their definition.
const entity_t* entity_table();
inline constexpr size_t entity_count = 256;

// The entry named exactly `name` (case-sensitive), or null.
const entity_t* find_entity(std::string_view name);
// The code point of a reference name (the text between "&" and ";"): "#" decimal digits or
// "#x" hexadecimal digits (read up to the first non-digit, wrapping in 32 bits), else a named
// entity. Throws std::range_error("entity name not found").
uint32_t entity_code_point(std::string_view name);
// The interned UTF-8 form of a code point; the default range for 0.
byte_range_t code_point_text(uint32_t code_point);
// The interned text a reference token ("&name;") stands for; the default range when it
// cannot be resolved. Never throws.
byte_range_t resolve_reference(const byte_range_t& token) noexcept;

}  // namespace talvo
