// A table row: a small source, the tokens the preprocessor hands out (joined by blanks), the
// diagnostics it records and whether it sets the compile-error flag.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/tests/PreprocessorHarness.h"

namespace Qor::Kernforge::test {

struct PreprocessCase {
    std::string name;
    std::string source;
    std::string tokens;
    std::vector<std::string> diagnostics;
    int compileError = 0;
};

inline std::ostream& operator<<(std::ostream& os, const PreprocessCase& c) { return os << c.name; }

inline std::string caseName(const ::testing::TestParamInfo<PreprocessCase>& info) {
    return info.param.name;
}

inline void runCase(const PreprocessCase& c) {
    PreprocessorSession session(c.source);
    EXPECT_EQ(session.readJoined(), c.tokens);
    EXPECT_EQ(session.diagnostics(), c.diagnostics);
    EXPECT_EQ(preprocessorState().compileError_, c.compileError);
}

}  // namespace Qor::Kernforge::test
