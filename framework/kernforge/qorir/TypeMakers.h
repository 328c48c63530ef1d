// Argument-free makers of the fixed IR types: each call returns a new type object of one kind.
#pragma once

#include <memory>

#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {

// These are bare atomic types; there is no maker for a vector of one element.
std::shared_ptr<Type> makeBoolType();
std::shared_ptr<Type> makeFloatType();
std::shared_ptr<Type> makeIntType();
std::shared_ptr<Type> makeSampleOptionType();
// The digit is the element count, from 2 to 4, and the word before it is the element kind.
std::shared_ptr<Type> makeBool2Type();
std::shared_ptr<Type> makeBool3Type();
std::shared_ptr<Type> makeBool4Type();
std::shared_ptr<Type> makeFloat2Type();
std::shared_ptr<Type> makeFloat3Type();
std::shared_ptr<Type> makeFloat4Type();
std::shared_ptr<Type> makeInt2Type();
std::shared_ptr<Type> makeInt3Type();
std::shared_ptr<Type> makeInt4Type();
// Only square shapes are offered here.
std::shared_ptr<Type> makeFloat2x2Type();
std::shared_ptr<Type> makeFloat3x3Type();
std::shared_ptr<Type> makeFloat4x4Type();
// The digits run from 1 to 4, one maker for each.
std::shared_ptr<Type> makeImage1Type();
std::shared_ptr<Type> makeImage2Type();
std::shared_ptr<Type> makeImage3Type();
std::shared_ptr<Type> makeImage4Type();
// The remaining types take no size or kind.
std::shared_ptr<Type> makeImageRefType();
std::shared_ptr<Type> makeRegionType();
std::shared_ptr<Type> makeVoidType();

}  // namespace Qor::Kernforge
