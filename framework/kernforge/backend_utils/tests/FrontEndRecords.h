// The front end's per-kernel records of a kernel text, made through the real compile driver
// with whatever services and built-in tables are installed: a stand-in for the public front
// end's compile hook (the variable map holds the kernel's global variables of the kernel-level
// qualifiers, the declared symbols the functions the kernel declares or calls without defining
// them). Shared by the analysis tests and the analysis fuzz target.
#pragma once

#include <string>
#include <vector>

#include "framework/kernforge/FrontEndData.h"
#include "framework/kernforge/parser/ShLanguage.h"

namespace Qor::Kernforge::test {

std::vector<FrontEndData> compileFrontEnd(const std::string& text, EShLanguage language = EShLangImageKernel);

}  // namespace Qor::Kernforge::test
