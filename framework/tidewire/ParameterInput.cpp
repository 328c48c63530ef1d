/*
 * Instantiates the input templates over the list Parameter.cpp also uses, so a type added there is
 * covered here.
 */
#include "framework/tidewire/ParameterInput.h"

namespace Qor::Tidewire {

#define QOR_TIDEWIRE_INSTANTIATE_INPUTS(T) \
    template class InputTemplate<T>;       \
    template class ConstInput<T>;          \
    template class ParameterInput<T>;
QOR_TIDEWIRE_PARAMETER_VALUE_TYPES(QOR_TIDEWIRE_INSTANTIATE_INPUTS)
#undef QOR_TIDEWIRE_INSTANTIATE_INPUTS

}  // namespace Qor::Tidewire
