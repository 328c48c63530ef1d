#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_utils/tests/FrontEndFixture.h"
#include "framework/kernforge/qorir/FrontEndToIRConverter.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"

namespace Qor::Kernforge::ir {
namespace {

class Converter : public Kernforge::test::FrontEndFixture {
protected:
    Converter() : liveBefore_(Memory::liveBlocks()) {
        IRTestAccess::initializeInstructionTables();
        IRTestAccess::initializePatterns();
    }
    ~Converter() override {
        IRTestAccess::terminatePatterns();
        IRTestAccess::terminateInstructionTables();
        EXPECT_EQ(Memory::liveBlocks(), liveBefore_) << "framework memory left behind";
    }
    std::shared_ptr<Kernel> kernelOf(const std::string& body) {
        auto k = analyzeImageKernel(imageKernel(body));
        EXPECT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
        if (!k.kernelData) return nullptr;
        return makeShared<Kernel>(k.kernelInterface, k.frontEnd.parseTree(), k.perPixelFunctions, k.perFrameFunctions,
                                  std::vector<ErrorWarningInfo>(), k.kernelData);
    }
    std::size_t liveBefore_;
};

TEST_F(Converter, Dump) {
    const char* env = std::getenv("KF_DUMP");
    if (!env) return;
    std::string body = env;
    auto kernel = kernelOf(body);
    ASSERT_TRUE(kernel);
    FrontEndToIRConverter c;
    try {
        auto m = c.generateIRFromParseTree(kernel, Module::ImagePerPixel);
        std::cout << test::textOf(*m);
    } catch (const InternalException& e) { std::cout << "EXC " << e.text() << "\n"; }
    if (std::getenv("KF_FRAME")) {
        try {
            auto m = c.generateIRFromParseTree(kernel, Module::ImagePerFrame);
            std::cout << test::textOf(*m);
        } catch (const InternalException& e) { std::cout << "EXC " << e.text() << "\n"; }
    }
}

}  // namespace
}  // namespace Qor::Kernforge::ir
