// Loading an extension from its installation file with the checks against its own product
// entries and file records; matching the host products; the destination type (per machine, per
// user or both) and the install policy.
#include "kitharbor/DorvProduct.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionLog.h"
#include "kitharbor/extension/DorvExtensionXMLParser.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvString.h"
#include "kitharbor/zrfc/Unicode.h"

namespace {

bool onThisPlatform(int32_t platform) { return platform == 0 || platform == 2; }

template <class Record>
std::vector<Record*> recordsOf(const CDorvXmlObject& list) {
    std::vector<Record*> records;
    for (CDorvXmlObject* child : list.Children())
        if (auto* record = dynamic_cast<Record*>(child))
            records.push_back(record);
    return records;
}

// The name under which a product entry is matched against host `host`: its own name, or, when
// it has none and names the host's family, the host's product name.
std::u16string entryNameFor(const CDorvExtensionProduct& entry, const CDorvProduct& host) {
    if (!entry.GetProductName().empty())
        return entry.GetProductName();
    std::u16string family;
    host.GetFamilyName(family);
    if (!entry.GetFamilyName().empty() && DorvLowerCase(entry.GetFamilyName()) == DorvLowerCase(family)) {
        std::u16string name;
        host.GetProductName(name);
        return name;
    }
    return {};
}

bool hostMatches(const CDorvExtensionProduct& entry, const CDorvProduct& host) {
    const std::u16string name = entryNameFor(entry, host);
    return !name.empty() && host.MatchesProduct(name, entry.GetVersion(), entry.GetMaxVersion(), entry.GetBit());
}

int32_t typeOf(bool machine, bool user) { return machine && user ? 4 : user ? 2 : 0; }

}  // namespace

int32_t CDorvExtension::LoadFromFile(const char16_t* path, bool loadResources, CDorvStringVector* errors,
                                     CDorvStringVector* warnings) {
    CDorvExtensionXMLParser reader(this);
    m_filePath = path != nullptr ? path : u"";
    menuMap.clear();
    m_buttonMap.clear();
    // An extension restored from the database without change containers needs nothing more
    // from its file.
    const bool parse = m_extId == -1 || m_hasConfigChanges || m_hasHelpChanges;
    int32_t result = parse ? reader.ParseFile(m_filePath.c_str(), false) : 0;
    // What the document left open is not the extension's business after the read.
    while (TopObject() != nullptr)
        PopObject();
    if (loadResources)
        LoadLocalizedResources(m_filePath);
    menuMap.clear();
    m_buttonMap.clear();

    if (result == 0 && parse) {
        m_declaration = reader.GetDeclaration();
        m_encoding = reader.GetEncoding();
        m_useMacEncoding = reader.GetSecondFlag();
        if (!reader.IsRootSeen()) {
            result = -2;
        } else if (errors != nullptr && reader.HasError()) {
            result = kNotWellFormed;  // reported with the reader's refusals below
        } else {
            NormalizeDescriptionText(m_description);
            NormalizeDescriptionText(m_uiAccess);
            NormalizeDescriptionText(m_licenseAgreement);
            NormalizeDescriptionText(m_defaultLanguage);
        }
    }

    if (result == 0 && m_products.GetChildCount() > 0) {
        // Product entries: Tmvr, the primary entry.
        bool tmvr = false;
        CDorvExtensionProduct* primary = nullptr;
        CDorvExtensionProduct* first = nullptr;
        m_multiplePrimaries = false;
        for (CDorvXmlObject* child : m_products.Children()) {
            auto* entry = dynamic_cast<CDorvExtensionProduct*>(child);
            if (entry == nullptr) {
                tmvr = false;
                break;
            }
            if (first == nullptr)
                first = entry;
            if (DorvLowerCase(entry->GetProductName()) == u"tmvr")
                tmvr = true;
            if (entry->IsPrimary()) {
                if (primary == nullptr)
                    primary = entry;
                else
                    m_multiplePrimaries = true;
            }
        }
        if (tmvr && m_files.IsDefaultTypeGiven() && errors != nullptr)
            errors->Add(FormatResourceText(4196, {u"default-file-type"}));
        if (primary == nullptr && first != nullptr)
            first->SetPrimary(true);

        // File records: their kinds, and no way out of the destination.
        for (CDorvExtensionFile* file : recordsOf<CDorvExtensionFile>(m_files)) {
            if (tmvr) {
                if (file->GetFileTypeId() != 0) {
                    if (errors != nullptr)
                        errors->Add(FormatResourceText(4196, {u"file-type"}));
                    file->SetFileTypeId(kFileTypeInvalid);
                } else {
                    file->SetTypeFromDefault(true);
                    file->SetFileTypeId(kFileTypeTmvr);
                }
            } else if (file->GetFileTypeId() == 0) {
                file->SetFileTypeId(kFileTypeOrdinary);
            }
            m_fileKinds |= file->GetFileTypeId();
            if (file->GetFileSrc().find(u"..") != std::u16string::npos ||
                file->GetFileDest().find(u"..") != std::u16string::npos) {
                result = -5;
                break;
            }
        }

        if (m_multiplePrimaries && m_pluginManagerType != 2 && errors != nullptr)
            errors->Add(LoadResourceText(4227));
        if (!m_updateInfo.GetUpdateUrl().empty() && m_updateInfo.GetUpdateMethod() == 0)
            m_updateInfo.SetUpdateMethod(1);
        if (m_updateInfo.GetUpdateMethod() == 1 && m_updateInfo.GetUpdateUrl().empty() && errors != nullptr) {
            std::u16string element;
            m_updateInfo.GetName(element);
            errors->Add(FormatResourceText(4206, {u"url", element}));
        }
    }

    // A document the reader refused fails with its cause as the first error; so does, when
    // errors are collected (as for an installation), an installation file that is not
    // well-formed XML: a cut-off file must not install the part of it that was read.
    if (parse && errors != nullptr) {
        const auto number = [](unsigned long value) { return talvo::utf8_to_utf16(std::to_string(value)); };
        if (result == CDorvXMLParser::kIllFormedText) {
            errors->Add(FormatResourceText(4301, {number(reader.GetErrorLine())}));
        } else if (reader.WasStopped()) {
            errors->Add(reader.GetErrorText());
        } else if (result == kNotWellFormed) {
            errors->Add(FormatResourceText(4304, {reader.GetErrorText(), number(reader.GetErrorLine()),
                                                  number(reader.GetErrorColumn())}));
        }
    }
    if (errors != nullptr && !reader.Errors().empty())
        errors->Add(reader.Errors().front());
    if (warnings != nullptr)
        for (const CDorvString& warning : reader.Warnings())
            warnings->Add(warning);
    return result;
}

