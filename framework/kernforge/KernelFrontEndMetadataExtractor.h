// Reads only the metadata header of a kernel text: for each kernel it declares, its name and
// metadata entries, in declaration order, without compiling the kernels. Compile problems are
// not reported: a header the driver could not read gives whatever kernels it still returned.
// Also the text writers of preprocessor definition maps.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/parser/ParserMetadataEntry.h"

namespace Qor::Kernforge {

class KernelFrontEndMetadataExtractor {
public:
    // Before Library::initialize: InternalException (source "KernelFrontEndMetadataExtractor")
    // "Kernforge library must be initialized before use".
    KernelFrontEndMetadataExtractor(const std::string& source, const std::map<std::string, std::string>& definitions);
    ~KernelFrontEndMetadataExtractor();

    const std::vector<NameMetadata>& kernels() const { return kernels_; }

private:
    std::vector<NameMetadata> kernels_;
};

// Per entry in key order: two blanks, the key, " --> ", the value, "\n".
std::ostream& operator<<(std::ostream& os, const std::map<std::string, std::string>& definitions);
// Per non-empty map at index i: "kernel index: " i "\n", then the map as above.
std::ostream& operator<<(std::ostream& os, const std::vector<std::map<std::string, std::string>>& definitions);

}  // namespace Qor::Kernforge
