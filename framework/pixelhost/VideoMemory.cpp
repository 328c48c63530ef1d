/*
 * Defines the single do-nothing listener that configurations fall back to.
 */
#include "framework/pixelhost/VideoMemory.h"

namespace Qor::VideoMemory {

VideoMemoryListener goDefaultVideoMemoryListener_;

}  // namespace Qor::VideoMemory
