/*
 * Registers kernels as node types with the node librarian. A kernel comes in ready-made or as text
 * that must compile to exactly one valid kernel, and is paired with a description given by the
 * caller or read from the kernel's own metadata. What gets registered is a factory holding the
 * kernel, which builds a GPU or CPU node around it on request.
 */
#include "framework/sievelet/glintwork/GlintworkLibrarian.h"

#include <map>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "framework/tidewire/ParameterBase.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Sievelet {

namespace {
const char* const kSource = "GlintworkLibrarian";
}

// These five names are compared with the parameter names in a kernel's metadata, so they must
// match the spelling used in kernel texts.
const char* const GlintworkLibrarian::GlintworkMetaDataNamespaceName = "namespace";
const char* const GlintworkLibrarian::GlintworkMetaDataVendorName = "vendor";
const char* const GlintworkLibrarian::GlintworkMetaDataVersionName = "version";
const char* const GlintworkLibrarian::GlintworkMetaDataDescriptionName = "description";
const char* const GlintworkLibrarian::GlintworkMetaDataClientIDName = "clientID";

// Returns a new object that the caller owns, or null if none of the five known keys occurs. Keys
// that are absent keep their defaults: an entry for the vendor alone gives version 1 and leaves
// the other texts empty. If a key is repeated, the last entry wins.
Tidewire::NodeMetaData* GlintworkLibrarian::GetMetaDataFromParserMetaData(
    const std::string& name, const Kernforge::ParserMetadataEntries& entries) {
    QorString nameSpace, vendor, description, clientID;
    uint32_t version = 1;
    bool seen = false;
    for (const Kernforge::ParserMetadataEntry& entry : entries) {
        const Tidewire::ParameterBase* parameter = entry.parameter().get();
        if (parameter == nullptr) continue;
        const QorString key = parameter->name();
        if (key == GlintworkMetaDataClientIDName) {
            clientID = parameter->typedValue<QorString>();
        } else if (key == GlintworkMetaDataDescriptionName) {
            description = parameter->typedValue<QorString>();
        } else if (key == GlintworkMetaDataVersionName) {
            version = static_cast<uint32_t>(parameter->typedValue<int>());
        } else if (key == GlintworkMetaDataVendorName) {
            vendor = parameter->typedValue<QorString>();
        } else if (key == GlintworkMetaDataNamespaceName) {
            nameSpace = parameter->typedValue<QorString>();
        } else {
            // Skips the line that sets seen, so a kernel with nothing but unknown keys counts as
            // having no description.
            continue;
        }
        seen = true;
    }
    if (!seen) return nullptr;
    return QOR_NEW Tidewire::NodeMetaData(QorString(name.c_str(), name.size()), nameSpace, vendor, version,
                                          description, clientID);
}

Tidewire::NodeMetaData* GlintworkLibrarian::GetMetaDataFromKernel(const std::shared_ptr<Kernforge::Kernel>& pKernel) {
    if (pKernel.get() == nullptr) throw ParameterException(kSource, __LINE__, "pKernel.get() != NULL");
    const Kernforge::KernelInterface kernelInterface = pKernel->kernelInterface();
    return GetMetaDataFromParserMetaData(pKernel->name(), kernelInterface.kernelMetadata());
}

void GlintworkLibrarian::add(const std::shared_ptr<Kernforge::Kernel>& pKernel, Tidewire::NodeMetaData* pMetaData) {
    Tidewire::NodeLibrarian* lib = &Tidewire::NodeLibrarian::Instance();
    if (lib == nullptr) throw InternalException(kSource, __LINE__, "lib != 0");
    // The result can still be null, for a kernel without known metadata, and is passed on like
    // that.
    if (pMetaData == nullptr) pMetaData = GetMetaDataFromKernel(pKernel);
    lib->add(QOR_NEW CreateQuentaNodeFactory(pKernel), pMetaData);
}

void GlintworkLibrarian::add(const std::string& kernelText, Tidewire::NodeMetaData* pMetaData,
                             const std::shared_ptr<const Kernforge::FunctionLibrary>& library) {
    // The caller's description belongs to the registry once handed over; until then it is
    // ours, so a refused text frees it.
    std::unique_ptr<Tidewire::NodeMetaData, QorDeleter> owned(pMetaData);
    Kernforge::KernelFrontEndCompiler compiler(kernelText, library, std::map<std::string, std::string>());
    // One registration stands for one kernel, so a text with none or several is refused, and
    // front() below has an element to return.
    if (compiler.kernels().size() != 1) throw InternalException(kSource, __LINE__, "compiler.kernels().size() == 1");
    const std::shared_ptr<Kernforge::Kernel> pKernel = compiler.kernels().front();
    if (!pKernel->isValid()) throw ParameterException(kSource, __LINE__, "pKernel->isValid()");
    if (!owned) owned.reset(GetMetaDataFromKernel(pKernel));
    // Ownership is given up as the call is made, so from here on owned no longer frees the
    // description.
    add(pKernel, owned.release());
}

CreateQuentaNodeFactory::~CreateQuentaNodeFactory() = default;

// Each call makes a new node that the caller receives as a plain pointer; targets other than GPU
// and CPU give null. The GPU node's constructor throws if the kernel would not run in hardware,
// and there is no fallback to the CPU here.
Tidewire::Node* CreateQuentaNodeFactory::create(Tidewire::NodeTargetType target) {
    if (target == Tidewire::eNodeTargetGPU) return QOR_NEW GlintworkFilterGPU(kernel_);
    if (target == Tidewire::eNodeTargetCPU) return QOR_NEW GlintworkFilterCPU(kernel_, GlintworkFilterCPU::BACKEND_VDX);
    return nullptr;
}

}  // namespace Qor::Sievelet
