/*
 * Constants read no operands, so whatever the passed vector held is dropped.
 */
#include "framework/kernforge/qorir/ConstantValue.h"

namespace Qor::Kernforge::ir {

void ConstantValue::calculateEffectiveOperandVector(ValueVector& operands) { operands.clear(); }

}  // namespace Qor::Kernforge::ir
