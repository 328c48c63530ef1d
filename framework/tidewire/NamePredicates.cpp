/*
 * Compares by name for searches over pointer sequences; a null element never matches, so it is
 * skipped and its name is not read.
 */
#include "framework/tidewire/NamePredicates.h"

#include "framework/tidewire/Connector.h"
#include "framework/tidewire/ParameterBase.h"

namespace Qor::Tidewire {

bool ParameterNameEquals::operator()(const ParameterBase* parameter) const {
    return parameter != nullptr && parameter->name() == name_;
}

bool ConnectorNameEquals::operator()(const Connector* connector) const {
    return connector != nullptr && connector->name() == name_;
}

}  // namespace Qor::Tidewire