void CDorvExtension::MatchSupportedProducts(const std::vector<CDorvProduct*>& hostProducts) {
    m_supportedProducts.clear();
    for (const CDorvExtensionProduct* entry : recordsOf<CDorvExtensionProduct>(m_products)) {
        if (!onThisPlatform(entry->GetPlatform()))
            continue;
        for (CDorvProduct* host : hostProducts)
            if (host != nullptr && hostMatches(*entry, *host))
                m_supportedProducts.push_back(host);
    }
}

CDorvExtensionProduct* CDorvExtension::GetPrimaryProductEntry(const CDorvProduct* hostProduct) const {
    for (CDorvXmlObject* child : m_products.Children()) {
        auto* entry = dynamic_cast<CDorvExtensionProduct*>(child);
        if (entry == nullptr)
            return nullptr;
        if (!entry->IsPrimary())
            continue;
        if (hostProduct == nullptr)
            return entry;
        if (onThisPlatform(entry->GetPlatform()) && hostMatches(*entry, *hostProduct))
            return entry;
    }
    return nullptr;
}

CDorvExtensionProduct* CDorvExtension::FindProductEntry(const CDorvProduct* hostProduct) const {
    if (hostProduct == nullptr)
        return nullptr;
    for (CDorvXmlObject* child : m_products.Children()) {
        auto* entry = dynamic_cast<CDorvExtensionProduct*>(child);
        if (entry != nullptr && onThisPlatform(entry->GetPlatform()) && hostMatches(*entry, *hostProduct))
            return entry;
    }
    return nullptr;
}

bool CDorvExtension::HasProductConstraints() const {
    const auto entries = recordsOf<CDorvExtensionProduct>(m_products);
    if (entries.size() > 1)
        return true;
    for (const CDorvExtensionProduct* entry : entries)
        if (!entry->GetFamilyName().empty())
            return true;
    return false;
}

int32_t CDorvExtension::RemoveUnsupportedFiles() {
    for (CDorvExtensionFile* file : recordsOf<CDorvExtensionFile>(m_files)) {
        if (file->IsResFile() || onThisPlatform(file->GetPlatformId()))
            continue;
        m_files.RemoveChild(file);
        delete file;
    }
    return 0;
}

int32_t CDorvExtension::ExpandDestinationTokens(const CDorvStringMap& tokens, std::u16string& path) {
    const bool drive = path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
    if (!path.empty()) {
        CDorvPath normalised(path);
        normalised.NormalizeSeparators();
        path = normalised;
        if (drive)
            path[1] = u':';
    }
    if (!path.empty() && path[0] == u'\\' && (path.size() < 2 || path[1] != u'\\'))
        path.erase(0, 1);
    if (path.empty() || path.back() != u'\\')
        path += u'\\';
    for (int substitution = 1; !path.empty() && path[0] == u'$'; ++substitution) {
        if (substitution == 6)
            return -6;
        const size_t slash = path.find(u'\\');
        const std::u16string token = path.substr(1, slash == std::u16string::npos ? std::u16string::npos : slash - 1);
        std::u16string value;
        if (!tokens.Lookup(DorvLowerCase(token), value) || value.empty())
            return -6;
        if (value.back() != u'\\')
            value += u'\\';
        path = value + (slash == std::u16string::npos ? std::u16string() : path.substr(slash + 1));
    }
    return 0;
}

