/*
 * Maps between the C++ type stored in a parameter and the kernel's basic types, in both
 * directions. Reading goes through holds, a dynamic cast that typesMatch selects by basic type and
 * getBasicType tries type after type. Making goes the other way: the construct functions pick the
 * stored type from the number of values, and make builds the parameter. getParameter joins the two
 * by turning a type into a count of zeros and handing that to the construct functions. Nothing
 * here keeps state between calls.
 */
#include "framework/kernforge/utils/ParameterCreate.h"

#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Geometry.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Kernforge::ParameterCreate {

namespace {

QorString qorString(const std::string& s) { return QorString(s.begin(), s.end()); }

// A parameter is of a stored type when it is a Parameter<T> or derives from one.
template <typename T>
bool holds(const ParameterPtr& parameter) {
    // The cast of an empty pointer is empty too, so a null parameter holds no type: typesMatch
    // answers false for a value type, and getBasicType ends in its throw.
    return std::dynamic_pointer_cast<Tidewire::Parameter<T>>(parameter) != nullptr;
}

template <typename T>
ParameterPtr make(const T& value, const std::string& name) {
    return Tidewire::Parameter<T>::create(value, qorString(name));
}

template <typename V, typename E>
ParameterPtr makeVector(const QorVector<E>& values, const std::string& name) {
    V v;
    // Reads V::kSize values without checking that they are there; the switch in makeScalarOrVector
    // picks a V that fits the count.
    for (int i = 0; i < V::kSize; ++i) v[i] = values[static_cast<size_t>(i)];
    return make(v, name);
}

template <typename M>
ParameterPtr makeMatrix(const QorVector<float>& values, const std::string& name) {
    M m;
    // Copies as many floats as the list has, not as many as M holds, so M must fit the count.
    // constructFloatMatrix ensures this by choosing M from the size: 9 values go into a float3x3.
    std::copy(values.begin(), values.end(), m.begin());
    return make(m, name);
}

// The scalar, 2-, 3- and 4-vector of one element type by value count.
template <typename E, typename V2, typename V3, typename V4>
ParameterPtr makeScalarOrVector(const QorVector<E>& values, const std::string& name) {
    switch (values.size()) {
    // The cast makes E the type that make deduces, whatever type the element access itself yields,
    // so a one-element bool list becomes a Parameter<bool>.
    case 1: return make(static_cast<E>(values[0]), name);
    case 2: return makeVector<V2>(values, name);
    case 3: return makeVector<V3>(values, name);
    case 4: return makeVector<V4>(values, name);
    // An empty list lands here as well as one of five or more, so values[0] above is read only
    // when it exists.
    default: QOR_THROW("false");
    }
}

}  // namespace

bool typesMatch(const GlintworkType::BasicType& basicType, const ParameterPtr& parameter) {
    switch (basicType) {
    case GlintworkType::Bool: return holds<bool>(parameter);
    case GlintworkType::Int: return holds<int>(parameter);
    case GlintworkType::Float: return holds<float>(parameter);
    case GlintworkType::Bool2: return holds<bool2>(parameter);
    case GlintworkType::Bool3: return holds<bool3>(parameter);
    case GlintworkType::Bool4: return holds<bool4>(parameter);
    case GlintworkType::Int2: return holds<int2>(parameter);
    case GlintworkType::Int3: return holds<int3>(parameter);
    case GlintworkType::Int4: return holds<int4>(parameter);
    case GlintworkType::Float2: return holds<float2>(parameter);
    case GlintworkType::Float3: return holds<float3>(parameter);
    case GlintworkType::Float4: return holds<float4>(parameter);
    case GlintworkType::Float2x2: return holds<float2x2>(parameter);
    case GlintworkType::Float3x3: return holds<float3x3>(parameter);
    case GlintworkType::Float4x4: return holds<float4x4>(parameter);
    default: QOR_THROW("false");
    }
}

