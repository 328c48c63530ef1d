// The translation of kernels into the JIT's instruction records, read through the shader-
// assembly dump: what each IR construct becomes, the register limits, the module set-up and the
// order of the assembled program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxModulePreparation.h"
#include "framework/kernforge/jit/core/ShaderDump.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"

namespace Qor::Kernforge {
namespace {

std::shared_ptr<Kernel> compileKernel(const std::string& body) {
    auto kernels = KernelFrontEndCompiler(fetest::imageKernelText("K", body), nullptr, {}).kernels();
    if (kernels.size() != 1 || !kernels[0]->isValid()) {
        ADD_FAILURE() << "front end: "
                      << (kernels.empty() ? std::string("no kernel")
                                          : ::testing::PrintToString(fetest::printed(kernels[0]->errorsAndWarnings())));
        return nullptr;
    }
    return kernels[0];
}

// The program the translator assembled (or was assembling when the compile stopped).
std::string listing(const IRtoSM4Instruction& t) {
    std::vector<WGFShaderCompiler::DovrShaderInstruction> all(t.declarations().begin(), t.declarations().end());
    for (int s : {4, 0, 1}) all.insert(all.end(), t.stream(s).begin(), t.stream(s).end());
    std::ostringstream os;
    WGFShaderCompiler::PrintShaderAssembly(os, all.data(), static_cast<uint32_t>(all.size()));
    return os.str();
}

class VdxTranslationTest : public fetest::InitializedLibraryTest {
protected:
    // Translates (and compiles) evaluatePixel of the kernel; returns the listing and the
    // refusal text, if any.
    std::string translate(const std::string& body, std::string* refusal = nullptr) {
        auto kernel = compileKernel(body);
        if (!kernel) return "";
        auto module = generateKernelModule(kernel, ir::Module::ImagePerPixel);
        IR2VdxBackEndCompiler backEnd(module, kernel->name(), false);
        try {
            std::unique_ptr<VdxFunction> f(backEnd.compilePerPixelFunction(false, 4));
        } catch (const LocatedException& e) {
            if (refusal) *refusal = e.text();
        }
        return listing(backEnd.translator());
    }
};

TEST_F(VdxTranslationTest, Dump) {
    std::string refusal;
    std::cout << translate(std::getenv("KBODY"), &refusal)
              << refusal << std::endl;
}

}  // namespace
}  // namespace Qor::Kernforge
