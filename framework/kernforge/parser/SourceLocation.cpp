#include "framework/kernforge/parser/SourceLocation.h"

namespace Qor::Kernforge {

TSourceLoc currentLocation;

namespace {
bool gEndInputAfterMetadata = false;
}

// Lines wrap rather than overflow: a text can hold any number of line breaks.
void incrementLine() noexcept { currentLocation.line = int32_t(uint32_t(currentLocation.line) + 1u); }
void decrementLine() noexcept { currentLocation.line = int32_t(uint32_t(currentLocation.line) - 1u); }

void setEndInputAfterMetadata(bool flag) noexcept { gEndInputAfterMetadata = flag; }
bool endInputAfterMetadata() noexcept { return gEndInputAfterMetadata; }

}  // namespace Qor::Kernforge
