/*
 * Prints parameters with their metadata as text and answers two look-ups, the colour space of an
 * image and whether a symbol name is in a set. The functions keep no state; the printers return
 * the stream they were given, so calls can be chained.
 */
#include "framework/kernforge/parser/NameTypeMetadata.h"

#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/type/ColorSpaceUtils.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge {

std::ostream& printParameterList(std::ostream& os, const std::vector<NameTypeMetadata>& parameters) {
    for (const NameTypeMetadata& p : parameters) {
        os << "Name: " << p.name() << "\n";
        os << "Type: " << p.type() << "\n";
        if (!p.metadata().empty()) {
            os << "  <\n";
            printParameterVector(os, p.metadata());
            os << "  >\n";
        }
    }
    return os;
}

std::ostream& printGraphParameter(std::ostream& os, const NameTypeMetadata& parameter) {
    os << "parameter " << parameter.type() << " " << parameter.name() << "\n";
    if (!parameter.metadata().empty()) {
        os << "<\n";
        printParameterVector(os, parameter.metadata());
        os << ">\n";
    }
    return os;
}

ColorSpace imageColorSpaceFromMetadata(const ParserMetadataEntries& metadata, int32_t channelCount) {
    // The channel count matters only when no entry matches; a named space is not compared with it.
    for (const ParserMetadataEntry& entry : metadata)
        if (entry.isEqualByName("colorSpace"))
            return ColorSpaceUtils::colorSpaceFromString(entry.parameter()->typedValue<QorString>());
    return ColorSpaceUtils::defaultColorSpace(channelCount);
}

bool symbolSetHasName(const std::set<std::shared_ptr<ParseTreeSymbol>>& symbols, const std::string& name) {
    // The set is ordered by pointer, not by name, so a name needs a linear scan; null members are
    // skipped.
    for (const auto& symbol : symbols)
        if (symbol && symbol->getName() == name) return true;
    return false;
}

}  // namespace Qor::Kernforge
