// Feeds arbitrary bytes to the plug-in configuration reader and to the destination-token
// expansion. The configuration file read, changed and saved must read back into the same
// sections and save to the same bytes (lines shorter than 4,095 bytes); an expansion ends (at most five substitutions) and
// leaves a path that ends with a backslash.
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvPluginConfigFile.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/sidefile-fuzz-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            path = made;
        if (path.empty())
            return;
        platform::shell::setRoot(path);
        for (int f = 0; f <= int(platform::shell::KnownFolder::Runtime); ++f)
            platform::shell::setKnownFolder(platform::shell::KnownFolder(f), path / "known" / std::to_string(f));
        platform::registry::setRoot(path / "registry");
        CDorvOS::Initialize();
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    fs::path path;
};

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::u16string lenientWide(const std::string& bytes) {
    std::u16string out;
    for (unsigned char c : bytes)
        out += char16_t(c);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (scratch.path.empty())
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // Token expansion: any text, a table whose tokens refer to each other.
    CDorvStringMap tokens;
    tokens.SetAt(u"a", u"$b\\x");
    tokens.SetAt(u"b", u"$a");
    tokens.SetAt(u"c", u"C:\\c");
    std::u16string path = lenientWide(bytes);
    const int32_t expanded = CDorvExtension::ExpandDestinationTokens(tokens, path);
    if (expanded != 0 && expanded != -6)
        std::abort();
    if (expanded == 0 && (path.empty() || path.back() != u'\\'))
        std::abort();

    // The plug-in configuration file.
    std::error_code ec;
    fs::remove_all(scratch.path / "c", ec);
    fs::create_directories(scratch.path / "c" / "host", ec);
    {
        std::FILE* f = std::fopen((scratch.path / "c" / "host" / "plugins.txt").c_str(), "wb");
        if (f == nullptr)
            return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::string first;
    {
        CDorvPluginConfigFile file;
        if (!file.Read(u"C:\\host\\plugins.txt"))
            return 0;
        file.Include(u"Plug-Ins\\x.8bf");
        file.Exclude(u"y.8bf");
        if (!file.Save())
            std::abort();
        first = slurp(scratch.path / "c" / "host" / "plugins.txt");
    }
    // How the text file splits lines of 4,095 bytes and more is its own business: those files
    // are only read and saved, not compared.
    size_t longest = 0, start = 0;
    for (size_t end; (end = first.find("\r\n", start)) != std::string::npos; start = end + 2)
        longest = std::max(longest, end - start);
    if (longest >= 4095)
        return 0;
    CDorvPluginConfigFile again;
    if (!again.Read(u"C:\\host\\plugins.txt") || !again.Save())
        std::abort();
    if (slurp(scratch.path / "c" / "host" / "plugins.txt") != first)
        std::abort();
    return 0;
}
