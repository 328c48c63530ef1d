// Between kernel value types and data-flow parameters: the kernel value type a parameter holds,
// whether a parameter fits a value type, and parameters of a value type made from lists of
// numbers or truth values. Every parameter made here is a plain Tidewire::Parameter<T> whose
// value and default are the given value.
//
// Value types only: images, strings and arrays of value types are outside the mapping, and so
// is the region type except in getBasicType (its stored type is the framework's world-space
// position and extent). Every refusal throws InternalException "false" and changes nothing;
// only constructFloatMatrix answers a bad count with an empty pointer.
#pragma once

#include <memory>
#include <string>

#include "framework/kernforge/glintwork/GlintworkType.h"
#include "framework/tidewire/ParameterBase.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge::ParameterCreate {

using ParameterPtr = std::shared_ptr<Tidewire::ParameterBase>;

// Whether the parameter holds the stored type of a value type (bool to float4x4); any other
// basic type is refused.
bool typesMatch(const GlintworkType::BasicType& basicType, const ParameterPtr& parameter);
// The basic type of the parameter's stored type, tried from bool through float4x4, then region.
GlintworkType::BasicType getBasicType(const ParameterPtr& parameter);
// The non-array type of getBasicType.
GlintworkType getType(const ParameterPtr& parameter);

// 1 to 4 values: int, int2, int3 or int4 holding the values in order.
ParameterPtr constructInt(const QorVector<int>& values, const std::string& name);
// 1 to 4 values: float, float2, float3 or float4.
ParameterPtr constructFloat(const QorVector<float>& values, const std::string& name);
// 4, 9 or 16 values: float2x2, float3x3 or float4x4, copied row by row; empty for other counts.
ParameterPtr constructFloatMatrix(const QorVector<float>& values, const std::string& name);
// A float scalar or vector type as constructFloat, a float matrix type as constructFloatMatrix;
// the count of values, not the type, picks the stored type. Other types are refused.
ParameterPtr constructFloat(const QorVector<float>& values, const std::string& name, const GlintworkType& type);
// Any count: a parameter of a float sequence.
ParameterPtr constructFloatArray(const QorVector<float>& values, const std::string& name);
// 1 to 4 values: bool, bool2, bool3 or bool4.
ParameterPtr constructBool(const QorVector<bool>& values, const std::string& name);
// A parameter of the type's stored type with every element zero or false (value types only).
ParameterPtr getParameter(const std::string& name, const GlintworkType& type);

}  // namespace Qor::Kernforge::ParameterCreate
