/*
 * Turns the records of an extension's installation file into text and checks some of the values
 * set on them. The kti helpers at the top hold the quoting rules that the menu classes use as
 * well. Each Write builds one self-closing element: Open, then the attributes in a fixed order,
 * then Close. The setters that check a value store their result before they report failure through
 * the return value and a message, so a record can hold, and write, a rejected value.
 */
#include "kitharbor/extension/DorvExtensionRecords.h"

#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/zrfc/DorvString.h"

namespace kti {

// A negative level counts as 0; cast to size_t as it is, it would ask for a huge number of tabs.
void Indent(int level, std::u16string& out) { out.append(size_t(level > 0 ? level : 0), u'\t'); }

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() && DorvLowerCase(a) == DorvLowerCase(b);
}

// Escapes as little as it can, so that values go back as they were read. Ampersands stay, which
// keeps entities already in the text intact. A "<" also stays before "%" or after "+", so "<%=x%>"
// is unchanged while "a<b" becomes "a&lt;b".
std::u16string RawValue(const std::u16string& value) {
    std::u16string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char16_t c = value[i];
        if (c == u'"') {
            out += u"&quot;";
        } else if (c == u'<' && !(i + 1 < value.size() && value[i + 1] == u'%') && !(i > 0 && value[i - 1] == u'+')) {
            // The index checks come first, so neither the first nor the last character looks
            // outside the text.
            out += u"&lt;";
        } else if (c == u'>' && i >= 2 && value[i - 1] == u' ' && value[i - 2] == u'/') {
            out += u"&gt;";  // "/ >" would make the whole file unreadable
        } else {
            out += c;
        }
    }
    return out;
}

void AppendRawAttribute(std::u16string& out, const char16_t* name, const std::u16string& value) {
    out += u' ';
    out += name;
    out += u"=\"";
    out += RawValue(value);
    out += u'"';
}

