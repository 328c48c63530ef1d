/*
 * Matches entries by comparing sizes first and then the bytes of the parameter's name, and prints
 * entry lists, where an entry without a parameter still gets its line of four blanks.
 */
#include "framework/kernforge/parser/ParserMetadataEntry.h"

namespace Qor::Kernforge {

bool ParserMetadataEntry::isEqualByName(const std::string& name) const {
    if (!parameter_) return false;
    const auto own = parameter_->name();
    return own.size() == name.size() && own.compare(0, own.size(), name.data(), name.size()) == 0;
}

std::ostream& printParameterVector(std::ostream& os, const ParserMetadataEntries& entries) {
    for (const ParserMetadataEntry& entry : entries) {
        os << "    ";
        if (entry.parameter()) os << *entry.parameter();
        os << "\n";
    }
    return os;
}

}  // namespace Qor::Kernforge
