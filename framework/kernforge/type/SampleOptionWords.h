// The words of a sample-option value in the IR text ("linear mipdisable clamp 2D "), shared by
// its writer (printSampleOptions) and the IR text reader. They are the library's own: unlike
// the other words of the text they are not exported.
#pragma once

#include <array>
#include <cstdint>

#define KF_SAMPLE_OPTION_HIDDEN __attribute__((visibility("hidden")))

namespace Qor::Kernforge {

struct KF_SAMPLE_OPTION_HIDDEN SampleOptionConstants {
    static const char* const nearestString_;     // "nearest": filter 0
    static const char* const linearString_;      // "linear": filter 1
    static const char* const mipDisableString_;  // "mipdisable": mip-mapping 0
    static const char* const mipNearestString_;  // "mipnearest": mip-mapping 1
    static const char* const mipLinearString_;   // "miplinear": mip-mapping 2
    static const char* const clampString_;       // "clamp": wrapping 0
    static const char* const repeatString_;      // "repeat": wrapping 1
    static const char* const twoDString_;        // "2D": dimensionality 0
    static const char* const cubeString_;        // "cube": dimensionality 1
    static const char* const threeDString_;      // "3D": dimensionality 2
};

// One word: the field it names a value of (the field's shift, SampleOptions) and that value.
struct SampleOptionWord {
    const char* text;
    int32_t shift;
    uint32_t value;
};

// The ten words, field after field in the written order (filter, mip-mapping, wrapping,
// dimensionality), each field's words by value.
KF_SAMPLE_OPTION_HIDDEN const std::array<SampleOptionWord, 10>& sampleOptionWords();

}  // namespace Qor::Kernforge