GlintworkType::BasicType getBasicType(const ParameterPtr& parameter) {
    // Holds just the types typesMatch accepts. Adding one it refuses would make the loop below
    // throw before reaching the later entries and the region check.
    static const GlintworkType::BasicType kValueTypes[] = {
        GlintworkType::Bool,   GlintworkType::Bool2,    GlintworkType::Bool3,    GlintworkType::Bool4,
        GlintworkType::Int,    GlintworkType::Int2,     GlintworkType::Int3,     GlintworkType::Int4,
        GlintworkType::Float,  GlintworkType::Float2,   GlintworkType::Float3,   GlintworkType::Float4,
        GlintworkType::Float2x2, GlintworkType::Float3x3, GlintworkType::Float4x4};
    for (GlintworkType::BasicType t : kValueTypes)
        if (typesMatch(t, parameter)) return t;
    // Checked apart from the loop because typesMatch throws for Region instead of comparing.
    if (holds<PositionExtentInWorldSpace>(parameter)) return GlintworkType::Region;
    QOR_THROW("false");
}

GlintworkType getType(const ParameterPtr& parameter) { return GlintworkType(getBasicType(parameter)); }

ParameterPtr constructInt(const QorVector<int>& values, const std::string& name) {
    return makeScalarOrVector<int, int2, int3, int4>(values, name);
}

ParameterPtr constructFloat(const QorVector<float>& values, const std::string& name) {
    return makeScalarOrVector<float, float2, float3, float4>(values, name);
}

ParameterPtr constructBool(const QorVector<bool>& values, const std::string& name) {
    return makeScalarOrVector<bool, bool2, bool3, bool4>(values, name);
}

ParameterPtr constructFloatMatrix(const QorVector<float>& values, const std::string& name) {
    switch (values.size()) {
    case 4: return makeMatrix<float2x2>(values, name);
    case 9: return makeMatrix<float3x3>(values, name);
    case 16: return makeMatrix<float4x4>(values, name);
    default: return nullptr;
    }
}

// The type only chooses between the two families, so a bad count fails differently in each: six
// values throw with Float2, but give an empty pointer with Float2x2.
ParameterPtr constructFloat(const QorVector<float>& values, const std::string& name, const GlintworkType& type) {
    switch (type.basicType()) {
    case GlintworkType::Float:
    case GlintworkType::Float2:
    case GlintworkType::Float3:
    case GlintworkType::Float4: return constructFloat(values, name);
    case GlintworkType::Float2x2:
    case GlintworkType::Float3x3:
    case GlintworkType::Float4x4: return constructFloatMatrix(values, name);
    default: QOR_THROW("false");
    }
}

ParameterPtr constructFloatArray(const QorVector<float>& values, const std::string& name) {
    // The whole list becomes the value of one parameter, so there is no count to refuse; an empty
    // list gives an empty sequence.
    return make(Tidewire::FloatSequence(values.begin(), values.end()), name);
}

ParameterPtr getParameter(const std::string& name, const GlintworkType& type) {
    const GlintworkType::BasicType b = type.basicType();
    // Relies on the enum order: the types after Float4x4 must stop here, or the default branch
    // below would make float parameters of them.
    if (b > GlintworkType::Float4x4) QOR_THROW("false");
    // The element count alone carries the width from here on. Int3 gives three zeros, and
    // constructInt turns three values into an int3.
    const size_t n = static_cast<size_t>(type.nElements());
    switch (b) {
    case GlintworkType::Int:
    case GlintworkType::Int2:
    case GlintworkType::Int3:
    case GlintworkType::Int4: return constructInt(QorVector<int>(n, 0), name);
    case GlintworkType::Bool:
    case GlintworkType::Bool2:
    case GlintworkType::Bool3:
    case GlintworkType::Bool4: return constructBool(QorVector<bool>(n, false), name);
    case GlintworkType::Float2x2:
    case GlintworkType::Float3x3:
    case GlintworkType::Float4x4: return constructFloatMatrix(QorVector<float>(n, 0.0f), name);
    default: return constructFloat(QorVector<float>(n, 0.0f), name);
    }
}

}  // namespace Qor::Kernforge::ParameterCreate
