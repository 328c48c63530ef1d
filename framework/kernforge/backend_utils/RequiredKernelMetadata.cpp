/*
 * Runs a fixed table of requirements against the metadata and reports each unmet one as an error
 * in the diagnostics. Nothing is returned, so callers learn the outcome from the messages.
 */
#include "framework/kernforge/backend_utils/RequiredKernelMetadata.h"

#include <cstring>
#include <string>
#include <typeinfo>

#include "framework/tidewire/ParameterBase.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {

// Compares the text of the two type names, not their pointers.
template <typename T>
bool holds(const Tidewire::ParameterBase& parameter) {
    return std::strcmp(parameter.data_type_name(), Tidewire::type_name(typeid(T))) == 0;
}

struct Requirement {
    const char* name;
    bool (*hasType)(const Tidewire::ParameterBase&);
    const char* typeName;
};

// The row order is the order of the messages. The type name is only printed, so it has to be kept
// in step with the type given to holds.
const Requirement kRequirements[] = {
    {"namespace", &holds<QorString>, "string"},
    {"vendor", &holds<QorString>, "string"},
    {"version", &holds<int>, "int"},
};

}  // namespace

void checkRequiredKernelMetadata(const ParserMetadataEntries& metadata, Diagnostics& messages) {
    for (const Requirement& r : kRequirements) {
        const ParserMetadataEntry* found = nullptr;
        for (const ParserMetadataEntry& entry : metadata) {
            if (entry.isEqualByName(r.name)) {
                found = &entry;
                // A later entry with the same name is not looked at, even when the first has the
                // wrong type.
                break;
            }
        }
        const std::string quoted = std::string("required metadata \"") + r.name + "\"";
        if (found == nullptr) {
            messages.emplace_back(0, 0, quoted + " not found", kInfoError);
        } else if (!r.hasType(*found->parameter())) {
            messages.emplace_back(0, 0, quoted + " of wrong type. Expected " + r.typeName, kInfoError);
        }
    }
}

}  // namespace Qor::Kernforge
