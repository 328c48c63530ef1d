// IR text names of the scalar and keyword types, shared by the type printers and the IR text
// reader.
#pragma once

namespace Qor::Kernforge {

struct TypeConstants {
    static const char* const boolTypeString_;          // "bool"
    static const char* const floatTypeString_;         // "float"
    static const char* const intTypeString_;           // "int"
    static const char* const sampleOptionTypeString_;  // "_sample_option"
    static const char* const imageTypeString_;         // "image"
    static const char* const imageRefTypeString_;      // "imageRef"
    static const char* const regionTypeString_;        // "region"
    static const char* const stringTypeString_;        // "string"
    static const char* const voidTypeString_;          // "void"
};

}  // namespace Qor::Kernforge
