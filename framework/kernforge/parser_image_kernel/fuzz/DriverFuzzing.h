// What the kernel-language fuzz targets share: the library set-up (atom table, legal-operation
// table, the driver's real services and built-in tables), once per process, and one compile of
// arbitrary text through the compile driver, whose result and diagnostics are dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/kernforge/parser/ShLanguage.h"

namespace Qor::Kernforge::fuzzing {

// Compiles `size` bytes of `data` as one source of `language`. Every input must end in a result
// with diagnostics (a preprocessed token longer than the scanner's buffer request among them);
// anything else (a crash, a hang, any exception) is a finding.
void compileThroughTheDriver(EShLanguage language, const uint8_t* data, std::size_t size);

}  // namespace Qor::Kernforge::fuzzing
