// Translations between the front end's type descriptor (TType) and the kernel value type
// (GlintworkType) that the kernel analysis records and the back ends use.
#pragma once

#include <memory>

#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/glintwork/GlintworkType.h"

namespace Qor::Kernforge {
class ParseTreeTyped;
}

namespace Qor::Kernforge::BackEndTypeUtils {

// The GlintworkType code of the sample option (GlintworkType leaves 20 unnamed for it).
constexpr GlintworkType::BasicType kSampleOptionType = GlintworkType::BasicType(20);

// void, float, int (also for image references), bool, region or the sample option, shaped by
// the matrix, sampler, vector and array fields. Structures, addresses and unknown basic types
// are refused ("false").
GlintworkType getGlintworkType(TType type);
// The same for a typed parse-tree node's type.
GlintworkType getGlintworkType(const std::shared_ptr<ParseTreeTyped>& node);

// A local descriptor of a kernel value type. Arrays of images are refused ("!type.isArray()"),
// the unknown type and the sample option too ("false").
TType getTType(const GlintworkType& type);

// The scalar element of a scalar, vector or region (float) type; anything else is refused
// ("false").
GlintworkType getElementType(const GlintworkType& type);

}  // namespace Qor::Kernforge::BackEndTypeUtils
