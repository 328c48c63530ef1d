// Feeds arbitrary configuration maps to a product's token resolution and folder-list checks.
// The input is lines "name=value" (a name starting with "!" is a value that is no file
// variable, as the product's own tokens). Resolution always ends, and a resolved value stays
// within the longest length; a checked folder list is either emptied or made of valid paths
// that each end with a backslash.
#include "kitharbor/DorvProduct.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/product-fuzz-XXXXXX";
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

class FuzzedProduct : public CDorvProduct {
public:
    void GetProductName(std::u16string& out) const override { out = u"Fuzz"; }
    bool IsInstalled() const override { return true; }
    void GetAppPath(std::u16string& out) const override { out = u"C:\\fuzz\\"; }
    bool IsProductPath(const std::u16string&) const override { return false; }
    bool CanRemoveFolder(const std::u16string&) const override { return false; }
    void ReloadExtensions() override {}
    bool RequiresRestartForFile(const std::u16string&, bool) const override { return false; }
    bool RequiresRestart(const CDorvExtension*, bool) const override { return false; }
    void GetProductKey(std::u16string& out) const override { out = u"fuzz"; }
    bool IsManageable() const override { return true; }
    void GetVersion(CDorvVersionNumber& out) const override { out.Parse(u"1.0"); }
    void GetFamilyName(std::u16string& out) const override { out = u"Fuzz"; }
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override {
        minimum.Parse(u"1.0");
        maximum.Parse(u"2.0");
    }
    void GetTokens(const std::u16string&, const std::u16string&, CDorvStringMap& tokens) override {
        CopyResolvedTokens(tokens);
    }
    void Set(const std::u16string& name, const std::u16string& value, bool fileVariable) {
        m_values[name] = value;
        if (fileVariable)
            m_configTokenNames[name] = u"";
    }
};

void check(bool condition) {
    if (!condition)
        std::abort();
}

// Every tab-separated item is a valid path ending with a backslash.
void checkFolderList(const std::u16string& list) {
    CDorvStringVector items;
    CDorvOS::SplitString(list, u"\t", items);
    for (const CDorvString& item : items) {
        check(!item.empty() && item.back() == u'\\');
        check(CDorvPath(item).IsValid() || CDorvPath(item.substr(0, item.size() - 1)).IsValid());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (scratch.path.empty() || size > 4096)
        return 0;
    // Each byte one wide character; a pair of bytes can also stand for a lone surrogate.
    std::u16string text;
    for (size_t i = 0; i < size; ++i)
        text.push_back(data[i] == 0xED && i + 1 < size ? char16_t(0xD800 | data[++i]) : char16_t(data[i]));

    FuzzedProduct product;
    std::vector<std::pair<std::u16string, std::u16string>> entries;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos)
            end = text.size();
        const std::u16string line = text.substr(start, end - start);
        const size_t equals = line.find(u'=');
        if (equals != std::u16string::npos) {
            std::u16string name = DorvLowerCase(line.substr(0, equals));
            const bool fileVariable = name.empty() || name[0] != u'!';
            if (!fileVariable)
                name.erase(0, 1);
            product.Set(name, line.substr(equals + 1), fileVariable);
            entries.emplace_back(name, line.substr(equals + 1));
        }
        start = end + 1;
    }

    for (const auto& [name, value] : entries) {
        std::u16string resolved = value;
        if (product.ResolveTokenValue(name, resolved))
            check(resolved.size() <= CDorvProduct::kMaxResolvedLength || resolved == value);
        std::u16string list = resolved;
        if (product.ValidateFolderList({list, u"Fuzz", name, value}))
            checkFolderList(list);
        else
            check(list.empty());
    }
    CDorvStringMap target;
    product.ResolveTokens(target);
    // The readers of the keys only record errors; the Nv5.5 store folder is only computed.
    product.ReadQuitSettings();
    product.ReadNeedOperationNotification();
    product.ReadBit();
    product.ReadHostNameForTmvr();
    product.SetUpStorePathNv55();
    checkFolderList(product.GetMachineStoreFolder());
    return 0;
}
