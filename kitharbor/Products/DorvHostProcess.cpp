// Finding a host program among the running processes.
#include "kitharbor/Products/DorvHostProcess.h"

#include "kitharbor/DorvProduct.h"
#include "platform/registry/Registry.h"

#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvPath.h"
#include "kitharbor/zrfc/DorvString.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/shell/ShellFolders.h"

#include <algorithm>
#include <new>

namespace {

std::string ToUtf8(const std::u16string& text) {
    try {
        return talvo::utf16_to_utf8(text);
    } catch (const std::exception&) {
        return {};
    }
}


// A running program's path is a Linux path; the model works with Windows path texts. A program
// under the drive root of the path translation gets its drive letter back; another keeps its
// Linux path with backslashes, which no Windows text of the model will ever equal.
std::u16string WindowsTextOfProcessPath(const std::u16string& native) {
    std::u16string text = native;
    std::replace(text.begin(), text.end(), u'/', u'\\');
    std::u16string root;
    try {
        root = talvo::utf8_to_utf16(platform::shell::root().string());
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception&) {
        return text;
    }
    std::replace(root.begin(), root.end(), u'/', u'\\');
    if (!root.empty() && root.back() != u'\\')
        root += u'\\';
    if (root.size() > 1 && text.size() > root.size() + 2 && text.compare(0, root.size(), root) == 0 &&
        text[root.size() + 1] == u'\\') {
        const char16_t drive = text[root.size()];
        if (drive >= u'a' && drive <= u'z')
            return std::u16string(1, char16_t(drive - u'a' + u'A')) + u":" + text.substr(root.size() + 1);
    }
    return text;
}

struct ProcessSearch {
    std::u16string name;
    bool wholeFileName;
    std::u16string path;
};

bool MatchProcess(uint32_t, uint16_t, const char16_t* path, void* context) {
    auto* search = static_cast<ProcessSearch*>(context);
    if (path == nullptr)
        return true;
    bool matches;
    if (search->wholeFileName) {
        std::u16string text(path);
        const size_t slash = text.find_last_of(u"/\\");
        const std::u16string file = slash == std::u16string::npos ? text : text.substr(slash + 1);
        matches = DorvLowerCase(file) == DorvLowerCase(search->name);
    } else {
        matches = CDorvString(path).FindNoCase(search->name) >= 0;
    }
    if (!matches)
        return true;
    search->path = std::u16string(path).substr(0, 259);
    return false;
}

}  // namespace

std::u16string FindRunningHostProgram(const std::u16string& name, bool wholeFileName) {
    if (name.empty())
        return {};
    ProcessSearch search{name, wholeFileName, {}};
    CDorvOS::EnumerateProcesses(&MatchProcess, &search);
    return search.path.empty() ? std::u16string() : WindowsTextOfProcessPath(search.path);
}

bool FindHostThroughInstallKey(CDorvProduct& product, std::u16string& path, CDorvVersionNumber& version) {
    std::u16string keyName, valueName, executable;
    product.GetInstallRegistryKey(keyName);
    product.GetInstallRegistryValue(valueName);
    const auto key = platform::registry::Key::open(platform::registry::Hive::LocalMachine, ToUtf8(keyName));
    const auto value = key ? key->getString(ToUtf8(valueName)) : std::nullopt;
    if (!value)
        return false;
    path = value->substr(0, 259);
    if (path.empty() || path.back() != u'\\')
        path += u'\\';
    product.DetectExecutable(path);
    product.GetExecutableName(executable);
    path += executable;
    return CDorvOS::GetFileProductVersion(path, version);
}
