/*
 * Translates between Glintwork type codes and typed host parameters. One direction looks up a
 * parameter's type name in a shared table, which initialize must build before getTypeCode is used
 * and terminate frees. The other direction picks a C++ value type from a type code at run time and
 * creates a plain or an interval parameter of it. The metadata overload at the end chooses among
 * the other construction functions by the entries it finds.
 */
#include "framework/kernforge/glintwork/GlintworkParameter.h"

#include <type_traits>

#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

using Kernforge::GlintworkType;
using Tidewire::FloatSequence;
using Tidewire::Float4Sequence;
using Tidewire::IntervalParameter;
using Tidewire::Parameter;

// Owned by this class and non-null just between initialize and terminate; the assertions in both
// refuse a second call in a row.
QorMap<QorString, GlintworkParameter::TypeCode>* GlintworkParameter::pTypeidToTypeCode = nullptr;

namespace {

// An empty tag that carries a type into a generic lambda without constructing a value of it.
template <class T>
struct Type {
    using type = T;
};

// Calls f(Type<T>{}) with the value type of basic-type code 0 to 14; any other code is refused.
template <class F>
decltype(auto) withValueType(GlintworkType::BasicType code, F&& f) {
    // All branches must return the same type, as the return type is deduced. The callers' lambdas
    // therefore declare ParameterPtr, since Parameter<T>::create works on a different T in each
    // branch. A new basic type needs a case here, a row in initialize and a matching branch in
    // zeroOf.
    switch (code) {
    case GlintworkType::Bool: return f(Type<bool>{});
    case GlintworkType::Int: return f(Type<int>{});
    case GlintworkType::Float: return f(Type<float>{});
    case GlintworkType::Bool2: return f(Type<bool2>{});
    case GlintworkType::Bool3: return f(Type<bool3>{});
    case GlintworkType::Bool4: return f(Type<bool4>{});
    case GlintworkType::Int2: return f(Type<int2>{});
    case GlintworkType::Int3: return f(Type<int3>{});
    case GlintworkType::Int4: return f(Type<int4>{});
    case GlintworkType::Float2: return f(Type<float2>{});
    case GlintworkType::Float3: return f(Type<float3>{});
    case GlintworkType::Float4: return f(Type<float4>{});
    case GlintworkType::Float2x2: return f(Type<float2x2>{});
    case GlintworkType::Float3x3: return f(Type<float3x3>{});
    case GlintworkType::Float4x4: return f(Type<float4x4>{});
    default: QOR_THROW("false");
    }
}

// The zero of a value type: the scalars' zero and false, the vectors built from that scalar,
// the matrices default-constructed.
template <class T>
T zeroOf() {
    // if constexpr drops the branches that do not fit T, so a conversion such as T(false) need not
    // compile for a matrix. The last branch is what float2, float3 and float4 reach.
    if constexpr (std::is_same_v<T, bool>)
        return false;
    else if constexpr (std::is_arithmetic_v<T>)
        return T(0);
    else if constexpr (std::is_same_v<T, float2x2> || std::is_same_v<T, float3x3> || std::is_same_v<T, float4x4>)
        return T();
    else if constexpr (std::is_same_v<T, bool2> || std::is_same_v<T, bool3> || std::is_same_v<T, bool4>)
        return T(false);
    else if constexpr (std::is_same_v<T, int2> || std::is_same_v<T, int3> || std::is_same_v<T, int4>)
        return T(0);
    else
        return T(0.0f);
}

template <class T>
void insertCode(QorMap<QorString, GlintworkParameter::TypeCode>& map, GlintworkType::BasicType code, bool isArray) {
    // The key must be the same text that data_type_name gives for a parameter of type T, or
    // getTypeCode will not find it.
    map.emplace(QorString(Tidewire::type_name(typeid(T))), GlintworkParameter::TypeCode{code, isArray});
}


}  // namespace

void GlintworkParameter::initialize() {
    QOR_ASSERT(!pTypeidToTypeCode);
    auto* map = QOR_NEW QorMap<QorString, TypeCode>();
    insertCode<bool>(*map, GlintworkType::Bool, false);
    insertCode<int>(*map, GlintworkType::Int, false);
    insertCode<float>(*map, GlintworkType::Float, false);
    insertCode<bool2>(*map, GlintworkType::Bool2, false);
    insertCode<bool3>(*map, GlintworkType::Bool3, false);
    insertCode<bool4>(*map, GlintworkType::Bool4, false);
    insertCode<int2>(*map, GlintworkType::Int2, false);
    insertCode<int3>(*map, GlintworkType::Int3, false);
    insertCode<int4>(*map, GlintworkType::Int4, false);
    insertCode<float2>(*map, GlintworkType::Float2, false);
    insertCode<float3>(*map, GlintworkType::Float3, false);
    insertCode<float4>(*map, GlintworkType::Float4, false);
    insertCode<float2x2>(*map, GlintworkType::Float2x2, false);
    insertCode<float3x3>(*map, GlintworkType::Float3x3, false);
    insertCode<float4x4>(*map, GlintworkType::Float4x4, false);
    // A sequence is filed under its element type with the array flag set: FloatSequence gives
    // Float and true, where a plain float gives Float and false.
    insertCode<FloatSequence>(*map, GlintworkType::Float, true);
    insertCode<Float4Sequence>(*map, GlintworkType::Float4, true);
    // Published last, so the shared pointer does not expose a half-filled table.
    pTypeidToTypeCode = map;
}

