#include "kitharbor/Control/ProductQueryCommands.h"

#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Texts of the model may hold lone surrogates (configuration values come from outside): they
// travel as U+FFFD rather than failing the whole reply.
std::string utf8(const std::u16string& text) { return ProductLogText(text); }

bool equalsNoCase(const std::u16string& a, const char16_t* b) { return DorvLowerCase(a) == DorvLowerCase(b); }

std::vector<CDorvProduct*> productsOf(CDorvProductIterator* iterator) {
    std::unique_ptr<CDorvProductIterator> owned(iterator);
    std::vector<CDorvProduct*> out;
    for (owned->First(); owned->CurrentObject() != nullptr; owned->Next())
        out.push_back(owned->CurrentObject());
    return out;
}

CDorvKitharbor* manager() {
    PymStartupParts* parts = PymFrontController::GetStartupParts();
    return parts != nullptr ? parts->Manager() : nullptr;
}

std::u16string withBackslash(std::u16string folder) {
    if (folder.empty() || folder.back() != u'\\')
        folder += u'\\';
    return folder;
}

std::u16string replaceAll(std::u16string text, const std::u16string& marker, const std::u16string& value) {
    for (size_t at = text.find(marker); at != std::u16string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
    return text;
}

std::u16string versionText(const CDorvProduct* product) {
    CDorvVersionNumber version;
    product->GetVersion(version);
    return version.ToString();
}

std::u16string productName(const CDorvProduct* product) {
    std::u16string name;
    product->GetProductName(name);
    return name;
}

void sendReply(CFyrCommand& command, const talvo::ValueArray& reply) {
    PymFrontController::GetInstance()->CallContent(command.GetCallBackName(), reply);
}

talvo::ValueArray startReply(const CFyrCommand& command) {
    talvo::ValueArray reply;
    reply.AppendText(command.GetRequestId());
    reply.AppendText("0");
    return reply;
}

}  // namespace

void CGetProductsCommand::AddParameter(talvo::ValueArray& reply, const std::u16string& text) {
    const std::string value = utf8(text);
    DORV_LOG_DEBUG("GetProductName Command, parameter : " + value);
    reply.AppendText(value);
}

void CGetProductsCommand::execute() {
    talvo::ValueArray reply = startReply(*this);
    CDorvKitharbor* core = manager();
    if (core != nullptr) {
        for (CDorvProduct* product : productsOf(core->NewProductIterator())) {
            const std::u16string& displayName = product->GetName();
            if (equalsNoCase(displayName, u"Nv4ServiceManager"))
                continue;
            std::u16string problem;
            if (product->GetConfigurationError(problem)) {
                AddParameter(reply, u"1");
                AddParameter(reply, problem);
                continue;
            }
            if (!product->IsInstalled() || equalsNoCase(productName(product), u"Kitharbor"))
                continue;
            const std::u16string folders[4] = {product->GetMachineConfigFolder(), product->GetUserConfigFolder(),
                                               product->GetMachineStoreFolder(), product->GetUserStoreFolder()};
            bool skip = false, missing = false;
            for (const std::u16string& folder : folders) {
                if (folder.empty()) {
                    skip = true;
                    break;
                }
                if (!FileOps::DirectoryExists(folder.c_str())) {
                    AddParameter(reply, u"1");
                    AddParameter(reply, FormatResourceText(4233, {folder, displayName}));
                    missing = true;
                    break;
                }
            }
            if (skip || missing)
                continue;

            // Every user's copy of the per-user folders: the part after the current user's
            // profile folder, under each profile folder of the machine.
            CDorvPath home;
            CDorvOS::GetUserProfileFolder(home);
            const std::u16string profile = withBackslash(home);
            auto rest = [&](const std::u16string& folder) {
                const size_t keep = folder.size() > profile.size() ? folder.size() - profile.size() : 0;
                return withBackslash(folder.substr(folder.size() - keep));
            };
            const std::u16string configRest = rest(folders[1]), storeRest = rest(folders[3]);
            CDorvStringVector profiles;
            CDorvOS::GetUserProfileFolders(profiles);
            std::u16string allConfig, allStore;
            for (const CDorvString& each : profiles) {
                const std::u16string base = withBackslash(each);
                allConfig += base + configRest + u'\t';
                allStore += base + storeRest + u'\t';
            }
            if (!allConfig.empty())
                allConfig.pop_back();
            if (!allStore.empty())
                allStore.pop_back();

            std::u16string pluginPath;
            const std::u16string pluginFile = product->GetPluginConfigFile();
            if (!pluginFile.empty()) {
                const size_t slash = pluginFile.rfind(u'\\');
                pluginPath = withBackslash(FileOps::GetFolderOfPath(pluginFile)) +
                             (slash == std::u16string::npos ? pluginFile : pluginFile.substr(slash + 1));
            }
            std::u16string key, icon, family;
            product->GetProductKey(key);
            product->GetIconPath(icon);
            product->GetFamilyName(family);
            char bit[16];
            std::snprintf(bit, sizeof bit, "%d", static_cast<int>(product->GetBit()));

            AddParameter(reply, u"0");
            AddParameter(reply, displayName);
            AddParameter(reply, productName(product));
            AddParameter(reply, versionText(product));
            AddParameter(reply, folders[0]);
            AddParameter(reply, folders[1]);
            AddParameter(reply, allConfig);
            AddParameter(reply, replaceAll(LoadResourceText(2016), u"[product]", key));
            AddParameter(reply, icon);
            AddParameter(reply, replaceAll(LoadResourceText(2017), u"[product]", key));
            AddParameter(reply, family);
            AddParameter(reply, folders[2]);
            AddParameter(reply, folders[3]);
            AddParameter(reply, allStore);
            AddParameter(reply, product->ShowsInstalledFiles() ? u"1" : u"0");
            AddParameter(reply, product->NeedsLockableExtension() ? u"1" : u"0");
            AddParameter(reply, product->GetHostNameForTmvr());
            AddParameter(reply, pluginPath);
            AddParameter(reply, product->GetGlobalProductName());
            AddParameter(reply, std::u16string(bit, bit + std::char_traits<char>::length(bit)));
            AddParameter(reply, std::u16string());
        }
        for (CDorvProduct* product : productsOf(core->NewErrorProductIterator())) {
            std::u16string problem;
            if (product->GetConfigurationError(problem)) {
                AddParameter(reply, u"1");
                AddParameter(reply, problem);
            }
        }
    }
    sendReply(*this, reply);
}

