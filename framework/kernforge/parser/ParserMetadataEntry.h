// Metadata records of kernels, parameters and graphs: one entry is one shared data-flow
// parameter (its name is the entry's name, its value and type the entry's value).
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/glintwork/GlintworkType.h"
#include "framework/tidewire/ParameterBase.h"

namespace Qor::Kernforge {

class ParserMetadataEntry {
public:
    ParserMetadataEntry() = default;
    explicit ParserMetadataEntry(std::shared_ptr<Tidewire::ParameterBase> parameter)
        : parameter_(std::move(parameter)) {}

    // Copies share the parameter.
    const std::shared_ptr<Tidewire::ParameterBase>& parameter() const { return parameter_; }
    // Exact, case-sensitive comparison with the parameter's name; an empty entry matches nothing.
    bool isEqualByName(const std::string& name) const;

private:
    std::shared_ptr<Tidewire::ParameterBase> parameter_;
};

using ParserMetadataEntries = std::vector<ParserMetadataEntry>;

// Each entry on a line of its own: four blanks, the parameter as its stream output writes it,
// "\n". Returns the stream.
std::ostream& printParameterVector(std::ostream& os, const ParserMetadataEntries& entries);

// A kernel name with its metadata entries (the metadata extraction's result).
class NameMetadata {
public:
    NameMetadata(std::string name, ParserMetadataEntries metadata)
        : name_(std::move(name)), metadata_(std::move(metadata)) {}
    std::string& name() { return name_; }
    const std::string& name() const { return name_; }
    ParserMetadataEntries& metadata() { return metadata_; }
    const ParserMetadataEntries& metadata() const { return metadata_; }

private:
    std::string name_;
    ParserMetadataEntries metadata_;
};

// A name with its kernel value type: a global parameter or dependent a caller declares.
struct ParameterNameType {
    std::string name;
    GlintworkType type;
};

}  // namespace Qor::Kernforge
