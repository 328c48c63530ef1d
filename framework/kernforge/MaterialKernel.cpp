#include "framework/kernforge/MaterialKernel.h"


#include "framework/kernforge/api/Diagnostics.h"
#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"
#include "framework/kernforge/parser/ParseTreeDump.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

std::shared_ptr<MaterialKernel> MaterialKernel::create(const MaterialKernelInterface& kernelInterface, ParseTreeNodePtr root,
                                                    ParseTreeNodePtr pFragmentProgramParseTree, ParseTreeNodePtr pMaterialVertexProgramParseTree,
                                                    const std::vector<ErrorWarningInfo>& diagnostics,
                                                    std::shared_ptr<KernelData> kernelData) {
    auto* kernel = new (kMemoryTypeObject, __FILE__, __LINE__)
        MaterialKernel(kernelInterface, std::move(root), pFragmentProgramParseTree, pMaterialVertexProgramParseTree, diagnostics, std::move(kernelData));
    return std::shared_ptr<MaterialKernel>(kernel, QorDeleter(), QorAllocator<MaterialKernel>());
}

bool MaterialKernel::isValid() const { return nErrors(diagnostics_) == 0; }

const MaterialKernelInterface& MaterialKernel::materialKernelInterface() const {
    if (!isValid()) throw InternalException("MaterialKernel", __LINE__, "isValid()");
    return kernelInterface_;
}

std::string MaterialKernel::parseTreeAsString() const {
    return parseTreeText(pRoot_);
}

std::shared_ptr<MaterialKernel> MaterialKernel::clone() const {
    const MaterialKernelInterface& copyInterface = materialKernelInterface();
    std::shared_ptr<KernelData> data = pKernelData_ ? pKernelData_->clone() : nullptr;
    const ParseTreeNodePtr root = data ? data->pRoot() : (pRoot_ ? pRoot_->clone() : nullptr);
    if (!root) return create(copyInterface, nullptr, nullptr, nullptr, diagnostics_, data);
    ParseTreeSplitter split(root);
    return create(copyInterface, root, split.pFragmentProgramParseTree(), split.pMaterialVertexProgramParseTree(), diagnostics_, data);
}

std::ostream& operator<<(std::ostream& os, const MaterialKernel& kernel) {
    const std::string& name = kernel.name();
    os << name << "\n"
       << kernel.materialKernelInterface() << kernel.parseTreeAsString() << kernel.errorsAndWarnings();
    return os;
}

}  // namespace Qor::Kernforge
