/*
 * Emits the single definition of Parameter<T> for each listed value type, matching the header's
 * extern declarations.
 */
#include "framework/tidewire/Parameter.h"

namespace Qor::Tidewire {

#define QOR_TIDEWIRE_INSTANTIATE_PARAMETER(T) template class Parameter<T>;
QOR_TIDEWIRE_PARAMETER_VALUE_TYPES(QOR_TIDEWIRE_INSTANTIATE_PARAMETER)
#undef QOR_TIDEWIRE_INSTANTIATE_PARAMETER

}  // namespace Qor::Tidewire
