// From the front end's type descriptor to the kernel value type, and whether a data-flow
// parameter holds the value type a kernel value type stands for.
#pragma once

#include <memory>

#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/glintwork/GlintworkType.h"

namespace Qor::Tidewire {
class ParameterBase;
}

namespace Qor::Kernforge::TypeConverter {

// Samplers, non-float matrices and non-numeric basic types are caller errors (assertions).
GlintworkType::BasicType toGlintworkBasicType(const TType& t);
// Arrays take the declared size (not the maximum size).
GlintworkType toGlintworkType(const TType& t);
// Compares the parameter's value-type name with the one the basic type stands for; the array
// flag is not looked at. Images, region and the rest assert "false".
bool valueTypeMatches(const GlintworkType& type, std::shared_ptr<Tidewire::ParameterBase> parameter);
bool valueMatchesType(const TType& t, std::shared_ptr<Tidewire::ParameterBase> parameter);

}  // namespace Qor::Kernforge::TypeConverter