void GlintworkParameter::terminate() {
    QOR_ASSERT(pTypeidToTypeCode);
    deleteTagged(pTypeidToTypeCode);
    // Back to null, so that initialize may run again and getTypeCode refuses to run in between.
    pTypeidToTypeCode = nullptr;
}

void GlintworkParameter::getTypeCode(const std::shared_ptr<const Tidewire::ParameterBase>& parameter,
                                     GlintworkType::BasicType& basicType, bool& isArray) {
    QOR_ASSERT(pTypeidToTypeCode != 0);
    auto it = pTypeidToTypeCode->find(QorString(parameter->data_type_name()));
    // An unlisted type is reported as Unknown rather than refused. isArray is not written in that
    // case, so a caller has to test basicType before reading it.
    if (it == pTypeidToTypeCode->end()) {
        basicType = GlintworkType::Unknown;
        return;
    }
    basicType = it->second.basicType;
    isArray = it->second.isArray;
}

GlintworkParameter::ParameterPtr GlintworkParameter::constructParameter(const QorString& name, GlintworkType type,
                                                                        const QorString& description) {
    // Of the array types, just those with Float elements pass; a Float4 array is refused here
    // although the lookup table knows Float4Sequence.
    QOR_CHECK(!type.isArray() || (type.basicType() == GlintworkType::Float),
              "!type.isArray() || (type.basicType() == Kernforge::GlintworkType::FLOAT )");
    if (type.isArray()) {
        const int32_t size = type.arraySize();
        // Size 3 gives three values of 0.0f. A size of zero or below gives an empty sequence;
        // without the clamp, -1 would turn into a huge size_t.
        FloatSequence zeros(static_cast<size_t>(size > 0 ? size : 0), 0.0f);
        return Parameter<FloatSequence>::create(zeros, name, description);
    }
    return withValueType(type.basicType(), [&](auto t) -> ParameterPtr {
        using T = typename decltype(t)::type;
        return Parameter<T>::create(zeroOf<T>(), name, description);
    });
}

GlintworkParameter::ParameterPtr GlintworkParameter::constructParameter(const QorString& name, GlintworkType type,
                                                                        const QorString& description,
                                                                        const ParameterPtr& defaultValue) {
    return withValueType(type.basicType(), [&](auto t) -> ParameterPtr {
        using T = typename decltype(t)::type;
        // Checked before the dereference below. The default's value is read as T, so it has to
        // hold the value type that the type code selects.
        QOR_ASSERT(defaultValue);
        return Parameter<T>::create(defaultValue->typedValue<T>(), name, description);
    });
}

GlintworkParameter::ParameterPtr GlintworkParameter::constructIntervalParameter(
    const QorString& name, GlintworkType type, const QorString& description, const ParameterPtr& defaultValue,
    const ParameterPtr& minimum, const ParameterPtr& maximum) {
    return withValueType(type.basicType(), [&](auto t) -> ParameterPtr {
        using T = typename decltype(t)::type;
        QOR_ASSERT(defaultValue && minimum && maximum);
        // Each of the three must hold exactly T; another value type is refused by the typed access.
        return IntervalParameter<T>::create(defaultValue->typedValue<T>(), minimum->typedValue<T>(),
                                            maximum->typedValue<T>(), name, description);
    });
}

GlintworkParameter::ParameterPtr GlintworkParameter::constructIntervalParameter(const QorString& name,
                                                                                GlintworkType type,
                                                                                const QorString& description,
                                                                                const ParameterPtr& minimum,
                                                                                const ParameterPtr& maximum) {
    // Wraps the zero in a parameter because the six-argument overload takes its default in that
    // form. It is built from the same type code, so the typed read there matches; that overload
    // reads just the value and applies name and description itself.
    ParameterPtr zero = withValueType(type.basicType(), [&](auto t) -> ParameterPtr {
        using T = typename decltype(t)::type;
        return Parameter<T>::create(zeroOf<T>(), name, description);
    });
    return constructIntervalParameter(name, type, description, zero, minimum, maximum);
}

GlintworkParameter::ParameterPtr GlintworkParameter::constructIntervalParameter(
    const QorString& name, GlintworkType type, const Kernforge::ParserMetadataEntries& metadata) {
    auto find = [&](const char* key) -> ParameterPtr {
        // The first entry of that name wins if there are duplicates, and a missing one gives null.
        for (const Kernforge::ParserMetadataEntry& entry : metadata)
            if (entry.isEqualByName(key)) return entry.parameter();
        return nullptr;
    };
    const ParameterPtr descriptionEntry = find("description");
    const ParameterPtr minimum = find("minValue");
    const ParameterPtr maximum = find("maxValue");
    const ParameterPtr defaultValue = find("defaultValue");
    // Without a description entry the text is empty; an entry that is present has its value read
    // as a QorString.
    const QorString description = descriptionEntry ? descriptionEntry->typedValue<QorString>() : QorString();

    // An interval needs both bounds and a type other than Bool. With minValue 0 and maxValue 10
    // but no defaultValue, the result is an interval parameter that defaults to zero; with
    // minValue alone, the bound is ignored and a plain parameter results.
    if (type.basicType() != GlintworkType::Bool && minimum && maximum) {
        if (defaultValue) return constructIntervalParameter(name, type, description, defaultValue, minimum, maximum);
        return constructIntervalParameter(name, type, description, minimum, maximum);
    }
    if (defaultValue) return constructParameter(name, type, description, defaultValue);
    return constructParameter(name, type, description);
}

}  // namespace Qor
