// Kernel texts compiled through the real driver, grammars and built-in tables into one
// FrontEndData record per kernel (a stand-in for the public front end's compile hook: the
// variable map holds the kernel's global variables of the kernel-level qualifiers, the declared
// symbols the functions the kernel declares or calls without defining them), and image kernels
// analysed the way the image front end does it: split, semantic analysis, kernel data and
// interface.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/FrontEndData.h"
#include "framework/kernforge/backend_utils/KernelData.h"
#include "framework/kernforge/backend_utils/KernelInterface.h"
#include "framework/kernforge/backend_utils/tests/FrontEndRecords.h"
#include "framework/kernforge/parser/ShLanguage.h"

namespace Qor::Kernforge::test {

struct AnalyzedKernel {
    FrontEndData frontEnd;
    ParseTreeNodePtr perPixelFunctions;
    ParseTreeNodePtr perFrameFunctions;
    bool passed = false;
    std::shared_ptr<KernelData> kernelData;  // empty when the analysis found errors
    KernelInterface kernelInterface;
    // The front end's, the analyzer's and the kernel data's diagnostics, "E|line: text".
    std::vector<std::string> diagnostics;
};

// One image-kernel record analysed as the image front end does it.
AnalyzedKernel analyzeImageKernel(const FrontEndData& record, bool debugTrace = false);

class FrontEndFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<FrontEndData> compileFrontEnd(const std::string& text, EShLanguage language = EShLangImageKernel);
    // One image kernel; the text must give exactly one kernel record.
    AnalyzedKernel analyzeImageKernel(const std::string& text, bool debugTrace = false);
    // "<languageVersion : 1.0;>\nkernel K\n{\n" body "\n}\n": the body starts on line 4.
    static std::string imageKernel(const std::string& body);
};

// The kernel data's own diagnostics, "E|line: text" / "W|line: text".
std::vector<std::string> printedDiagnostics(const std::vector<ErrorWarningInfo>& diagnostics);
// Names of the records of a weak list, in order.
std::vector<std::string> names(const std::vector<std::weak_ptr<ParameterData>>& list);
std::vector<std::string> names(const std::vector<std::shared_ptr<ParameterData>>& list);

}  // namespace Qor::Kernforge::test
