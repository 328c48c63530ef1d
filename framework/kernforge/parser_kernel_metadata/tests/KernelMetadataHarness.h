// Runs the kernel metadata header language over one text as the compile driver sets a compile
// up: a parse context over a three-level symbol table, the preprocessor, the scanner reset
// before and released after.
#pragma once

#include <string>
#include <vector>

#include "framework/kernforge/parser/ParserMetadataEntry.h"

namespace Qor::Kernforge::test {

struct MetadataKernel {
    std::string name;
    // "name=value" per entry, in order (strings without quotes).
    std::vector<std::string> entries;
    std::vector<std::string> diagnostics;  // "E|line: text"
};

struct MetadataRun {
    int result = -1;
    float languageVersion = 0.0f;
    std::string kernelName;
    std::vector<MetadataKernel> kernels;
    std::vector<std::string> globalDiagnostics;
};

MetadataRun parseKernelMetadataText(const std::string& text);

}  // namespace Qor::Kernforge::test
