// Preparation of a kernel's IR module for the CPU back end: SSA form, the two optimisation
// stages around phi removal; and the modules of kernels and general-purpose sources.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/parser/NameTypeMetadata.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/kernforge/qorir/Module.h"

namespace Qor::Kernforge {
class Kernel;
class KernelData;
class ParseTreeNode;

// Prepares the module in place; the profile gains
// "INTOSSA OPT(DCE* {APR DCE*}*) PHIREMOVAL OPT(DAE {DSE DCE*}*)".
void prepareModule(const std::shared_ptr<ir::Module>& module);

// The converted and prepared module of a kernel (kind 9 per pixel, 8 per frame).
std::shared_ptr<ir::Module> generateKernelModule(const std::shared_ptr<Kernel>& kernel, ir::Module::Type kind);

// The converted and prepared module of a general-purpose source.
std::shared_ptr<ir::Module> generateGeneralPurposeModule(const std::string& name,
                                                         const std::shared_ptr<ParseTreeNode>& parseTree,
                                                         const std::shared_ptr<KernelData>& kernelData,
                                                         ir::Module::Type kind,
                                                         const std::vector<NameTypeMetadata>& parameters,
                                                         const std::vector<ParserMetadataEntry>& metadata);

}  // namespace Qor::Kernforge
