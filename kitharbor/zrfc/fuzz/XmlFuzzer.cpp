// Feeds arbitrary bytes to the XML reader: as a file through the whole normalising ParseFile
// (first byte chooses wrapping) and as UTF-16 text straight to the Expat wrapper.
#include "kitharbor/zrfc/DorvXMLParser.h"
#include "platform/shell/ShellFolders.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Touches every string it is given, so that a bad pointer or length shows up.
class ProbeParser : public CDorvXMLParser {
public:
    void OnStartElement(const char16_t* name, const char16_t** attributes) override {
        sum += name[0];
        for (const char16_t* a = BeginAttributes(attributes); a; a = NextAttributeToken()) {
            sum += a[0];
            if (const char16_t* v = NextAttributeValue())
                sum += v[0];
            else
                break;
        }
    }
    void OnCharacterData(const char16_t* text, int length) override {
        for (int i = 0; i < length; ++i)
            sum += text[i];
    }
    void OnComment(const char16_t* text) override { sum += text[0]; }
    void OnDefault(const char16_t* text, int length) override {
        for (int i = 0; i < length; ++i)
            sum += text[i];
    }
    int PreprocessLine(std::u16string& line) override { return line == u"<stop/>" ? 7 : 0; }
    unsigned sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A drive root of this run's own, removed when the program ends.
    static const struct Scratch {
        Scratch() {
            char pattern[] = "/tmp/zrfc-xml-fuzz-XXXXXX";
            if (const char* made = ::mkdtemp(pattern))
                path = made;
            platform::shell::setRoot(path);
            std::error_code ec;
            std::filesystem::create_directories(path / "c", ec);
        }
        ~Scratch() {
            std::error_code ec;
            if (!path.empty())
                std::filesystem::remove_all(path, ec);
        }
        std::filesystem::path path;
    } scratch;
    const std::filesystem::path& folder = scratch.path;
    if (folder.empty())
        return 0;
    if (size == 0)
        return 0;
    const bool wrap = data[0] & 1;
    {
        std::FILE* f = std::fopen((folder / "c" / "in.xml").c_str(), "wb");
        if (f == nullptr)
            return 0;
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
        ProbeParser parser;
        parser.ParseFile(u"C:\\in.xml", wrap);
    }
    {
        std::u16string text((size - 1) / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
        ProbeParser parser;
        parser.ParseText(text.data(), text.size(), true);
    }
    return 0;
}