// Stricter than RawValue: every angle bracket and both kinds of quote are replaced, wherever they
// stand. Ampersands pass through.
std::u16string EscapeName(const std::u16string& value) {
    std::u16string out;
    for (char16_t c : value) {
        switch (c) {
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        case u'\'': out += u"&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

void UnescapeSpecial(std::u16string& text) {
    // The pairs run in this order, each over the result of the one before. "&amp;lt;%" first
    // becomes "&lt;%" and then "<%". A "&lt;" that is not next to "%" or "+" stays escaped.
    for (const auto& [from, to] : {std::pair<std::u16string, std::u16string>{u"&amp;", u"&"}, {u"&lt;%", u"<%"},
                                   {u"%&gt;", u"%>"}, {u"+&lt;", u"+<"}, {u"+&gt;", u"+>"}, {u"&apos;", u"'"}}) {
        std::u16string out;
        size_t at = 0;
        for (size_t hit = text.find(from); hit != std::u16string::npos; hit = text.find(from, at)) {
            out.append(text, at, hit - at);
            out += to;
            // The search goes on behind the hit, so replaced text is not matched again by the same
            // pair: "&amp;amp;" ends as "&amp;".
            at = hit + from.size();
        }
        out.append(text, at, std::u16string::npos);
        text = std::move(out);
    }
}

}  // namespace kti

namespace {

constexpr const char16_t* kLineEnd = u"\r\n";

// A flag that is off writes nothing; "false" is never written.
void Flag(std::u16string& out, const char16_t* name, bool on) {
    if (on)
        kti::AppendRawAttribute(out, name, u"true");
}

void Optional(std::u16string& out, const char16_t* name, const std::u16string& value) {
    if (!value.empty())
        kti::AppendRawAttribute(out, name, value);
}

void Open(int level, const char16_t* element, std::u16string& out) {
    kti::Indent(level, out);
    out += u'<';
    out += element;
}

void Close(std::u16string& out) {
    out += u" />";
    out += kLineEnd;
}

// The file-type words: "tmvr" 2, "ordinary" 1, "plugin" 4; -1 for anything else.
int32_t FileTypeCode(const std::u16string& value) {
    if (kti::EqualNoCase(value, u"tmvr"))
        return kFileTypeTmvr;
    if (kti::EqualNoCase(value, u"ordinary"))
        return kFileTypeOrdinary;
    if (kti::EqualNoCase(value, u"plugin"))
        return kFileTypePlugin;
    return kFileTypeInvalid;
}

bool StartsWithNoCase(const std::u16string& value, const std::u16string& prefix) {
    return value.size() >= prefix.size() && kti::EqualNoCase(value.substr(0, prefix.size()), prefix);
}

}  // namespace

// ---- file ----

bool CDorvExtensionFile::SetFileType(const std::u16string& value, std::u16string& message) {
    // An unknown word is stored as kFileTypeInvalid, replacing any earlier type. The message is
    // touched only on failure.
    m_fileTypeId = FileTypeCode(value);
    if (m_fileTypeId != kFileTypeInvalid)
        return true;
    message = FormatResourceText(4194, {u"file-type", u"file", value, u"tmvr,ordinary,plugin"});
    return false;
}

void CDorvExtensionFile::Write(int level, std::u16string& out) const {
    Open(level, u"file", out);
    kti::AppendRawAttribute(out, u"source", m_fileSrc);
    kti::AppendRawAttribute(out, u"destination", m_fileDest);
    Flag(out, u"shared", m_shared);
    Flag(out, u"isresourcefile", m_isResFile);
    Flag(out, u"isemptyfolder", m_isFolder);
    Flag(out, u"addToTrustFile", m_addToTrustFile);
    // Only 1 (mac) and 2 (win) are written; any other platform value leaves the attribute out.
    if (m_platformId == 1 || m_platformId == 2)
        kti::AppendRawAttribute(out, u"platform", m_platformId == 1 ? u"mac" : u"win");
    // A type taken over from a default is not written on the file itself, and 0 means that none
    // was set. The invalid code is not 0, so a rejected word comes out as "invalid".
    if (m_fileTypeId != 0 && !m_typeFromDefault) {
        const char16_t* word = m_fileTypeId == kFileTypeOrdinary ? u"ordinary"
                               : m_fileTypeId == kFileTypeTmvr   ? u"tmvr"
                               : m_fileTypeId == kFileTypePlugin ? u"plugin"
                                                                 : u"invalid";
        kti::AppendRawAttribute(out, u"file-type", word);
    }
    Flag(out, u"systemfile", m_sysFile);
    Optional(out, u"actual-path", m_actualPath);
    Optional(out, u"win-extension", m_winExt);
    Optional(out, u"folder", m_folder);
    Optional(out, u"xml:lang", m_locale);
    Optional(out, u"products", m_products);
    if (!m_minVersion.IsEmpty())
        kti::AppendRawAttribute(out, u"minVersion", m_minVersion.ToString());
    if (!m_maxVersion.IsEmpty())
        kti::AppendRawAttribute(out, u"maxVersion", m_maxVersion.ToString());
    Optional(out, u"tmvrid", m_tmvrId);
    Optional(out, u"tmvrversion", m_tmvrVersion);
    Close(out);
}

// ---- token, dependency, signature ----

void CDorvExtensionToken::Write(int level, std::u16string& out) const {
    Open(level, u"token", out);
    kti::AppendRawAttribute(out, u"name", m_tokenName);
    Optional(out, u"prompt", m_tokenPrompt);
    Optional(out, u"default", m_tokenDefault);
    Optional(out, u"definition", m_tokenValue);
    Close(out);
}

void CDorvExtensionDep::Write(int level, std::u16string& out) const {
    Open(level, u"extension", out);
    // The name passes through two escapes, EscapeName here and RawValue inside the call. They
    // don't clash, because RawValue leaves "&" alone: "a<b" becomes "a&lt;b" and stays so.
    kti::AppendRawAttribute(out, u"name", kti::EscapeName(m_extName));
    Optional(out, u"version", m_version);
    Optional(out, u"minversion", m_minVersion);
    Optional(out, u"maxversion", m_maxVersion);
    Close(out);
}

void CDorvExtensionSignInfo::Write(int level, std::u16string& out) const {
    Open(level, u"signature", out);
    kti::AppendRawAttribute(out, u"name", kti::EscapeName(m_sigName));
    kti::AppendRawAttribute(out, u"extensiontype", m_extType);
    Flag(out, u"signed", m_signed);
    Optional(out, u"certificateType", m_certType);
    Optional(out, u"publisher", m_publisher);
    Close(out);
}

// ---- update ----

void CDorvExtensionUpdateInfo::Assign(const CDorvExtensionUpdateInfo& other) {
    // CopyFrom takes the inherited part; the fields declared by this class follow one by one, so a
    // new field has to be added here too.
    CopyFrom(other);
    m_updateUrl = other.m_updateUrl;
    m_updateMethod = other.m_updateMethod;
    m_urlGiven = other.m_urlGiven;
}

bool CDorvExtensionUpdateInfo::SetMethod(const std::u16string& value, std::u16string& message) {
    if (kti::EqualNoCase(value, u"directlink")) {
        m_updateMethod = 1;
        return true;
    }
    m_updateMethod = -1;
    message = FormatResourceText(4194, {u"method", u"update", value, u"directlink"});
    return false;
}

bool CDorvExtensionUpdateInfo::SetUrl(const std::u16string& value, std::u16string& message) {
    m_urlGiven = true;
    // The address is kept even when a check below fails, so Write still puts it out.
    m_updateUrl = value;
    if (value.empty()) {
        message = FormatResourceText(4199, {u"url"});
        return false;
    }
    if ((StartsWithNoCase(value, u"http://") && value.size() > 7) ||
        (StartsWithNoCase(value, u"https://") && value.size() > 8))
        return true;
    message = FormatResourceText(4200, {u"url", u"update"});
    return false;
}

void CDorvExtensionUpdateInfo::Write(int level, std::u16string& out) const {
    // The element name carries its own trailing space because the method attribute is appended by
    // hand, without the leading space that AppendRawAttribute adds.
    Open(level, u"update ", out);
    if (m_updateMethod != 0) {
        out += u"method=\"";
        out += m_updateMethod == 1 ? u"directlink" : m_updateMethod == 2 ? u"webservice" : u"invalid";
        out += u'"';
    }
    Optional(out, u"url", m_updateUrl);
    Close(out);
}

// ---- file list ----

void CDorvExtensionFiles::Assign(const CDorvExtensionFiles& other) {
    CopyFrom(other);
    m_locale = other.m_locale;
    m_products = other.m_products;
    m_defaultFileType = other.m_defaultFileType;
    m_defaultTypeGiven = other.m_defaultTypeGiven;
}

bool CDorvExtensionFiles::SetDefaultFileType(const std::u16string& value, std::u16string& message) {
    // Set before the word is checked, so the flag says that a default was given, not that it was
    // valid.
    m_defaultTypeGiven = true;
    m_defaultFileType = FileTypeCode(value);
    if (m_defaultFileType != kFileTypeInvalid)
        return true;
    message = FormatResourceText(4194, {u"default-file-type", u"files", value, u"tmvr,ordinary,plugin"});
    return false;
}
