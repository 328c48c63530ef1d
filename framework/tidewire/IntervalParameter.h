// Typed parameters that also carry a lower and an upper bound. The bounds describe the useful
// range to hosts and user interfaces; they are stored and handed on, never enforced.
#pragma once

#include <memory>

#include "framework/tidewire/Parameter.h"

namespace Qor::Tidewire {

template <typename T>
class IntervalParameter : public Parameter<T> {
public:
    IntervalParameter(const T& value, const T& lowerBound, const T& upperBound, const QorString& name)
        : IntervalParameter(value, lowerBound, upperBound, name, QorString()) {}
    IntervalParameter(const T& value, const T& lowerBound, const T& upperBound, const QorString& name,
                      const QorString& description)
        : Parameter<T>(value, name, description), lowerBound_(lowerBound), upperBound_(upperBound) {}
    ~IntervalParameter() override = default;

    static std::shared_ptr<IntervalParameter> create(const T& value, const T& lowerBound, const T& upperBound,
                                                     const QorString& name) {
        return create(value, lowerBound, upperBound, name, QorString());
    }
    static std::shared_ptr<IntervalParameter> create(const T& value, const T& lowerBound, const T& upperBound,
                                                     const QorString& name, const QorString& description) {
        return Parameter<T>::adopt(QOR_NEW IntervalParameter(value, lowerBound, upperBound, name, description));
    }

    const T& lowerBound() const { return lowerBound_; }
    const T& upperBound() const { return upperBound_; }

    using ParameterBase::clone;
    // An interval copy: same class, bounds, default, name and description, then set to this
    // value; all three flags set.
    std::shared_ptr<ParameterBase> clone() const override {
        std::shared_ptr<IntervalParameter> copy =
            create(this->defaultValue(), lowerBound_, upperBound_, this->name(), this->description());
        copy->setValue(this->value());
        return copy;
    }
    bool isInterval() const override { return true; }
    // The value (with the change test of setValue) and, from another interval parameter, its
    // bounds; copying bounds raises no change flag.
    void setValueFromParameter(const ParameterBase& other) override {
        const T& v = other.typedValue<T>();
        this->setValue(v);
        if (!other.isInterval() || &other == this) return;
        if (const auto* interval = dynamic_cast<const IntervalParameter*>(&other)) {
            lowerBound_ = interval->lowerBound_;
            upperBound_ = interval->upperBound_;
        }
    }

private:
    T lowerBound_;
    T upperBound_;
};

// The 16 value types whose interval parameters the library exports.
#define QOR_TIDEWIRE_INTERVAL_VALUE_TYPES(X)                                                \
    X(int) X(bool) X(float) X(int2) X(int3) X(int4) X(bool2) X(bool3) X(bool4) X(float2)    \
    X(float3) X(float4) X(float2x2) X(float3x3) X(float4x4) X(FloatSequence)

#define QOR_TIDEWIRE_EXTERN_INTERVAL(T) extern template class IntervalParameter<T>;
QOR_TIDEWIRE_INTERVAL_VALUE_TYPES(QOR_TIDEWIRE_EXTERN_INTERVAL)
#undef QOR_TIDEWIRE_EXTERN_INTERVAL

}  // namespace Qor::Tidewire
