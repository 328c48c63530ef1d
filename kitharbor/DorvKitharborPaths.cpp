// Sources and destinations of an extension's files: a source is mapped onto the running
// operation's source root, a destination's leading "$token" chain is replaced by folders from
// the manager's tokens, the products' tokens and the extension's own tokens. A token may stand
// for several folders (tab-separated); the result then lists one path per folder.
#include "kitharbor/DorvKitharbor.h"

#include "kitharbor/DorvProductLog.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/zrfc/DorvOS.h"

namespace {

constexpr char16_t kYen = u'\u00A5';
constexpr int kMaxSubstitutions = 10;

bool isDrivePath(const std::u16string& path) {
    return path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

// "/", ":" and the yen sign become backslashes; a drive path keeps its colon.
void normalise(CDorvPath& path) {
    const bool drive = isDrivePath(path);
    if (path.empty())
        return;
    for (char16_t& c : path)
        if (c == u'/' || c == u':' || c == kYen)
            c = u'\\';
    if (drive)
        path[1] = u':';
}

void addTrailingBackslash(std::u16string& text) {
    if (text.empty() || text.back() != u'\\')
        text += u'\\';
}

std::u16string lastComponent(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool equalsNoCase(const std::u16string& a, const std::u16string& b) { return DorvLowerCase(a) == DorvLowerCase(b); }

std::vector<std::u16string> splitTabs(const std::u16string& text) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (true) {
        const size_t tab = text.find(u'\t', start);
        parts.push_back(text.substr(start, tab == std::u16string::npos ? std::u16string::npos : tab - start));
        if (tab == std::u16string::npos)
            break;
        start = tab + 1;
    }
    return parts;
}

}  // namespace

int32_t CDorvKitharbor::ResolveSourcePath(CDorvPath& path) const {
    normalise(path);
    path.insert(0, m_pathPrefix);
    return 0;
}

int32_t CDorvKitharbor::ExpandDestination(CDorvPath& destination, CDorvProduct* product, const std::u16string& source,
                                          const std::u16string& rootFolder, CDorvExtension* extension,
                                          const CDorvExtensionFile* file, const std::u16string& folderAttribute) {
    normalise(destination);

    std::u16string storeFolder;
    if (product) {
        if (!extension)
            return -1;
        const int32_t type = extension->GetDestinationType(product);
        const int32_t policy = extension->GetInstallPolicy(product);
        if (type == 9 || policy == 9) {
            PRODUCT_ERROR(u"Invalid extension dest type or install policy");
            return -1;
        }
        storeFolder = (type == 0 || policy == 2 || policy == 4) ? std::u16string(product->GetMachineStoreFolder())
                                                                 : std::u16string(product->GetUserStoreFolder());
    }

    const std::u16string sourceName = lastComponent(source);
    if (!CDorvPath(destination).GetExtension().empty() && equalsNoCase(lastComponent(destination), sourceName))
        destination = CDorvPath(destination).GetFolderPart();
    if (destination.size() >= 1 && destination[0] == u'\\' && !(destination.size() >= 2 && destination[1] == u'\\'))
        destination.erase(0, 1);
    addTrailingBackslash(destination);

    int32_t result = -1;
    int substitutions = 0;
    while (!destination.empty() && destination[0] == u'$') {
        if (++substitutions > kMaxSubstitutions)
            return -6;
        const size_t end = destination.find(u'\\', 1);
        const std::u16string rawName = destination.substr(1, end == std::u16string::npos ? std::u16string::npos : end - 1);
        const std::u16string name = DorvLowerCase(rawName);

        std::u16string value;
        bool found = false;
        if (const auto it = m_tokens.find(name); it != m_tokens.end()) {
            value = it->second;
            found = true;
        }
        auto fromProduct = [&](CDorvProduct* candidate) {
            if (name == u"extensionspecifickhstore" && !storeFolder.empty() && extension) {
                value = storeFolder + lastComponent(extension->GetFilePath()) + u".dir";
                found = true;
            } else {
                found = candidate->FindToken(destination, rootFolder, name, value);
            }
        };
        if (!found && product)
            fromProduct(product);
        if (!found && product)
            for (CDorvProduct* installed : m_products) {
                if (!installed->IsInstalled())
                    continue;
                fromProduct(installed);
                if (found)
                    break;
            }
        if (!found && extension) {
            std::map<std::u16string, std::u16string> custom;
            extension->CollectCustomTokens(custom);
            for (const auto& [customName, customValue] : custom)
                if (equalsNoCase(customName, name) || equalsNoCase(customName, u"$" + name)) {
                    value = customValue;
                    found = true;
                    break;
                }
        }
        if (!found)
            return -6;

        std::u16string fileName = sourceName;
        if (folderAttribute.empty() && file && CDorvPath(fileName).GetExtension().empty()) {
            std::u16string winExt;
            file->GetWinExt(winExt);
            if (!winExt.empty()) {
                CDorvPath withExtension(fileName);
                withExtension.SetExtension(winExt.c_str());
                fileName = withExtension;
            }
        }
        const std::u16string rest =
            end == std::u16string::npos ? std::u16string() : destination.substr(end + 1);
        if (value.find(u'\t') == std::u16string::npos) {
            addTrailingBackslash(value);
            destination = value + rest;
            // The file name goes on once, when no token is left: a value that names another
            // token would otherwise carry the name into the next round and end with it twice.
            if (destination.empty() || destination[0] != u'$')
                destination += fileName;
        } else {
            const bool byLocale = extension && extension->IsMultilingual() && file && !file->GetLocale().empty();
            std::u16string joined;
            for (std::u16string folder : splitTabs(value)) {
                addTrailingBackslash(folder);
                if (byLocale && folder.find(u"\\" + file->GetLocale() + u"\\") == std::u16string::npos)
                    continue;
                joined += folder + rest + fileName + u'\t';
            }
            if (!joined.empty())
                joined.pop_back();
            destination = joined;
        }
        // A value listing several folders copies the rest of the destination once per folder;
        // over ten rounds that could grow without bound, so an overlong result fails like a
        // token without value.
        if (destination.size() > CDorvProduct::kMaxResolvedLength)
            return -6;
        result = 0;
    }
    return result;
}

int32_t CDorvKitharbor::ResolveFileDestinations(CDorvPath& source, CDorvPath& destination, CDorvProduct* product,
                                                const std::u16string& rootFolder, CDorvExtension* extension,
                                                const CDorvExtensionFile* file, const std::u16string& folderAttribute,
                                                bool allProfiles) {
    ResolveSourcePath(source);
    const int32_t result = ExpandDestination(destination, product, source, rootFolder, extension, file, folderAttribute);
    if (result != 0 || !allProfiles)
        return result;
    const int32_t policy = (product && extension) ? extension->GetInstallPolicy(product) : 9;
    CDorvPath home;
    CDorvOS::GetUserProfileFolder(home);
    addTrailingBackslash(home);
    CDorvStringVector profiles;
    CDorvOS::GetUserProfileFolders(profiles);
    std::u16string joined;
    for (const std::u16string& path : splitTabs(destination)) {
        if ((policy == 2 || policy == 4) && CDorvOS::IsInUserProfileFolder(path)) {
            if (path.size() < home.size() || !equalsNoCase(path.substr(0, home.size()), home))
                continue;  // a path in another user's profile
            const std::u16string remainder = path.substr(home.size());
            for (std::u16string profile : profiles) {
                addTrailingBackslash(profile);
                joined += profile + remainder + u'\t';
            }
        } else {
            joined += path + u'\t';
        }
    }
    if (!joined.empty())
        joined.pop_back();
    destination = joined;
    return result;
}

void CDorvKitharbor::MapFolderEntry(const std::u16string& source, const std::u16string& folderAttribute,
                                    const std::u16string& sourcePath, const std::u16string& destinationPath,
                                    std::u16string& sourceFolder, std::u16string& destinationFolder) {
    const size_t slash = folderAttribute.rfind(u'/');
    const std::u16string lastName = slash == std::u16string::npos ? folderAttribute : folderAttribute.substr(slash + 1);
    std::u16string relative = lastName + (source.size() > folderAttribute.size() ? source.substr(folderAttribute.size())
                                                                                 : std::u16string());
    for (char16_t& c : relative)
        if (c == u'/')
            c = u'\\';
    auto cut = [&](const std::u16string& path) {
        return path.substr(0, path.size() > relative.size() ? path.size() - relative.size() : 0) + lastName;
    };
    destinationFolder = cut(destinationPath);
    sourceFolder = cut(sourcePath);
}

void CDorvKitharbor::TrimFolderEntryDestination(const std::u16string& source, const std::u16string& folderAttribute,
                                                std::u16string& destination) {
    std::u16string relative =
        source.size() > folderAttribute.size() ? source.substr(folderAttribute.size()) : std::u16string();
    if (const size_t slash = relative.rfind(u'/'); slash != std::u16string::npos)
        relative.resize(slash);
    destination.resize(destination.size() > relative.size() ? destination.size() - relative.size() : 0);
}