void GetLastVersionProductsCommand::AddParameter(talvo::ValueArray& reply, const std::u16string& text) {
    const std::string value = utf8(text);
    DORV_LOG_DEBUG("GetProductName Command: parameter" + value);
    reply.AppendText(value);
}

int32_t GetLastVersionProductsCommand::FindCurrentProductId(const std::u16string& name) {
    CDorvKitharbor* core = manager();
    if (core == nullptr)
        return -1;
    for (CDorvProduct* product : productsOf(core->NewProductIterator()))
        if (!product->IsSupportedByNv55() && DorvLowerCase(productName(product)) == DorvLowerCase(name))
            return product->GetProductId();
    return -1;
}

void GetLastVersionProductsCommand::execute() {
    talvo::ValueArray reply = startReply(*this);
    CDorvKitharbor* core = manager();
    if (core != nullptr) {
        for (CDorvProduct* product : productsOf(core->NewProductIterator())) {
            std::u16string problem;
            const std::u16string store = product->GetMachineStoreFolder();
            if (equalsNoCase(product->GetName(), u"Nv4ServiceManager") || product->GetConfigurationError(problem) ||
                !product->IsSupportedByNv55() || store.empty() || !FileOps::DirectoryExists(store.c_str()) ||
                equalsNoCase(productName(product), u"Kitharbor"))
                continue;
            AddParameter(reply, product->GetName());
            AddParameter(reply, productName(product));
            AddParameter(reply, versionText(product));
            AddParameter(reply, store);
            AddParameter(reply, product->GetPreferredExtensionFolder());
            reply.AppendText(std::to_string(FindCurrentProductId(productName(product))));
        }
    }
    sendReply(*this, reply);
}

void CGetKhbConfigPath::execute() {
    talvo::ValueArray reply = startReply(*this);
    CDorvKitharbor* core = manager();
    if (core != nullptr) {
        CDorvKitharborProduct& own = core->GetKitharborProduct();
        const std::string machineStore = utf8(own.GetMachineStoreFolder());
        DORV_LOG_DEBUG("Khb machine KHStore path: " + machineStore);
        reply.AppendText(machineStore);
        const std::string userStore = utf8(own.GetUserStoreFolder());
        DORV_LOG_DEBUG("Khb my KHStore path: " + userStore);
        reply.AppendText(userStore);
        const std::string version = utf8(versionText(&own));
        DORV_LOG_DEBUG("Version number is:");
        DORV_LOG_DEBUG(version);
        reply.AppendText(version);
        std::u16string lastVersion;
        own.GetLastVersionConfigFolder(lastVersion);
        reply.AppendText(utf8(lastVersion));
        CDorvPath common;
        CDorvOS::GetCommonAppDataFolder(common);
        reply.AppendText(utf8(withBackslash(common) + u"Talvo\\Kitharbor Nv6\\"));
        CDorvPath shared;
        CDorvOS::GetSharedDataFolder(shared);
        reply.AppendText(utf8(withBackslash(shared) + u"Talvo\\Kitharbor Nv5.5\\"));
        CDorvPath programFiles;
        CDorvOS::GetProgramFilesFolder(programFiles);
        reply.AppendText(utf8(programFiles));
    }
    sendReply(*this, reply);
}
