// The words that qualifiers are written with in the IR text: one word, or two separated by a
// blank ("global parameter"). Shared by the writer (getQualifierString) and the IR text reader.
#pragma once

namespace Qor::Kernforge {

struct TypeQualifierConstants {
    static const char* const localString_;        // "local"
    static const char* const memberString_;       // "member"
    static const char* const constString_;        // "const"
    static const char* const interpolatedString_; // "interpolated"
    static const char* const inString_;           // "in"
    static const char* const outString_;          // "out"
    static const char* const inOutString_;        // "inout"
    static const char* const globalString_;       // "global"
    static const char* const parameterString_;    // "parameter"
    static const char* const dependentString_;    // "dependent"
    static const char* const internalString_;     // "internal"
    static const char* const inputString_;        // "input"
    static const char* const vertexString_;       // "vertex"
    static const char* const imageString_;        // "image"
    static const char* const outputString_;       // "output"
    static const char* const pixelString_;        // "pixel"
    static const char* const fragmentString_;     // "fragment"
    static const char* const clipCoordString_;    // "clipcoord"
};

}  // namespace Qor::Kernforge
