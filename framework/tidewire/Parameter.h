// Typed node parameters: a current and a default value of one value type, change detection
// that raises the three change flags, text output, copies and visitor dispatch.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "framework/tidewire/ParameterBase.h"
#include "framework/tidewire/ParameterValueTypes.h"
#include "framework/tidewire/ParameterVisitorBase.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

namespace detail {

// The value part of a parameter's text: the value type's stream operator, except for the
// sequences of vectors, whose elements are each followed by one blank.
template <typename T>
void writeParameterValue(std::ostream& os, const T& value) {
    os << value;
}
template <typename V>
    requires(!std::is_same_v<V, float>)
void writeParameterValue(std::ostream& os, const QorVector<V>& values) {
    for (const V& v : values) os << v << ' ';
}

}  // namespace detail

template <typename T>
class Parameter : public ParameterBase {
public:
    using value_type = T;

    Parameter(const T& value, const QorString& name) : Parameter(value, name, QorString()) {}
    Parameter(const T& value, const QorString& name, const QorString& description)
        : ParameterBase(name, description), value_(value), defaultValue_(value) {}
    ~Parameter() override = default;

    // Made with tagged new (memory type 0) and owned by a shared pointer whose deleter is
    // QorDeleter and whose control block comes from QorAllocator.
    static std::shared_ptr<Parameter> create(const T& value, const QorString& name) {
        return create(value, name, QorString());
    }
    static std::shared_ptr<Parameter> create(const T& value, const QorString& name, const QorString& description) {
        return adopt(QOR_NEW Parameter(value, name, description));
    }
    // A parameter holding the value type's zero or empty value; the count has no effect.
    static std::shared_ptr<Parameter> createArray(const QorString& name, const QorString& description, uint64_t count)
        requires(!std::is_same_v<T, FloatSequence>)
    {
        (void)count;
        return create(T(), name, description);
    }

    const T& value() const { return value_; }
    const T& defaultValue() const { return defaultValue_; }

    using ParameterBase::clone;
    std::shared_ptr<ParameterBase> clone() const override { return cloneParameter(); }
    const std::type_info& datatype() const override { return typeid(T); }
    InputConnector* createProxyConnector(Node& node) override;
    void write(std::ostream& os) const override {
        os << name() << ' ' << description() << ' ';
        detail::writeParameterValue(os, value_);
    }
    void setValueFromParameter(const ParameterBase& other) override { setValue(other.typedValue<T>()); }
    void resetToDefaultValue() override { setValue(defaultValue_); }
    // The typed operation for T, or the general one when the visitor has none for T.
    void visit(ParameterVisitorBase& visitor) override { visitor.visit(this); }

    // A plain Parameter<T> (no bounds) with this default, name and description, then set to
    // this value; all three flags set.
    virtual std::shared_ptr<Parameter> cloneParameter() const {
        std::shared_ptr<Parameter> copy = create(defaultValue_, name(), description());
        copy->setValue(value_);
        return copy;
    }
    // Stores v and raises all three flags, unless v equals the current value.
    virtual void setValue(const T& v) {
        if (value_ == v) return;
        value_ = v;
        setDirty();
    }

protected:
    template <typename P>
    static std::shared_ptr<P> adopt(P* parameter) {
        return std::shared_ptr<P>(parameter, QorDeleter(), QorAllocator<P>());
    }

private:
    T value_;
    T defaultValue_;
};

// The 22 value types whose parameters the library exports.
#define QOR_TIDEWIRE_PARAMETER_VALUE_TYPES(X)                                               \
    X(int) X(unsigned int) X(UnsignedLong) X(float) X(bool) X(int2) X(int3) X(int4)         \
    X(bool2) X(bool3) X(bool4) X(float2) X(float3) X(float4) X(float2x2) X(float3x3)        \
    X(float4x4) X(QorString) X(FloatSequence) X(Float2Sequence) X(Float3Sequence)           \
    X(Float4Sequence)

#define QOR_TIDEWIRE_EXTERN_PARAMETER(T) extern template class Parameter<T>;
QOR_TIDEWIRE_PARAMETER_VALUE_TYPES(QOR_TIDEWIRE_EXTERN_PARAMETER)
#undef QOR_TIDEWIRE_EXTERN_PARAMETER

}  // namespace Qor::Tidewire

// The proxy connector and the definition of createProxyConnector, which every instantiation of
// Parameter<T> needs.
#include "framework/tidewire/ParameterInput.h"
