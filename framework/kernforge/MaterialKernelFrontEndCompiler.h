// The public entry that compiles one material-kernel text into one MaterialKernel; all work happens
// in the constructor. Like the image-kernel front end (byte-order mark refused with a
// diagnostic, line ends made LF, an empty function library when none is given, a kernel that is
// not valid still handed out), with the material definitions (no "QOR_BRISEL_TARGET"), the fragment and material vertex
// program trees and no semantic analysis. A text that is not exactly one kernel record throws
// "frontEnd.frontEndDatas().size() == 1" (source "MaterialKernelFrontEndCompiler").
#pragma once

#include <map>
#include <memory>
#include <string>

#include "framework/kernforge/MaterialKernel.h"

namespace Qor::Kernforge {

class FunctionLibrary;

class MaterialKernelFrontEndCompiler {
public:
    MaterialKernelFrontEndCompiler(std::string source, std::shared_ptr<const FunctionLibrary> library,
                                 const std::map<std::string, std::string>& definitions);
    ~MaterialKernelFrontEndCompiler();

    std::shared_ptr<MaterialKernel> materialKernel() const { return materialKernel_; }

private:
    std::shared_ptr<MaterialKernel> materialKernel_;
};

}  // namespace Qor::Kernforge
