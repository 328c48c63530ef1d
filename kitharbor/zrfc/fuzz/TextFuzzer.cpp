// Feeds arbitrary bytes to the foundation's parsers of outside text: version numbers, locale
// codes, Windows path texts, UTF-8 and UTF-16 decoding, byte-order marks, XML declarations,
// charset names, code-page conversion and path syntax checks. The first byte picks the code
// page.
#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvFile.h"
#include "kitharbor/zrfc/DorvLocale.h"
#include "kitharbor/zrfc/DorvPath.h"
#include "kitharbor/zrfc/DorvVersionNumber.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/shell/ShellFolders.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool initialised = [] {
        InitMultiLanguage();
        platform::shell::setRoot("/nonexistent-talvo-fuzz-root");
        return true;
    }();
    (void)initialised;
    if (size == 0)
        return 0;
    static constexpr uint32_t kCodePages[] = {65001, 1200, 1201, 12000, 12001, 1252, 932,
                                              936,   949,  950,  50220, 54936, 65000, 65535};
    const uint32_t cp = kCodePages[data[0] % std::size(kCodePages)];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::u16string wide(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                        (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));

    CDorvVersionNumber version(wide.c_str());
    CDorvVersionNumber again(version.ToString().c_str());
    if (version.Compare(again) != 0)
        __builtin_trap();  // printing and parsing must give back the same version

    CDorvLocaleTag tag(bytes.c_str());
    (void)tag.GetFullCode();

    CDorvPath path(wide);
    (void)path.IsValidPath();
    std::u16string d, f, n, e;
    path.SplitPath(d, f, n, e);

    // A translated path text never climbs out of the folder it is anchored in.
    try {
        const auto native = platform::shell::toNativePath(std::string_view(bytes));
        if (native.is_absolute())
            for (const auto& part : native)
                if (part == "..")
                    __builtin_trap();
    } catch (const std::invalid_argument&) {
    }

    try {
        std::u16string utf16;
        talvo::convert_utf8_to_utf16(bytes.begin(), bytes.end(), std::back_inserter(utf16));
    } catch (const std::runtime_error&) {
    }
    try {
        std::string utf8;
        talvo::convert_utf16_to_utf8(wide.begin(), wide.end(), std::back_inserter(utf8));
    } catch (const std::runtime_error&) {
    }

    uint32_t detected = 0;
    (void)DetectByteOrderMark(bytes.data(), bytes.size(), detected);
    char16_t declaration[512];
    const size_t length = ExtractXmlDeclarationAfterMark(bytes.data(), bytes.size(), declaration, 512);
    (void)CharsetToCodePage(declaration, length, detected);
    (void)CharsetToCodePage(wide.data(), wide.size(), detected);

    std::u16string text;
    ConvertToUnicode(cp, bytes.data(), bytes.size(), text);
    char16_t small[7];
    ConvertBytesToUnicode(cp, bytes.data(), bytes.size(), small, std::size(small));
    char out[9];
    ConvertUnicodeToBytes(cp, text.data(), text.size(), out, sizeof out);
    return 0;
}
