// Feeds arbitrary bytes as a program file to the version-resource reader and the ELF note reader.
#include "kitharbor/zrfc/VersionResource.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kitharbor::version::FindElfProductVersion(data, size);
    const auto info = kitharbor::version::FindVersionResource(data, size);
    if (!info)
        return 0;
    for (const auto& [language, codePage] : kitharbor::version::Translations(*info)) {
        (void)language;
        (void)codePage;
    }
    kitharbor::version::StringValue(*info, u"040904b0", u"ProductVersion");
    return 0;
}
