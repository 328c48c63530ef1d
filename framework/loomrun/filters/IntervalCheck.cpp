/*
 * Tests a parameter's value against its own bounds and, on failure, throws an exception whose text
 * is built from the parameter's name, value and interval.
 */
#include "framework/loomrun/filters/IntervalCheck.h"

#include <sstream>
#include <string>

#include "outside/qor_core/Exceptions.h"

namespace Qor {
namespace {

// Both bounds are included, so 1 passes in [0, 1]. NaN fails, because its comparisons are false.
bool inside(float value, float lower, float upper) { return value >= lower && value <= upper; }

void write(std::ostream& os, float value) { os << value; }
void write(std::ostream& os, const float2& value) { os << "(" << value.x << ", " << value.y << ")"; }

template <typename T>
[[noreturn]] void refuse(const Tidewire::IntervalParameter<T>& parameter) {
    std::ostringstream text;
    text << "Range error: " << parameter.name().c_str() << " ";
    write(text, parameter.value());
    text << " lies outside its interval [";
    write(text, parameter.lowerBound());
    text << ", ";
    write(text, parameter.upperBound());
    text << "]";
    throw ParameterException(__FILE__, __LINE__, text.str());
}

}  // namespace

void refuseOutsideInterval(const Tidewire::IntervalParameter<float>& parameter) {
    if (!inside(parameter.value(), parameter.lowerBound(), parameter.upperBound())) refuse(parameter);
}

void refuseOutsideInterval(const Tidewire::IntervalParameter<float2>& parameter) {
    const float2& v = parameter.value();
    const float2& lower = parameter.lowerBound();
    const float2& upper = parameter.upperBound();
    // One bad component is enough, and the message shows the whole pair: (0.5, 3) against (0, 0)
    // and (1, 2) is refused for its y.
    if (!inside(v.x, lower.x, upper.x) || !inside(v.y, lower.y, upper.y)) refuse(parameter);
}

}  // namespace Qor
