#include "framework/kernforge/type/Type.h"

#include "framework/kernforge/type/TypeConstants.h"

namespace Qor::Kernforge {

const char* const TypeConstants::boolTypeString_ = "bool";
const char* const TypeConstants::floatTypeString_ = "float";
const char* const TypeConstants::intTypeString_ = "int";
const char* const TypeConstants::sampleOptionTypeString_ = "_sample_option";
const char* const TypeConstants::imageTypeString_ = "image";
const char* const TypeConstants::imageRefTypeString_ = "imageRef";
const char* const TypeConstants::regionTypeString_ = "region";
const char* const TypeConstants::stringTypeString_ = "string";
const char* const TypeConstants::voidTypeString_ = "void";

std::ostream& operator<<(std::ostream& os, const Type& type) {
    type.serialize(os, nullptr);
    return os;
}

}  // namespace Qor::Kernforge
