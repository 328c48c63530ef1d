// Translations between the kernel value type (GlintworkType) and IR types, and between image
// types and their pixel types.
#pragma once

#include <memory>

#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/glintwork/GlintworkType.h"
#include "framework/kernforge/type/ImageType.h"
#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {
class ParameterData;
}

namespace Qor::Kernforge::TypeUtils {

// The sample-option code of GlintworkType (its enumeration leaves 20 unnamed).
constexpr int32_t kSampleOptionBasicType = 20;

// bool/int/float scalars and vectors, float matrices, images, region, sample option and void;
// an array GlintworkType gives an ArrayType of its size. "unknown" and codes outside 0 to 22
// are refused ("false").
std::shared_ptr<Type> getType(const GlintworkType& type);
// The IR type of a front-end type descriptor, through its kernel value type.
std::shared_ptr<Type> getType(const TType& type);
// The IR type of a kernel parameter's value type.
std::shared_ptr<Type> getParameterType(const ParameterData& parameter);

// Images of 1 to 4 channels, bool/int/float scalars and vectors of 1 to 4 elements; never an
// array. Everything else is refused ("Untranslatable type encountered"; a sample option
// "Primitive type enum corruption suspected").
GlintworkType getFrontEndType(std::shared_ptr<Type> type);

// Float for one channel, else a float vector of the channel count.
std::shared_ptr<Type> getPixelType(std::shared_ptr<ImageType> imageType);

// The image type whose pixel type this is: a float vector or a float. Other vectors are
// refused; any other type gives an empty pointer.
std::shared_ptr<ImageType> getImageType(std::shared_ptr<Type> pixelType);

}  // namespace Qor::Kernforge::TypeUtils
