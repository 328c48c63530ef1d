// The installer's resource library: the user-facing texts that the installer loads by number.
// Texts take their arguments as "%s", filled in order by the installer.
#include <cstdint>

namespace {

struct Entry {
    uint32_t id;
    const char16_t* text;
};

constexpr Entry kTexts[] = {
    {4140, u"Commands"},
    {4141, u"More Commands"},
    {4178, u"The extension \"%s\" is blocked for %s."},
    {4185, u"%s: the setting \"%s\" has a value that cannot be resolved or is not a valid folder: \"%s\"."},
    {4193, u"The product configuration file \"%s\" cannot be read."},
    {4194, u"The attribute \"%s\" of the element \"%s\" has the value \"%s\", which is not one of: %s."},
    {4196, u"The attribute \"%s\" cannot be used by an extension for this product."},
    {4199, u"The attribute \"%s\" must not be empty."},
    {4200, u"The attribute \"%s\" of the element \"%s\" must be a web address that begins with http:// or https://."},
    {4206, u"The attribute \"%s\" of the element \"%s\" is missing."},
    {4211, u"The setting \"%s\" of %s must not be empty."},
    {4212, u"The settings \"%s\" and \"%s\" of %s cannot be used together."},
    {4218, u"The setting \"%s\" of %s has the value \"%s\", which is not one of: %s."},
    {4227, u"The extension names more than one primary product."},
    {4229, u"The folder \"%s\" cannot be read."},
    {4236, u"Installing this extension needs administrator rights. Do you want to continue?"},
};

}  // namespace

// The text of `id`, or null when the library has none.
extern "C" __attribute__((visibility("default"))) const char16_t* KhbResourceText(uint32_t id) {
    for (const Entry& entry : kTexts)
        if (entry.id == id)
            return entry.text;
    return nullptr;
}
