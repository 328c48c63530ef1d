// The records of an extension's installation file and their lists: files, custom tokens,
// dependencies, signatures and the update information. Each is a small XML element that writes
// itself as one line of the installation file; a list owns its records as children and writes
// them between its own tags.
#pragma once

#include "kitharbor/zrfc/DorvVersionNumber.h"
#include "kitharbor/zrfc/DorvXml.h"

#include <cstdint>
#include <string>

// Helpers of the installation-file writers.
namespace kti {
// " name=\"value\"" with the value as stored, except what the reader could not take back: a
// double quote, a "<" that is not part of "<%" or "+<", and the ">" of "/ >" become entities.
void AppendRawAttribute(std::u16string& out, const char16_t* name, const std::u16string& value);
// The value as AppendRawAttribute writes it.
std::u16string RawValue(const std::u16string& value);
// The value with "<", ">", the double quote and "'" as entities ("&" is kept: the reader
// turns every "&" of the file into text).
std::u16string EscapeName(const std::u16string& value);
void Indent(int level, std::u16string& out);
// Case-insensitive comparison of texts.
bool EqualNoCase(const std::u16string& a, const std::u16string& b);
}  // namespace kti

namespace kti {
// The reverse of the reader's rewrite of a line (CDorvExtension::UnescapeSpecialText).
void UnescapeSpecial(std::u16string& text);
// The writer of the record lists: the tag, then either " />" or the children one level deeper
// and the end tag. A list carries no text of its own (stray text read inside it is not
// written). Children that are not `Record`s are elements the reader kept as they stood; they
// pass through UnescapeSpecial like the containers, so that they read back the same.
template <class Record>
void WriteList(const CDorvXmlObject& list, int level, std::u16string& out) {
    std::u16string name;
    list.GetName(name);
    Indent(level, out);
    out += u'<' + name;
    if (list.GetChildCount() == 0) {
        out += u" />\r\n";
        return;
    }
    out += u">\r\n";
    for (const CDorvXmlObject* child : list.Children()) {
        if (child == nullptr)
            continue;
        if (dynamic_cast<const Record*>(child) != nullptr) {
            child->Write(level + 1, out);
            continue;
        }
        std::u16string kept;
        child->Write(level + 1, kept);
        UnescapeSpecial(kept);
        out += kept;
    }
    Indent(level, out);
    out += u"</" + name + u">\r\n";
}
}  // namespace kti

// File types of file records and of the file list's default.
enum DorvFileType : int32_t { kFileTypeNone = 0, kFileTypeOrdinary = 1, kFileTypeTmvr = 2, kFileTypePlugin = 4, kFileTypeInvalid = -1 };

class CDorvExtensionFile : public CDorvXmlObject {
public:
    CDorvExtensionFile() = default;
    CDorvExtensionFile(const CDorvExtensionFile&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionFile(*this); }
    void GetName(std::u16string& out) const override { out = u"file"; }
    void Write(int level, std::u16string& out) const override;

    // "tmvr", "ordinary", "plugin" (any case); anything else stores -1, formats error 4194 into
    // `message` and answers false.
    bool SetFileType(const std::u16string& value, std::u16string& message);
    // `WinExt` when the platform is 0, else empty.
    void GetWinExt(std::u16string& out) const { out = m_platformId == 0 ? m_winExt : std::u16string(); }

