// Texts of several kernels through the image-kernel front end, every valid kernel run on CPU
// images: an error in one kernel of a text leaves the others valid and running as they would
// alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/tests/CpuRunSupport.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge {
namespace {

using namespace cputest;

class FrontEndEndToEndTest : public fetest::InitializedLibraryTest {};

std::string gainKernel(const std::string& name) { return fetest::imageKernelOnly(name, vdxtest::kGainBody); }

const std::string kSyntaxError = fetest::imageKernelOnly("Broken", "output pixel4 dst;\n  broken here");
const std::string kUnknownName =
    fetest::imageKernelOnly("Unknown", "output pixel4 dst;\nvoid evaluatePixel() { dst = nowhereDeclared; }");
const std::string kNoEvaluatePixel = fetest::imageKernelOnly("Empty", "output pixel4 dst;\nfloat f() { return 1.0; }");

TEST_F(FrontEndEndToEndTest, AnErrorInOneKernelLeavesTheOthersValidAndRunning) {
    struct Case {
        const char* name;
        std::vector<std::string> kernels;
        // Per kernel handed out: its name, or "" for a kernel that must not be valid.
        std::vector<std::string> valid;
    };
    const Case cases[] = {
        {"syntax error in the second", {gainKernel("First"), kSyntaxError}, {"First", ""}},
        {"unknown name in the second", {gainKernel("First"), kUnknownName}, {"First", ""}},
        {"no evaluatePixel in the second", {gainKernel("First"), kNoEvaluatePixel}, {"First", ""}},
        {"unknown name in the first", {kUnknownName, gainKernel("Second")}, {"", "Second"}},
        {"one bad kernel between two good ones", {gainKernel("A"), kUnknownName, gainKernel("C")}, {"A", "", "C"}},
        // A syntax error ends the parse: the kernels after it are never read, and none is
        // handed out for them.
        {"syntax error in the first", {kSyntaxError, gainKernel("Second")}, {""}},
    };
    const float gain = 1.75f;
    Tidewire::ParameterSet parameters;
    parameters.insert(Tidewire::Parameter<float>::create(gain, QorString("gain")));
    const auto in = image();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "<languageVersion : 1.0;>\n";
        for (const std::string& k : c.kernels) text += k;
        const auto kernels = KernelFrontEndCompiler(text, nullptr, {}).kernels();
        ASSERT_EQ(kernels.size(), c.valid.size());
        for (std::size_t i = 0; i < kernels.size(); ++i) {
            if (c.valid[i].empty()) {
                EXPECT_FALSE(kernels[i]->isValid()) << i;
                continue;
            }
            ASSERT_TRUE(kernels[i]->isValid()) << i << ": "
                                               << ::testing::PrintToString(fetest::printed(kernels[i]->errorsAndWarnings()));
            EXPECT_TRUE(kernels[i]->errorsAndWarnings().empty()) << i;
            EXPECT_EQ(kernels[i]->name(), c.valid[i]);
            const auto out = image();
            run(kernels[i], parameters, *in, "src", *out, "dst");
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        EXPECT_NEAR(out->at(x, y, ch), gain * in->at(x, y, ch), 1e-5f)
                            << "kernel " << i << " at " << x << "," << y << " channel " << ch;
        }
    }
}

}  // namespace
}  // namespace Qor::Kernforge
