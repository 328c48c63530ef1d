#include "framework/kernforge/KernelFrontEndMetadataExtractor.h"

#include "framework/kernforge/FrontEndCompiler.h"
#include "framework/kernforge/FunctionLibrary.h"
#include "framework/kernforge/api/Library.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

KernelFrontEndMetadataExtractor::KernelFrontEndMetadataExtractor(const std::string& source,
                                                                 const std::map<std::string, std::string>& definitions) {
    const auto oneCompileAtATime = lockFrontEnd();
    if (!Library::isInitialized())
        throw InternalException("KernelFrontEndMetadataExtractor", __LINE__,
                                "Kernforge library must be initialized before use");
    FrontEndCompiler frontEnd(EShLangKernelMetadata, source, 0, makeShared<FunctionLibrary>(),
                              combine(standardDefinitions(), definitions), {}, {}, 0);
    for (const FrontEndData& record : frontEnd.frontEndDatas())
        kernels_.emplace_back(record.kernelName(), record.kernelMetadata());
}

KernelFrontEndMetadataExtractor::~KernelFrontEndMetadataExtractor() = default;

std::ostream& operator<<(std::ostream& os, const std::map<std::string, std::string>& definitions) {
    for (const auto& [key, value] : definitions) os << "  " << key << " --> " << value << "\n";
    return os;
}

std::ostream& operator<<(std::ostream& os, const std::vector<std::map<std::string, std::string>>& definitions) {
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        if (definitions[i].empty()) continue;
        os << "kernel index: " << i << "\n" << definitions[i];
    }
    return os;
}

}  // namespace Qor::Kernforge
