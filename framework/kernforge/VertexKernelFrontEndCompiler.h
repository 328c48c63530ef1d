// The public entry that compiles one vertex-kernel text into one VertexKernel; all work happens
// in the constructor. Like the image-kernel front end (byte-order mark refused with a
// diagnostic, line ends made LF, an empty function library when none is given, a kernel that is
// not valid still handed out), with the vertex program tree and no semantic analysis. A text that is not exactly one kernel record throws
// "frontEnd.frontEndDatas().size() == 1" (source "VertexKernelFrontEndCompiler").
#pragma once

#include <map>
#include <memory>
#include <string>

#include "framework/kernforge/VertexKernel.h"

namespace Qor::Kernforge {

class FunctionLibrary;

class VertexKernelFrontEndCompiler {
public:
    VertexKernelFrontEndCompiler(std::string source, std::shared_ptr<const FunctionLibrary> library,
                                 const std::map<std::string, std::string>& definitions);
    ~VertexKernelFrontEndCompiler();

    std::shared_ptr<VertexKernel> vertexKernel() const { return vertexKernel_; }

private:
    std::shared_ptr<VertexKernel> vertexKernel_;
};

}  // namespace Qor::Kernforge