    const std::u16string& GetFileSrc() const { return m_fileSrc; }
    void SetFileSrc(const std::u16string& v) { m_fileSrc = v; }
    const std::u16string& GetFileDest() const { return m_fileDest; }
    void SetFileDest(const std::u16string& v) { m_fileDest = v; }
    bool IsShared() const { return m_shared; }
    void SetShared(bool v) { m_shared = v; }
    int32_t GetPlatformId() const { return m_platformId; }
    void SetPlatformId(int32_t v) { m_platformId = v; }
    int32_t GetFileTypeId() const { return m_fileTypeId; }
    void SetFileTypeId(int32_t v) { m_fileTypeId = v; }
    bool IsSysFile() const { return m_sysFile; }
    void SetSysFile(bool v) { m_sysFile = v; }
    const std::u16string& GetActualPath() const { return m_actualPath; }
    void SetActualPath(const std::u16string& v) { m_actualPath = v; }
    const std::u16string& GetWinExtText() const { return m_winExt; }
    void SetWinExt(const std::u16string& v) { m_winExt = v; }
    bool IsFolder() const { return m_isFolder; }
    void SetIsFolder(bool v) { m_isFolder = v; }
    const std::u16string& GetFolder() const { return m_folder; }
    void SetFolder(const std::u16string& v) { m_folder = v; }
    const std::u16string& GetLocale() const { return m_locale; }
    void SetLocale(const std::u16string& v) { m_locale = v; }
    const std::u16string& GetProducts() const { return m_products; }
    void SetProducts(const std::u16string& v) { m_products = v; }
    bool IsResFile() const { return m_isResFile; }
    void SetIsResFile(bool v) { m_isResFile = v; }
    bool IsTypeFromDefault() const { return m_typeFromDefault; }
    void SetTypeFromDefault(bool v) { m_typeFromDefault = v; }
    const CDorvVersionNumber& GetMinVersion() const { return m_minVersion; }
    void SetMinVersion(const CDorvVersionNumber& v) { m_minVersion = v; }
    const CDorvVersionNumber& GetMaxVersion() const { return m_maxVersion; }
    void SetMaxVersion(const CDorvVersionNumber& v) { m_maxVersion = v; }
    const std::u16string& GetTmvrId() const { return m_tmvrId; }
    void SetTmvrId(const std::u16string& v) { m_tmvrId = v; }
    const std::u16string& GetTmvrVersion() const { return m_tmvrVersion; }
    void SetTmvrVersion(const std::u16string& v) { m_tmvrVersion = v; }
    // 9 not yet computed, 0 per machine, 1 per user.
    int32_t GetDestinationKind() const { return m_destinationKind; }
    void SetDestinationKind(int32_t v) { m_destinationKind = v; }
    bool IsAddToTrustFile() const { return m_addToTrustFile; }
    void SetAddToTrustFile(bool v) { m_addToTrustFile = v; }

private:
    std::u16string m_fileSrc;
    std::u16string m_fileDest;
    bool m_shared = false;
    int32_t m_platformId = 0;
    int32_t m_fileTypeId = 0;
    bool m_sysFile = false;
    std::u16string m_actualPath;
    std::u16string m_winExt;
    bool m_isFolder = false;
    std::u16string m_folder;
    std::u16string m_locale;
    std::u16string m_products;
    bool m_isResFile = false;
    bool m_typeFromDefault = false;
    CDorvVersionNumber m_minVersion;
    CDorvVersionNumber m_maxVersion;
    std::u16string m_tmvrId;
    std::u16string m_tmvrVersion;
    int32_t m_destinationKind = 9;
    bool m_addToTrustFile = false;
};

class CDorvExtensionToken : public CDorvXmlObject {
public:
    CDorvExtensionToken() = default;
    CDorvExtensionToken(const CDorvExtensionToken&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionToken(*this); }
    void GetName(std::u16string& out) const override { out = u"token"; }
    void Write(int level, std::u16string& out) const override;

    const std::u16string& GetTokenName() const { return m_tokenName; }
    void SetTokenName(const std::u16string& v) { m_tokenName = v; }
    const std::u16string& GetTokenPrompt() const { return m_tokenPrompt; }
    void SetTokenPrompt(const std::u16string& v) { m_tokenPrompt = v; }
    const std::u16string& GetTokenDefault() const { return m_tokenDefault; }
    void SetTokenDefault(const std::u16string& v) { m_tokenDefault = v; }
    // Written and read as "definition".
    const std::u16string& GetTokenValue() const { return m_tokenValue; }
    void SetTokenValue(const std::u16string& v) { m_tokenValue = v; }

private:
    std::u16string m_tokenName, m_tokenPrompt, m_tokenDefault, m_tokenValue;
};

class CDorvExtensionDep : public CDorvXmlObject {
public:
    CDorvExtensionDep() = default;
    CDorvExtensionDep(const CDorvExtensionDep&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionDep(*this); }
    void GetName(std::u16string& out) const override { out = u"extension"; }
    void Write(int level, std::u16string& out) const override;

    const std::u16string& GetExtName() const { return m_extName; }
    void SetExtName(const std::u16string& v) { m_extName = v; }
    const std::u16string& GetVersion() const { return m_version; }
    void SetVersion(const std::u16string& v) { m_version = v; }
    const std::u16string& GetMinVersion() const { return m_minVersion; }
    void SetMinVersion(const std::u16string& v) { m_minVersion = v; }
    const std::u16string& GetMaxVersion() const { return m_maxVersion; }
    void SetMaxVersion(const std::u16string& v) { m_maxVersion = v; }

private:
    std::u16string m_extName, m_version, m_minVersion, m_maxVersion;
};

class CDorvExtensionSignInfo : public CDorvXmlObject {
public:
    CDorvExtensionSignInfo() = default;
    CDorvExtensionSignInfo(const CDorvExtensionSignInfo&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionSignInfo(*this); }
    void GetName(std::u16string& out) const override { out = u"signature"; }
    void Write(int level, std::u16string& out) const override;

