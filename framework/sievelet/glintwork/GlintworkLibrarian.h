// Compiled image kernels as node types of the process-wide node registry. The librarian reads a
// kernel's own metadata block (namespace, vendor, version, description, client id) into a node
// description and registers a factory that makes kernel nodes of the kernel: a GPU kernel node
// for target 1, a CPU kernel node for target 0. Exceptions carry the source "GlintworkLibrarian".
#pragma once

#include <memory>
#include <string>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/tidewire/NodeMetaData.h"

namespace Qor::Kernforge {
class FunctionLibrary;
}

namespace Qor::Sievelet {

class GlintworkLibrarian {
public:
    // The metadata keys of a kernel block, compared exactly.
    static const char* const GlintworkMetaDataNamespaceName;    // "namespace"
    static const char* const GlintworkMetaDataVendorName;       // "vendor"
    static const char* const GlintworkMetaDataVersionName;      // "version"
    static const char* const GlintworkMetaDataDescriptionName;  // "description"
    static const char* const GlintworkMetaDataClientIDName;     // "clientID"

    // A new description (made with tagged new, owned by the caller) of the node `name` from the
    // entries: empty strings and version 1 where a key is missing, a later entry of a key
    // overriding an earlier one, other names ignored. Null when no key occurs at all. An entry
    // of the wrong value type throws the parameter accessor's
    // "strcmp(data_type_name(), type_name(typeid(T)))==0".
    static Tidewire::NodeMetaData* GetMetaDataFromParserMetaData(const std::string& name,
                                                                 const Kernforge::ParserMetadataEntries& entries);
    // The description of a compiled kernel under its name; ParameterException
    // "pKernel.get() != NULL" for a null kernel.
    static Tidewire::NodeMetaData* GetMetaDataFromKernel(const std::shared_ptr<Kernforge::Kernel>& pKernel);

    // Registers the kernel; a null description is taken from the kernel. The registry owns the
    // factory and the description from then on, also when it refuses them ("Enforce pMetaData
    // != NULL" for a kernel naming no key, "!bDuplicate").
    static void add(const std::shared_ptr<Kernforge::Kernel>& pKernel, Tidewire::NodeMetaData* pMetaData);
    // Compiles the text against the library (may be null) and registers its one kernel:
    // InternalException "compiler.kernels().size() == 1", ParameterException
    // "pKernel->isValid()" (the diagnostics stay with the kernel).
    static void add(const std::string& kernelText, Tidewire::NodeMetaData* pMetaData,
                    const std::shared_ptr<const Kernforge::FunctionLibrary>& library);
};

// The registry's factory of one kernel's nodes; the kernel is shared with every node made.
class CreateQuentaNodeFactory : public Tidewire::NodeFactory {
public:
    explicit CreateQuentaNodeFactory(std::shared_ptr<Kernforge::Kernel> kernel) : kernel_(std::move(kernel)) {}
    ~CreateQuentaNodeFactory() override;
    // Target 1: a GlintworkFilterGPU; 0: a GlintworkFilterCPU with the VDX back end; else null.
    Tidewire::Node* create(Tidewire::NodeTargetType target) override;

private:
    std::shared_ptr<Kernforge::Kernel> kernel_;
};

}  // namespace Qor::Sievelet
