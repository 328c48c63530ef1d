// Feeds arbitrary bytes to the host configuration documents: as a plain XML host file (the
// generic parser), as the host's menus file (the menus parser) and as a text configuration
// file, on which the file-extension and FTP-map items are applied and reverted. Loading never fails by crashing or by deep
// recursion; what a load kept saves, and the saved file loads again.
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvGenericXmlFile.h"
#include "kitharbor/extension/DorvMenusXmlFile.h"
#include "kitharbor/extension/DorvTextConfigFile.h"
#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <initializer_list>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/hostfile-fuzz-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            path = made;
        if (path.empty())
            return;
        platform::shell::setRoot(path);
        for (int f = 0; f <= int(platform::shell::KnownFolder::Runtime); ++f)
            platform::shell::setKnownFolder(platform::shell::KnownFolder(f), path / "known" / std::to_string(f));
        platform::registry::setRoot(path / "registry");
        CDorvOS::Initialize();
        SetAnsiCodePage(1252);
        std::error_code ec;
        fs::create_directories(path / "c" / "host", ec);
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    fs::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (scratch.path.empty())
        return 0;
    {
        std::FILE* f = std::fopen((scratch.path / "c" / "host" / "in.xml").c_str(), "wb");
        if (f == nullptr)
            return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }

    CDorvGenericXmlFile doc;
    const int loaded = doc.Load(u"C:\\host\\in.xml");
    if (loaded != 0 && loaded != -1 && loaded != -2)
        std::abort();
    if (loaded == 0) {
        if (doc.Save(u"C:\\host\\out.xml") != 0)
            std::abort();
        CDorvGenericXmlFile again;
        if (again.Load(u"C:\\host\\out.xml") == -2)
            std::abort();  // a save never nests deeper than what was loaded
    }

    CDorvMenusXmlFile menus;
    const int menusLoaded = menus.Load(u"C:\\host\\in.xml");
    if (menusLoaded != 0 && menusLoaded != -1 && menusLoaded != -2)
        std::abort();
    if (menusLoaded == 0) {
        if (menus.Save(u"C:\\host\\menus.xml") != 0)
            std::abort();
        CDorvMenusXmlFile again;
        if (again.Load(u"C:\\host\\menus.xml") == -2)
            std::abort();
    }

    // The first byte picks the text file's code page.
    static const uint32_t kCodePages[] = {1252, 65001, 1200, 1201, 932, 1250};
    CDorvTextConfigFile text;
    text.SetEncoding(kCodePages[size == 0 ? 0 : data[0] % 6]);
    if (text.Load(u"C:\\host\\in.xml") != 0)
        std::abort();
    if (text.Save(u"C:\\host\\out.txt") != 0)
        std::abort();

    // The text items on the text as the host file: an extension of the input's own letters.
    const std::u16string original = text.GetText();
    const std::u16string extension = original.substr(0, std::min<size_t>(original.size(), 3 + size % 3));
    const std::u16string description = original.size() > 6 ? original.substr(3, 4) : u"Text";
    CDorvExtensionsChangeInsert insert;
    insert.SetProperty(u"extension", extension.empty() ? u"abc" : extension);
    insert.SetProperty(u"description", description);
    CDorvExtensionsChangeRemove remove;
    remove.SetProperty(u"extension", u"abc");
    CDorvFTPExtensionMapChangeInsert ftp;
    ftp.SetProperty(u"extension", extension.empty() ? u"php" : extension);
    ftp.SetProperty(u"type", u"ascii");
    CDorvFTPExtensionMapChangeRemove ftpRemove;
    ftpRemove.SetProperty(u"extension", u"htm");
    for (CDorvConfigChange* item : std::initializer_list<CDorvConfigChange*>{&insert, &remove, &ftp, &ftpRemove}) {
        if (item->Apply(nullptr, &text, 0) > 9)
            std::abort();  // the items only refuse empty names, and these are not empty
        item->Revert(nullptr, &text, 0);
    }
    return 0;
}
