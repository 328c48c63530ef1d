// Type names reach GlintworkType::type from graph texts and hosts; any bytes must either name
// a type or be refused, never crash. Line-ending conversion runs over the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/kernforge/glintwork/GlintworkType.h"
#include "framework/kernforge/utils/LineEndingConvert.h"
#include "outside/qor_core/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    using Qor::Kernforge::GlintworkType;
    const bool valid = GlintworkType::isValidType(text);
    try {
        const GlintworkType t = GlintworkType::type(text);
        if (!valid || t.isArray()) __builtin_trap();
    } catch (const Qor::InternalException&) {
        if (valid) __builtin_trap();
    }
    const std::string converted = Qor::Kernforge::LineEndingConvert::convertToPlatformLineEndings(text);
    if (converted.size() > text.size() || converted.find('\r') != std::string::npos) __builtin_trap();
    return 0;
}
