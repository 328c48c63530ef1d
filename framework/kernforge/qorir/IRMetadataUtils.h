// Metadata of kernels and their parameters, as the parser delivers it (data-flow parameters
// with a name and a typed value), turned into IR metadata entries whose values are constants
// registered in the module.
#pragma once

#include <memory>

#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/kernforge/qorir/MetadataEntry.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge::ir {

class Module;

// The parameter's name with a constant of its current value. A value type without a constant
// form (unsigned integers, float sequences) is refused ("false").
MetadataEntry makeMetadataEntry(const std::shared_ptr<Tidewire::ParameterBase>& parameter,
                                const std::shared_ptr<Module>& module);
// One entry per parser entry, in order.
MetadataEntries makeMetadataEntries(const ParserMetadataEntries& entries, const std::shared_ptr<Module>& module);

}  // namespace Qor::Kernforge::ir
