/*
 * Checks the text that ProxyShaderContext writes about the data bound to the shader context it
 * wraps. Data reaches the trace either through the Record calls or through the ordinary binding
 * calls, which the proxy also forwards; WriteTrace then appends a numbered block to the named
 * file. The tests read the files back from the working directory and compare the text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/runtime/ProxyShaderContext.h"

namespace WGFShaderCompiler {
namespace {

// A file that cannot be opened gives an empty string, on which FirstNumber throws, since it skips
// the nine characters of "//Begin #".
std::string ReadFile(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The number of the trace that starts the text.
uint32_t FirstNumber(const std::string& text) { return static_cast<uint32_t>(std::stoul(text.substr(9))); }

TEST(ProxyShaderContextTest, TraceLines) {
    ProxyShaderContext proxy(CreateShaderContext(7, 4, 1));
    const uint32_t input[2] = {1, 2}, constant[1] = {7}, wide[2] = {0xFFFFFFFFu, 5};
    proxy.RecordInput(0, input, 8);
    proxy.RecordConstant(0, constant, 4);
    proxy.WriteTrace("t.txt");
    const std::string one = ReadFile("t.txt");
    // The number is read back and not assumed, so the test does not depend on traces written
    // earlier.
    const uint32_t n = FirstNumber(one);
    EXPECT_EQ(one, "//Begin #" + std::to_string(n) +
                       "\nInput 0: 1 2 \nConstant 0:7 \n//End\nVectorSize 4\nFlush\n");

    // A 6-byte block writes one word; outputs and the immediate constant buffer get their
    // lines; inputs in ascending order; the second trace is appended and numbered on.
    proxy.RecordInput(-3, wide, 6);
    proxy.RecordOutput(1, wide, 8);
    proxy.RecordImmediateConstantBuffer(constant, 4);
    proxy.SetVectorSize(8);
    proxy.WriteTrace("t.txt");
    // Input 0 and constant 0 were recorded before the first trace and appear again: writing a
    // trace does not clear the records.
    EXPECT_EQ(ReadFile("t.txt"), one + "//Begin #" + std::to_string(n + 1) +
                                     "\nInput -3: 4294967295 \nInput 0: 1 2 \nICB 0: 7 \nOutput 1: 4294967295 5 "
                                     "\nConstant 0:7 \n//End\nVectorSize 8\nFlush\n");

    // Nothing recorded: only the frame.
    ProxyShaderContext empty(CreateShaderContext(7, 1, 1));
    empty.WriteTrace("e.txt");
    const std::string e = ReadFile("e.txt");
    EXPECT_EQ(e, "//Begin #" + std::to_string(FirstNumber(e)) + "\n//End\nVectorSize 1\nFlush\n");

    // A file that cannot be opened drops the trace, but uses its number.
    std::filesystem::create_directory("folder");
    const uint32_t before = FirstNumber(e);
    empty.WriteTrace("folder");
    empty.WriteTrace("after.txt");
    // The failed write to the directory took before + 1.
    EXPECT_EQ(FirstNumber(ReadFile("after.txt")), before + 2);
}

TEST(ProxyShaderContextTest, BindingsAreForwardedAndRecorded) {
    EXPECT_THROW(ProxyShaderContext(nullptr), VordaException);
    ProxyShaderContext proxy(CreateShaderContext(7, 1, 1), 2);
    alignas(16) uint32_t input[4] = {1, 2, 3, 4}, output[8] = {9, 8, 7, 6, 5, 4, 3, 2}, constants[8] = {};
    proxy.SetSlotPointer(2, input);
    proxy.BindOutputBuffer(output);
    proxy.BindConstantBuffer(1, constants, 2);
    EXPECT_EQ(proxy.GetConstantBuffer(1), constants);
    // The table holds the caller's own pointer, not a copy of the data.
    EXPECT_EQ(static_cast<void**>(proxy.GetInputTable())[2], input);
    EXPECT_EQ(proxy.GetVectorWidth(), 1u);
    proxy.WriteTrace("b.txt");
    const std::string text = ReadFile("b.txt");
    EXPECT_NE(text.find("\nInput 2: 1 2 3 4 \n"), std::string::npos);
    // One bound output pointer is traced as two registers of four words each.
    EXPECT_NE(text.find("\nOutput 0: 9 8 7 6 \nOutput 1: 5 4 3 2 \n"), std::string::npos);
    EXPECT_NE(text.find("\nConstant 1:0 0 0 0 0 0 0 0 \n"), std::string::npos);
}

}  // namespace
}  // namespace WGFShaderCompiler
