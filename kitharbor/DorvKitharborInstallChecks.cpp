// The lookups an installation (and a removal) decides with: whether a file entry applies to a
// host, which installed host accepts a product entry, whether an extension is already enabled
// somewhere, and which installed extensions conflict with a new one. Nothing here changes state.
#include "kitharbor/DorvKitharbor.h"

#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <memory>

namespace {

bool equalsNoCase(const std::u16string& a, const std::u16string& b) { return DorvLowerCase(a) == DorvLowerCase(b); }

std::u16string trimmed(const std::u16string& text) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

void appendPairOnce(CDorvStringVector& list, const std::u16string& first, const std::u16string& second) {
    if (CDorvKitharbor::PairListContains(list, first, second))
        return;
    list.Add(first);
    list.Add(second);
}

void addDependents(const CDorvExtension* extension, const CDorvProduct* product, CDorvStringVector& dependents,
                   bool& hasDependents) {
    const std::vector<CDorvExtension*>* list = extension->GetDependentExtensions();
    if (list == nullptr || list->empty())
        return;
    hasDependents = true;
    for (const CDorvExtension* dependent : *list) {
        std::u16string name;
        dependent->GetDisplayName(name);
        appendPairOnce(dependents, name, product->GetName());
    }
}

}  // namespace

bool CDorvKitharbor::IsFileForProduct(const CDorvProduct* product, const CDorvExtensionFile* file) {
    if (product == nullptr || file == nullptr)
        return false;
    if (file->GetProducts().empty())
        return true;
    std::u16string name, family;
    product->GetProductName(name);
    product->GetFamilyName(family);
    CDorvStringVector items;
    CDorvOS::SplitString(file->GetProducts(), u",", items);
    for (const CDorvString& item : items) {
        const std::u16string wanted = trimmed(item);
        if (wanted.empty())
            continue;
        if (equalsNoCase(wanted, name) || equalsNoCase(wanted, family))
            return true;
    }
    return false;
}

CDorvProduct* CDorvKitharbor::FindInstalledProduct(const std::u16string& name, const std::u16string& version,
                                                   const std::u16string& maxVersion, const std::u16string& familyName,
                                                   const std::u16string& productName, int32_t platform,
                                                   int32_t bit) const {
    if (!AppliesToThisPlatform(platform))
        return nullptr;
    if (name.empty()) {
        for (CDorvProduct* product : m_products) {
            if (!product->IsInstalled())
                continue;
            std::u16string family, ownName;
            product->GetFamilyName(family);
            if (!equalsNoCase(family, familyName))
                continue;
            if (!productName.empty() && product->GetName() != productName)
                continue;
            product->GetProductName(ownName);
            if (product->MatchesProduct(ownName, version, maxVersion, bit))
                return product;
        }
    }
    for (CDorvProduct* product : m_products)
        if (product->IsInstalled() && product->IsRunning() && product->MatchesProduct(name, version, maxVersion, bit))
            return product;
    for (CDorvProduct* product : m_products)
        if (product->IsInstalled() && product->MatchesProduct(name, version, maxVersion, bit))
            return product;
    return nullptr;
}

bool CDorvKitharbor::IsEnabledInAnyProduct(const CDorvExtension* extension) const {
    if (extension == nullptr)
        return false;
    std::u16string displayName;
    extension->GetDisplayName(displayName);
    if (displayName.empty())
        return false;
    for (CDorvProduct* product : m_products) {
        if (!product->IsInstalled())
            continue;
        CDorvExtension* found = FindExtensionByDisplayName(product, displayName);
        if (found == nullptr)
            continue;
        std::u16string foundName;
        found->GetDisplayName(foundName);
        if (foundName == displayName && found->m_versionNumber.Compare(extension->m_versionNumber) == 0 &&
            found->IsEnabled())
            return true;
    }
    return false;
}

bool CDorvKitharbor::PairListContains(const CDorvStringVector& list, const std::u16string& first,
                                      const std::u16string& second) {
    for (size_t i = 0; i + 1 < list.size(); i += 2)
        if (equalsNoCase(list[i], first) && equalsNoCase(list[i + 1], second))
            return true;
    return false;
}

bool CDorvKitharbor::FindConflictsByName(CDorvProduct* product, const std::u16string& name,
                                         std::u16string& productNames, const std::u16string& displayName,
                                         CDorvExtension* model, CDorvStringVector& conflicts,
                                         CDorvStringVector& dependents, bool& hasDependents) {
    productNames.clear();
    for (CDorvProduct* host : m_products) {
        if (!host->IsInstalled() || model == nullptr || model->FindProductEntry(host) == nullptr)
            continue;
        CDorvExtension* byName = FindExtensionByName(host, name);
        // The target product's installed copy of this very installation file is no conflict: the
        // installation replaces it, after asking (as the check by installation file holds too).
        if (byName != nullptr && host == product &&
            equalsNoCase(CDorvPath(byName->GetFilePath()).GetFileName(), CDorvPath(model->GetFilePath()).GetFileName()))
            continue;
        if (byName != nullptr) {
            productNames += host->GetName() + u",";
            addDependents(byName, host, dependents, hasDependents);
            std::u16string installedName;
            byName->GetDisplayName(installedName);
            appendPairOnce(conflicts, installedName, host->GetName());
            continue;
        }
        CDorvExtension* byDisplay = FindExtensionByDisplayName(host, displayName);
        if (byDisplay != nullptr && host == product) {
            if (!PairListContains(conflicts, displayName, host->GetName())) {
                productNames += host->GetName() + u",";
                conflicts.Add(displayName);
                conflicts.Add(host->GetName());
            }
            addDependents(byDisplay, host, dependents, hasDependents);
        }
    }
    if (productNames.empty())
        return false;
    productNames.pop_back();
    productNames = FormatResourceText(4187, {displayName, productNames});
    return true;
}

bool CDorvKitharbor::FindConflictsByInstallationFile(CDorvProduct* product, CDorvExtension* model,
                                                     const std::u16string& fileName, const std::u16string& modelName,
                                                     std::u16string& productNames, int32_t messageKind,
                                                     CDorvStringVector& conflicts, CDorvStringVector& dependents,
                                                     bool& hasDependents) {
    bool found = false;
    std::u16string installedName;
    for (CDorvProduct* host : m_products) {
        if (found)
            break;
        if (!host->IsInstalled() || model == nullptr || model->FindProductEntry(host) == nullptr)
            continue;
        for (CDorvPath folder : {host->GetMachineStoreFolder(), host->GetUserStoreFolder()}) {
            if (folder.empty())
                continue;
            folder.AddTrailingBackslash();
            const std::u16string path = folder + fileName;
            if (!FileOps::FileExists(path.c_str()))
                continue;
            CDorvExtension* installed = FindExtensionByPath(host, path, false);
            if (installed == nullptr)
                continue;
            productNames += host->GetName() + u",";
            found = found || host != product || installed->GetExtensionName() != modelName;
            addDependents(installed, host, dependents, hasDependents);
            if (installedName.empty()) {
                CDorvExtension loaded;
                if (loaded.Load(path.c_str(), nullptr) == 0)
                    loaded.GetDisplayName(installedName);
            }
            if (found && !installedName.empty() && !host->GetName().empty())
                appendPairOnce(conflicts, installedName, host->GetName());
        }
    }
    if (!found || productNames.empty())
        return false;
    productNames.pop_back();
    productNames = FormatResourceText(messageKind == 1 ? 4187 : 4186, {installedName, productNames});
    return true;
}
