/*
 * Maps colour space names to values through one table that both name functions search, so a new
 * row serves lookup and test alike. The default for a channel count is a separate switch.
 */
#include "framework/kernforge/type/ColorSpaceUtils.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ColorSpaceUtils {

namespace {

struct Named {
    const char* name;
    Qor::ColorSpace space;
};

constexpr Named kNames[] = {
    {"RGBA", Qor::ColorSpace::RGBA}, {"CMYK", Qor::ColorSpace::CMYK},
    {"RGB", Qor::ColorSpace::RGB},   {"LAB", Qor::ColorSpace::LAB},
    {"GRAY_ALPHA", Qor::ColorSpace::GRAY_ALPHA}, {"GRAY", Qor::ColorSpace::GRAY},
    {"NONE", Qor::ColorSpace::NONE},
};

const Named* find(const QorString& name) {
    // Compares whole strings, so "RGB" does not stop at the "RGBA" row before it.
    for (const Named& n : kNames)
        if (name == n.name) return &n;
    return nullptr;
}

}  // namespace

Qor::ColorSpace colorSpaceFromString(const QorString& name) {
    const Named* n = find(name);
    QOR_CHECK(n != nullptr, "false");
    return n->space;
}

bool isColorSpaceString(const QorString& name) { return find(name) != nullptr; }

// The count alone decides, so 4 gives RGBA and never CMYK, and 3 never gives LAB.
Qor::ColorSpace defaultColorSpace(int32_t channelCount) {
    switch (channelCount) {
    case 1: return Qor::ColorSpace::GRAY;
    case 2: return Qor::ColorSpace::GRAY_ALPHA;
    case 3: return Qor::ColorSpace::RGB;
    case 4: return Qor::ColorSpace::RGBA;
    default: QOR_THROW("false");
    }
}

}  // namespace Qor::Kernforge::ColorSpaceUtils
