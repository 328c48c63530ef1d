/*
 * Maps a front-end type descriptor to a kernel value type in two steps, basic type first and array
 * size second, and then compares that type with the value type a parameter holds. The comparison
 * goes through a C++ type descriptor chosen by basic type, so a basic type without one raises.
 */
#include "framework/kernforge/glintwork/TypeConverter.h"

#include <cstring>
#include <typeinfo>

#include "framework/tidewire/ParameterBase.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Kernforge::TypeConverter {

GlintworkType::BasicType toGlintworkBasicType(const TType& t) {
    QOR_ASSERT(!t.isSampler());
    // Matrices are handled first because their basic type is float as well; further down, a 3x3
    // matrix would come out as Float3.
    if (t.isMatrix()) {
        QOR_ASSERT(t.getBasicType() == EbtFloat);
        return GlintworkType::getMatrixType(GlintworkType::Float, t.getNominalSize());
    }
    GlintworkType::BasicType scalar;
    switch (t.getBasicType()) {
    case EbtFloat: scalar = GlintworkType::Float; break;
    case EbtInt: scalar = GlintworkType::Int; break;
    case EbtBool: scalar = GlintworkType::Bool; break;
    default: QOR_THROW("false");
    }
    // A nominal size below 2 means a scalar, which keeps 0 away from getVectorType, where it would
    // raise.
    if (t.getNominalSize() < 2) return scalar;
    return GlintworkType::getVectorType(scalar, t.getNominalSize());
}

GlintworkType toGlintworkType(const TType& t) {
    const GlintworkType::BasicType b = toGlintworkBasicType(t);
    return t.isArray() ? GlintworkType(b, t.getArraySize()) : GlintworkType(b);
}

namespace {

// The returned references stay valid, since typeid objects live as long as the program.
const std::type_info& valueTypeOf(GlintworkType::BasicType b) {
    switch (b) {
    case GlintworkType::Bool: return typeid(bool);
    case GlintworkType::Int: return typeid(int32_t);
    case GlintworkType::Float: return typeid(float);
    case GlintworkType::Bool2: return typeid(bool2);
    case GlintworkType::Bool3: return typeid(bool3);
    case GlintworkType::Bool4: return typeid(bool4);
    case GlintworkType::Int2: return typeid(int2);
    case GlintworkType::Int3: return typeid(int3);
    case GlintworkType::Int4: return typeid(int4);
    case GlintworkType::Float2: return typeid(float2);
    case GlintworkType::Float3: return typeid(float3);
    case GlintworkType::Float4: return typeid(float4);
    case GlintworkType::Float2x2: return typeid(float2x2);
    case GlintworkType::Float3x3: return typeid(float3x3);
    case GlintworkType::Float4x4: return typeid(float4x4);
    default: QOR_THROW("false");
    }
}

}  // namespace

bool valueTypeMatches(const GlintworkType& type, std::shared_ptr<Tidewire::ParameterBase> parameter) {
    // Runs before the null check, so an image or region type raises "false" even when the
    // parameter is null.
    const std::type_info& wanted = valueTypeOf(type.basicType());
    QOR_ENFORCE_NOT_NULL(parameter.get());
    // Identity by decorated name, never by descriptor address: types made in other libraries match.
    return std::strcmp(parameter->data_type_name(), Tidewire::type_name(wanted)) == 0;
}

bool valueMatchesType(const TType& t, std::shared_ptr<Tidewire::ParameterBase> parameter) {
    return valueTypeMatches(toGlintworkType(t), std::move(parameter));
}

}  // namespace Qor::Kernforge::TypeConverter
