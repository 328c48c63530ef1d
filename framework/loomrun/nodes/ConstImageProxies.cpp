// The proxies of compound filters, made once for both image kinds.
#include "framework/loomrun/nodes/ConstImageInputProxy.h"
#include "framework/loomrun/nodes/ConstImageOutputProxy.h"

namespace Qor {

template class ConstImageInputProxy<ImageGPU>;
template class ConstImageInputProxy<ImageCPU>;
template class ConstImageOutputProxy<ImageGPU>;
template class ConstImageOutputProxy<ImageCPU>;

}  // namespace Qor
