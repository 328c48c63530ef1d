/*
 * Implements the untyped part of a parameter, leaving value handling, copying and text output to
 * the derived classes' virtuals.
 */
#include "framework/tidewire/ParameterBase.h"

#include <ostream>

namespace Qor::Tidewire {

ParameterBase::ParameterBase(const QorString& name, const QorString& description)
    : name_(name), description_(description) {}

ParameterBase::~ParameterBase() = default;

bool ParameterBase::isInterval() const { return false; }

std::shared_ptr<ParameterBase> ParameterBase::clone(const QorString& name) const {
    // The rename below writes the field directly without setDirty, so the copy's flags stay as
    // clone() left them.
    std::shared_ptr<ParameterBase> copy = clone();
    copy->name_ = name;
    return copy;
}

std::ostream& operator<<(std::ostream& os, const ParameterBase& parameter) {
    parameter.write(os);
    return os;
}

}  // namespace Qor::Tidewire
