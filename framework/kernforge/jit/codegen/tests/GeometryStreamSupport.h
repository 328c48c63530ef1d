// Geometry-stream callbacks of the tests' own, for the programs that emit and cut: they count
// their calls, keep the host pointer they were called with, and an emit answers what the test
// set (1 keeps the shader running); a callback of another stream fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

namespace streamtest {

struct StreamLog {
    int emits = 0, cuts = 0;
    uint64_t emitHost = 0, cutHost = 0;
    uint32_t answer = 1;
};
inline StreamLog gStream;

__attribute__((ms_abi)) inline uint32_t EmitCallback(uint64_t host) {
    ++gStream.emits;
    gStream.emitHost = host;
    return gStream.answer;
}
__attribute__((ms_abi)) inline uint32_t CutCallback(uint64_t host) {
    ++gStream.cuts;
    gStream.cutHost = host;
    return 0;  // a cut's result is not looked at
}
__attribute__((ms_abi)) inline uint32_t WrongStream(uint64_t) {
    ADD_FAILURE() << "a callback of another stream";
    return 0;
}

}  // namespace streamtest