int32_t CDorvExtension::CheckPerMachineOrPerUserExtensionForOneProduct(CDorvProduct* hostProduct, int32_t& out,
                                                                         bool force) {
    if (force || m_destinationType == 9) {
        if (RemoveUnsupportedFiles() != 0) {
            EXT_LOG_ERROR("CheckPerMachineOrPerUserExtensionForOneProduct: RemoveUnsupportedFiles() failed!");
            return -1;
        }
        bool examined = false;
        for (CDorvExtensionFile* file : recordsOf<CDorvExtensionFile>(m_files)) {
            if (file->IsResFile() || !onThisPlatform(file->GetPlatformId()))
                continue;
            if (file->GetFileTypeId() == kFileTypeTmvr) {
                file->SetDestinationKind(0);
                continue;
            }
            CDorvPath normalised(file->GetFileDest());
            normalised.NormalizeSeparators();
            if (normalised.FindNoCase(u"$ExtensionSpecificKHStore") >= 0)
                continue;
            examined = true;
            CDorvStringMap tokens;
            if (hostProduct != nullptr) {
                std::u16string base;
                hostProduct->GetExecutableFolder(base);
                hostProduct->GetTokens(file->GetFileDest(), base, tokens);
            }
            std::u16string destination = file->GetFileDest();
            if (ExpandDestinationTokens(tokens, destination) != 0)
                continue;  // the kind stays as it was
            const std::u16string first = destination.substr(0, destination.find(u'\t'));
            file->SetDestinationKind(CDorvOS::IsInUserProfileFolder(first) ? 1 : 0);
        }
        if (examined) {
            bool machine = false, user = false;
            for (const CDorvExtensionFile* file : recordsOf<CDorvExtensionFile>(m_files)) {
                if (file->GetDestinationKind() == 0)
                    machine = true;
                else if (file->GetDestinationKind() == 1)
                    user = true;
                else
                    EXT_LOG_ERROR("Unknown destination file type: " + talvo::utf16_to_utf8(file->GetActualPath()));
            }
            m_destinationType = typeOf(machine, user);
        } else {
            m_destinationType = 0;
        }
    }
    out = m_destinationType;
    return 0;
}

int32_t CDorvExtension::ComputeDestinationType(CDorvProduct* hostProduct, const std::vector<CDorvProduct*>& hostProducts,
                                               int32_t& out) {
    const size_t entries = m_products.GetChildCount();
    if (entries == 0) {
        out = 9;
        return -1;
    }
    if (entries == 1)
        return CheckPerMachineOrPerUserExtensionForOneProduct(hostProduct, out, false);
    if (m_supportedProducts.empty())
        MatchSupportedProducts(hostProducts);
    if (m_supportedProducts.empty()) {
        out = 9;
        return -1;
    }
    bool machine = false, user = false;
    for (CDorvProduct* host : std::vector<CDorvProduct*>(m_supportedProducts)) {
        int32_t kind = 9;
        if (CheckPerMachineOrPerUserExtensionForOneProduct(host, kind, true) != 0)
            continue;
        machine = machine || kind == 0 || kind == 4;
        user = user || kind == 2 || kind == 4;
    }
    m_destinationType = typeOf(machine, user);
    out = m_destinationType;
    return 0;
}

int32_t CDorvExtension::ComputeInstallPolicy(CDorvProduct* hostProduct, int32_t& out) {
    if (m_installPolicy != 9) {
        out = m_installPolicy;
        return 0;
    }
    if (m_destinationType == 9) {
        int32_t type = 9;
        if (CheckPerMachineOrPerUserExtensionForOneProduct(hostProduct, type, false) != 0 || m_destinationType == 9) {
            EXT_LOG_ERROR("Unknown extension dest type.");
            return -1;
        }
    }
    int32_t result = 0;
    if (m_destinationType == 0) {
        m_installPolicy = 0;
    } else {
        const std::u16string name = CDorvPath(m_filePath).GetFileName();
        const auto inFolder = [&](CDorvPath folder) {
            if (folder.empty())
                return false;
            folder.AddTrailingBackslash();
            return FileOps::FileExists((folder + name).c_str());
        };
        const bool both = m_destinationType == 4;
        if (hostProduct != nullptr && inFolder(hostProduct->GetMachineStoreFolder())) {
            m_installPolicy = both ? 4 : 2;
        } else if (hostProduct != nullptr && inFolder(hostProduct->GetUserStoreFolder())) {
            m_installPolicy = both ? 5 : 3;
        } else {
            EXT_LOG_ERROR("Unknown extension install policy.");
            result = -1;
        }
    }
    out = m_installPolicy;
    return result;
}

int32_t CDorvExtension::GetDestinationType(CDorvProduct* hostProduct) {
    if (m_destinationType == 9) {
        int32_t ignored = 9;
        CheckPerMachineOrPerUserExtensionForOneProduct(hostProduct, ignored, false);
    }
    return m_destinationType;
}

int32_t CDorvExtension::GetInstallPolicy(CDorvProduct* hostProduct) {
    if (m_installPolicy == 9) {
        int32_t ignored = 9;
        ComputeInstallPolicy(hostProduct, ignored);
    }
    return m_installPolicy;
}