    const std::u16string& GetSigName() const { return m_sigName; }
    void SetSigName(const std::u16string& v) { m_sigName = v; }
    const std::u16string& GetExtType() const { return m_extType; }
    void SetExtType(const std::u16string& v) { m_extType = v; }
    bool IsSigned() const { return m_signed; }
    void SetSigned(bool v) { m_signed = v; }
    const std::u16string& GetCertType() const { return m_certType; }
    void SetCertType(const std::u16string& v) { m_certType = v; }
    const std::u16string& GetPublisher() const { return m_publisher; }
    void SetPublisher(const std::u16string& v) { m_publisher = v; }

private:
    std::u16string m_sigName, m_extType;
    bool m_signed = false;
    std::u16string m_certType, m_publisher;
};

class CDorvExtensionUpdateInfo : public CDorvXmlObject {
public:
    CDorvExtensionUpdateInfo() = default;
    CDorvExtensionUpdateInfo(const CDorvExtensionUpdateInfo&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionUpdateInfo(*this); }
    void GetName(std::u16string& out) const override { out = u"update"; }
    void Write(int level, std::u16string& out) const override;
    // Copies every field (the extension keeps one record and assigns into it).
    void Assign(const CDorvExtensionUpdateInfo& other);

    // "directlink" (any case) gives 1; anything else stores -1, formats error 4194 and fails.
    bool SetMethod(const std::u16string& value, std::u16string& message);
    // Marks the URL as given and stores it; an empty value fails with text 4199, one that is
    // not "http://" or "https://" (any case) followed by more fails with text 4200.
    bool SetUrl(const std::u16string& value, std::u16string& message);

    const std::u16string& GetUpdateUrl() const { return m_updateUrl; }
    void SetUpdateUrl(const std::u16string& v) { m_updateUrl = v; }
    // 0 not given, 1 directlink, 2 webservice, -1 not recognised.
    int32_t GetUpdateMethod() const { return m_updateMethod; }
    void SetUpdateMethod(int32_t v) { m_updateMethod = v; }
    bool IsUrlGiven() const { return m_urlGiven; }
    void SetUrlGiven(bool v) { m_urlGiven = v; }

private:
    std::u16string m_updateUrl;
    int32_t m_updateMethod = 0;
    bool m_urlGiven = false;
};

// The lists: the records are the children (owned, in order of addition). The base writer
// writes them; the lists' own fields are not written.
class CDorvExtensionFiles : public CDorvXmlObject {
public:
    CDorvExtensionFiles() = default;
    CDorvExtensionFiles(const CDorvExtensionFiles&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionFiles(*this); }
    void Write(int level, std::u16string& out) const override { kti::WriteList<CDorvExtensionFile>(*this, level, out); }
    void GetName(std::u16string& out) const override { out = u"files"; }
    // Children cloned, own fields copied.
    void Assign(const CDorvExtensionFiles& other);

    // Sets the default-type-given flag, then as CDorvExtensionFile::SetFileType for the
    // default (error 4194 names "default-file-type" and "files").
    bool SetDefaultFileType(const std::u16string& value, std::u16string& message);

    const std::u16string& GetLocale() const { return m_locale; }
    void SetLocale(const std::u16string& v) { m_locale = v; }
    const std::u16string& GetProducts() const { return m_products; }
    void SetProducts(const std::u16string& v) { m_products = v; }
    int32_t GetDefaultFileType() const { return m_defaultFileType; }
    void SetDefaultFileTypeId(int32_t v) { m_defaultFileType = v; }
    bool IsDefaultTypeGiven() const { return m_defaultTypeGiven; }
    void SetDefaultTypeGiven(bool v) { m_defaultTypeGiven = v; }

private:
    std::u16string m_locale;
    std::u16string m_products;
    int32_t m_defaultFileType = 0;
    bool m_defaultTypeGiven = false;
};

class CDorvExtensionTokens : public CDorvXmlObject {
public:
    CDorvExtensionTokens() = default;
    CDorvExtensionTokens(const CDorvExtensionTokens&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionTokens(*this); }
    void Write(int level, std::u16string& out) const override { kti::WriteList<CDorvExtensionToken>(*this, level, out); }
    void GetName(std::u16string& out) const override { out = u"file-tokens"; }
};

class CDorvExtensionDeps : public CDorvXmlObject {
public:
    CDorvExtensionDeps() = default;
    CDorvExtensionDeps(const CDorvExtensionDeps&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionDeps(*this); }
    void Write(int level, std::u16string& out) const override { kti::WriteList<CDorvExtensionDep>(*this, level, out); }
    void GetName(std::u16string& out) const override { out = u"dependency"; }
};

class CDorvExtensionSignInfos : public CDorvXmlObject {
public:
    CDorvExtensionSignInfos() = default;
    CDorvExtensionSignInfos(const CDorvExtensionSignInfos&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionSignInfos(*this); }
    void Write(int level, std::u16string& out) const override { kti::WriteList<CDorvExtensionSignInfo>(*this, level, out); }
    void GetName(std::u16string& out) const override { out = u"signatures"; }
};
