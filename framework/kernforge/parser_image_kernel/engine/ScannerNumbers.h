// Number conversions of the kernel-language scanners.
#pragma once

#include <cstdint>

namespace Qor::Kernforge {

// An integer literal as written (decimal, octal with a leading 0, hexadecimal with 0x or 0X),
// as a 32-bit int; values above 2147483647 become 2147483647.
int32_t scanIntegerValue(const char* text);

// A float literal (digits, an optional point and fraction, an optional exponent) read as a
// double and rounded to the nearest float: beyond the float range it is infinity, below its
// smallest magnitude 0 or a denormal. The point is always ".", whatever the process locale.
float scanFloatValue(const char* text);

}  // namespace Qor::Kernforge
