#include "framework/kernforge/VertexKernel.h"


#include "framework/kernforge/api/Diagnostics.h"
#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"
#include "framework/kernforge/parser/ParseTreeDump.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

std::shared_ptr<VertexKernel> VertexKernel::create(const VertexKernelInterface& kernelInterface, ParseTreeNodePtr root,
                                                    ParseTreeNodePtr pVertexProgramParseTree,
                                                    const std::vector<ErrorWarningInfo>& diagnostics,
                                                    std::shared_ptr<KernelData> kernelData) {
    auto* kernel = new (kMemoryTypeObject, __FILE__, __LINE__)
        VertexKernel(kernelInterface, std::move(root), pVertexProgramParseTree, diagnostics, std::move(kernelData));
    return std::shared_ptr<VertexKernel>(kernel, QorDeleter(), QorAllocator<VertexKernel>());
}

bool VertexKernel::isValid() const { return nErrors(diagnostics_) == 0; }

const VertexKernelInterface& VertexKernel::vertexKernelInterface() const {
    if (!isValid()) throw InternalException("VertexKernel", __LINE__, "isValid()");
    return kernelInterface_;
}

std::string VertexKernel::parseTreeAsString() const {
    return parseTreeText(pRoot_);
}

std::shared_ptr<VertexKernel> VertexKernel::clone() const {
    const VertexKernelInterface& copyInterface = vertexKernelInterface();
    std::shared_ptr<KernelData> data = pKernelData_ ? pKernelData_->clone() : nullptr;
    const ParseTreeNodePtr root = data ? data->pRoot() : (pRoot_ ? pRoot_->clone() : nullptr);
    if (!root) return create(copyInterface, nullptr, nullptr, diagnostics_, data);
    ParseTreeSplitter split(root);
    return create(copyInterface, root, split.pVertexProgramParseTree(), diagnostics_, data);
}

std::ostream& operator<<(std::ostream& os, const VertexKernel& kernel) {
    const std::string& name = kernel.name();
    os << name << "\n"
       << kernel.vertexKernelInterface() << kernel.parseTreeAsString() << kernel.errorsAndWarnings();
    return os;
}

}  // namespace Qor::Kernforge
