#include "framework/kernforge/parser_image_kernel/engine/ScannerNumbers.h"

#include <locale.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace Qor::Kernforge {

int32_t scanIntegerValue(const char* text) {
    const long long value = std::strtoll(text, nullptr, 0);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}

float scanFloatValue(const char* text) {
    // The "C" locale keeps "." the decimal point even when the host changed its locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const double value = cLocale ? strtod_l(text, nullptr, cLocale) : std::strtod(text, nullptr);
    // Rounding to the nearest float: above FLT_MAX by half a unit in the last place or more
    // is infinity. Written out because the plain conversion is undefined for such values.
    const double halfUlpAboveMax = double(FLT_MAX) + std::ldexp(1.0, 103);
    if (std::fabs(value) >= halfUlpAboveMax)
        return value > 0 ? INFINITY : -INFINITY;
    if (std::fabs(value) > double(FLT_MAX)) return value > 0 ? FLT_MAX : -FLT_MAX;
    return float(value);
}

}  // namespace Qor::Kernforge
