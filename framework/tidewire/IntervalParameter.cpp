/*
 * Instantiates the interval parameter templates that the header declares extern.
 */
#include "framework/tidewire/IntervalParameter.h"

namespace Qor::Tidewire {

#define QOR_TIDEWIRE_INSTANTIATE_INTERVAL(T) template class IntervalParameter<T>;
// Sharing the header's list gives each extern declaration its definition.
QOR_TIDEWIRE_INTERVAL_VALUE_TYPES(QOR_TIDEWIRE_INSTANTIATE_INTERVAL)
#undef QOR_TIDEWIRE_INSTANTIATE_INTERVAL

}  // namespace Qor::Tidewire
