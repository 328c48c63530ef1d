// The plural suffix of the counted headings the kernel-interface printers write.
#pragma once

#include <cstdint>
#include <string>

namespace Qor::Kernforge {

// "" for a count of 1, "s" for every other count (0 included).
inline std::string pluralSuffix(uint64_t count) { return count == 1 ? std::string() : std::string("s"); }

}  // namespace Qor::Kernforge
