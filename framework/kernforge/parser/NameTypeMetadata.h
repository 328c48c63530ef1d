// One kernel parameter (or external global) as the compiled-kernel interfaces hand it out: its
// name, kernel value type and the metadata written after its declaration; with the printers of
// parameter lists and graph parameters and the look-ups the interface builders use.
#pragma once

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "framework/kernforge/glintwork/GlintworkType.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "outside/qor_core/ColorSpace.h"

namespace Qor::Kernforge {

class ParseTreeSymbol;

class NameTypeMetadata {
public:
    NameTypeMetadata(std::string name, GlintworkType type, ParserMetadataEntries metadata)
        : name_(std::move(name)), type_(type), metadata_(std::move(metadata)) {}

    const std::string& name() const { return name_; }
    const GlintworkType& type() const { return type_; }
    // In source order; empty for a parameter declared without metadata.
    const ParserMetadataEntries& metadata() const { return metadata_; }

private:
    std::string name_;
    GlintworkType type_;
    ParserMetadataEntries metadata_;
};

// Per record: "Name: " name, "Type: " type, and, with metadata, "  <", the entries, "  >".
std::ostream& printParameterList(std::ostream& os, const std::vector<NameTypeMetadata>& parameters);
// "parameter " type " " name, and, with metadata, "<", the entries, ">".
std::ostream& printGraphParameter(std::ostream& os, const NameTypeMetadata& parameter);

// The colour space an image's first "colorSpace" entry names, else the default of its channel
// count (1 GRAY, 2 GRAY_ALPHA, 3 RGB, 4 RGBA). An unknown name or count is refused ("false").
ColorSpace imageColorSpaceFromMetadata(const ParserMetadataEntries& metadata, int32_t channelCount);
// The same, under the name the kernel interfaces use.
inline ColorSpace colorSpaceOfMetadata(const ParserMetadataEntries& metadata, int32_t channelCount) {
    return imageColorSpaceFromMetadata(metadata, channelCount);
}

// Whether a symbol node of that name is in the set.
bool symbolSetHasName(const std::set<std::shared_ptr<ParseTreeSymbol>>& symbols, const std::string& name);

}  // namespace Qor::Kernforge
