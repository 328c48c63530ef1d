// The check of filters whose parameters cannot be used outside the intervals they declare. An
// interval parameter's bounds are advisory (setting a value never clamps or refuses it); a
// filter that would otherwise make an image of another size, or of NaN, refuses its run.
#pragma once

#include "framework/tidewire/IntervalParameter.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

// Raises ParameterException "Range error: <name> <value> lies outside its interval [<lower>,
// <upper>]" when the value, or a component of it, is below its lower bound, above its upper
// bound or not a number.
void refuseOutsideInterval(const Tidewire::IntervalParameter<float>& parameter);
void refuseOutsideInterval(const Tidewire::IntervalParameter<float2>& parameter);

}  // namespace Qor
