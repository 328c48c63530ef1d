/*
 * Holds the in-memory form of one extension, reads it from a document whose root is
 * dorvantis-extension, and writes it back. ParseInstallationFile lets the XML reader fill the
 * object, then tidies the long texts. LoadLocalizedResources, which acts only on a multilingual
 * extension, fills m_resources, and from then on LookupDefaultSet serves translated texts to the
 * display getters and to the writer. WriteKti builds the document text, and the save methods
 * switch the object to UTF-8 around it and restore the earlier encoding. The object owns its
 * configuration and help change containers, so copying clones them, while its lists of related
 * extensions hold borrowed pointers.
 */
#include "kitharbor/extension/DorvExtension.h"

#include "kitharbor/Control/GetXMLProxy.h"
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtensionXMLParser.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvPath.h"
#include "kitharbor/zrfc/Unicode.h"

namespace {

constexpr const char16_t* kCrLf = u"\r\n";

// Replaces in a single pass from left to right and never rescans what it has inserted. Collapsing
// two blanks into one therefore turns four blanks into two, not one.
void ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to) {
    // An empty search text would match at the current position without advancing, and the loop
    // would never end.
    if (from.empty())
        return;
    std::u16string out;
    size_t at = 0;
    // `at` is the end of the last match, so the text between matches is copied unchanged and the
    // append after the loop adds the tail.
    for (size_t hit = text.find(from); hit != std::u16string::npos; hit = text.find(from, at)) {
        out.append(text, at, hit - at);
        out += to;
        at = hit + from.size();
    }
    out.append(text, at, std::u16string::npos);
    text = std::move(out);
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// Text made only of white space ends with begin equal to end and becomes empty.
void Trim(std::u16string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);
}

// An attribute line: CR LF, the indent, one blank (unless `blank` is false), name="value".
void AttributeLine(std::u16string& out, const std::u16string& indent, const char16_t* name,
                   const std::u16string& value, bool blank = true) {
    out += kCrLf;
    out += indent;
    std::u16string attribute;
    kti::AppendRawAttribute(attribute, name, value);
    // The formatted attribute starts with its separating blank, and cutting the first character
    // leaves only the indent before the name.
    out += blank ? attribute : attribute.substr(1);
}

std::u16string ProfileUserName() {
    CDorvString name;
    CDorvOS::GetProfileUserName(name);
    return name;
}

// Empty entries are kept: "a;;b" gives "a", "" and "b", and an empty list gives one empty name.
std::vector<std::u16string> SplitUsers(const std::u16string& list) {
    std::vector<std::u16string> users;
    size_t start = 0;
    // The comparison includes the size so that a trailing semicolon still yields its last, empty
    // entry. For "a;" the second round starts at 2, equal to the size, and pushes "". The next
    // start is 3, which ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(u';', start);
        if (end == std::u16string::npos)
            end = list.size();
        users.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return users;
}

template <class Container, class Base>
void CloneContainers(const std::vector<Container*>& from, std::vector<Container*>& to) {
    for (Container* container : from) {
        if (container == nullptr)
            continue;
        CDorvXmlObject* copy = container->Clone();
        // Clone returns the general XML type. A copy that is not of the wanted container type is
        // deleted, as nobody else holds it.
        if (auto* typed = dynamic_cast<Container*>(copy))
            to.push_back(typed);
        else
            delete copy;
    }
}

}  // namespace

// One string shared by the whole process, created on the first call. Callers get a reference, so
// an assignment through it changes the locale for every later caller.
std::u16string& ApplicationUILocale() {
    static std::u16string locale;
    return locale;
}

// ---- product entries ----

void CDorvExtensionProduct::Write(int level, std::u16string& out) const {
    kti::Indent(level, out);
    out += u"<product";
    kti::AppendRawAttribute(out, u"name", m_name);
    if (!m_version.empty())
        kti::AppendRawAttribute(out, u"version", m_version);
    if (!m_maxVersion.empty())
        kti::AppendRawAttribute(out, u"maxversion", m_maxVersion);
    if (!m_familyName.empty())
        kti::AppendRawAttribute(out, u"familyname", m_familyName);
    if (m_primary)
        kti::AppendRawAttribute(out, u"primary", u"true");
    if (m_required)
        kti::AppendRawAttribute(out, u"required", u"true");
    // Only the values 1 and 2 have a spelling, here and for the bit attribute below. With another
    // value the attribute is omitted, not written empty.
    if (m_platform == 1 || m_platform == 2)
        kti::AppendRawAttribute(out, u"platform", m_platform == 1 ? u"mac" : u"win");
    if (m_bit == 1 || m_bit == 2)
        kti::AppendRawAttribute(out, u"bit", m_bit == 1 ? u"32" : u"64");
    if (m_minVersionOpen)
        kti::AppendRawAttribute(out, u"is-min-version-open", u"true");
    if (m_maxVersionOpen)
        kti::AppendRawAttribute(out, u"is-max-version-open", u"true");
    out += u" />";
    out += kCrLf;
}

void CDorvExtensionProducts::Write(int level, std::u16string& out) const {
    kti::WriteList<CDorvExtensionProduct>(*this, level, out);
}

// ---- construction, copy, destruction ----

CDorvExtension::CDorvExtension() = default;

// Running the default constructor first gives the members their initial state, which the
// assignment relies on when it deletes the old containers and pointer lists.
CDorvExtension::CDorvExtension(const CDorvExtension& other) : CDorvExtension() { *this = other; }

// Deletes the change containers themselves, but of the necessary and dependent extensions only the
// vectors: the extensions they point to belong to someone else.
CDorvExtension::~CDorvExtension() {
    DestroyChangeContainers();
    delete m_necessaryExtensions;
    delete m_dependentExtensions;
}

// Deletes the containers and then empties the lists, so that no dangling pointer remains and a
// second call does nothing. Compare ReleaseChangeContainers, which empties the lists without
// deleting.
void CDorvExtension::DestroyChangeContainers() {
    for (CDorvConfigChanges* container : m_configChanges)
        delete container;
    for (CDorvHelpChanges* container : m_helpChanges)
        delete container;
    m_configChanges.clear();
    m_helpChanges.clear();
}

// Copies member by member, so a field added to the class must be added here too or copies will
// lose it. The copy constructor depends on this list as well.
CDorvExtension& CDorvExtension::operator=(const CDorvExtension& other) {
    // Without this test, self-assignment would destroy the change containers before they could be
    // cloned.
    if (&other == this)
        return *this;
    m_name = other.m_name;
    m_id = other.m_id;
    m_version = other.m_version;
    m_versionNumber = other.m_versionNumber;
    m_type = other.m_type;
    m_typeCode = other.m_typeCode;
    m_icon = other.m_icon;
    m_ktiVersion = other.m_ktiVersion;
    m_khbxVersion = other.m_khbxVersion;
    m_nameResId = other.m_nameResId;
    m_author = other.m_author;
    m_authorResId = other.m_authorResId;
    m_description = other.m_description;
    m_descriptionResId = other.m_descriptionResId;
    m_href = other.m_href;
    m_hrefResId = other.m_hrefResId;
    m_source = other.m_source;
    m_sourceResId = other.m_sourceResId;
    m_uiAccess = other.m_uiAccess;
    m_uiAccessResId = other.m_uiAccessResId;
    m_licenseAgreement = other.m_licenseAgreement;
    m_licenseAgreementResId = other.m_licenseAgreementResId;
    m_defaultLanguage = other.m_defaultLanguage;
    m_requiresRestart = other.m_requiresRestart;
    m_forceQuit = other.m_forceQuit;
    m_locked = other.m_locked;
    m_showFiles = other.m_showFiles;
    m_multilingual = other.m_multilingual;
    m_forceCheck = other.m_forceCheck;
    m_useMacEncoding = other.m_useMacEncoding;
    m_enabled = other.m_enabled;
    m_scanFlag = other.m_scanFlag;
    m_multiplePrimaries = other.m_multiplePrimaries;
    m_pkgTypeGiven = other.m_pkgTypeGiven;
    m_pkgType = other.m_pkgType;
    m_pluginManagerType = other.m_pluginManagerType;
    m_usersInstalled = other.m_usersInstalled;
    m_usersEnabled = other.m_usersEnabled;
    m_storedUsersInstalled = other.m_storedUsersInstalled;
    m_storedUsersEnabled = other.m_storedUsersEnabled;
    m_timeStamp = other.m_timeStamp;
    m_extId = other.m_extId;
    m_prodId = other.m_prodId;
    m_previousExtId = other.m_previousExtId;
    m_preInstalled = other.m_preInstalled;
    m_reuseIdOnce = other.m_reuseIdOnce;
    m_hasConfigChanges = other.m_hasConfigChanges;
    m_hasHelpChanges = other.m_hasHelpChanges;
    m_enabledInDatabase = other.m_enabledInDatabase;
    m_signatureStatus = other.m_signatureStatus;
    m_destinationType = other.m_destinationType;
    m_installPolicy = other.m_installPolicy;
    m_fileKinds = other.m_fileKinds;
    m_migrated = other.m_migrated;
    m_migrationState = other.m_migrationState;
    m_filePath = other.m_filePath;
    m_declaration = other.m_declaration;
    m_encoding = other.m_encoding;
    CDorvXmlObject::m_name = other.CDorvXmlObject::m_name;  // the element's (the extension's is above)
    m_text = other.m_text;
    m_cdata = other.m_cdata;
    m_explicitEndTag = other.m_explicitEndTag;

    // The child collections are copied through their own CopyFrom or Assign, not by plain
    // assignment as the fields above are.
    m_tokens.CopyFrom(other.m_tokens);
    m_files.Assign(other.m_files);
    m_products.CopyFrom(other.m_products);
    m_updateInfo.Assign(other.m_updateInfo);
    m_signInfos.CopyFrom(other.m_signInfos);
    m_dependencies.CopyFrom(other.m_dependencies);
    m_supportedProducts = other.m_supportedProducts;
    m_resources = other.m_resources;

    // The containers are never shared: the copy owns clones.
    DestroyChangeContainers();
    CloneContainers<CDorvConfigChanges, CDorvXmlObject>(other.m_configChanges, m_configChanges);
    CloneContainers<CDorvHelpChanges, CDorvXmlObject>(other.m_helpChanges, m_helpChanges);

    // A shallow copy: the new vector holds the same extension pointers as the source. That fits
    // the destructor, which frees the vector but not its elements. A null list stays null.
    delete m_necessaryExtensions;
    m_necessaryExtensions = other.m_necessaryExtensions ? new std::vector<CDorvExtension*>(*other.m_necessaryExtensions) : nullptr;
    delete m_dependentExtensions;
    m_dependentExtensions = other.m_dependentExtensions ? new std::vector<CDorvExtension*>(*other.m_dependentExtensions) : nullptr;

    // The reader's menu and button lists belong to one read of one file.
    if (!menuMap.empty() || !other.menuMap.empty())
        DORV_LOG_DEBUG(std::string("CDorvExtension::operator=: menuMap is not empty. Extension Name: ") +
                       talvo::utf16_to_utf8(m_name));
    if (!m_buttonMap.empty() || !other.m_buttonMap.empty())
        DORV_LOG_DEBUG(std::string("CDorvExtension::operator=: m_buttonMap is not empty. Extension Name: ") +
                       talvo::utf16_to_utf8(m_name));
    // The lists are emptied in every case, so neither the old entries of this object nor those of
    // the source appear in the result. The log lines above only report that there were some.
    menuMap.clear();
    m_buttonMap.clear();
    return *this;
}

// ---- writing ----

void CDorvExtension::WriteKti(int level, std::u16string& out, bool withConfigChanges) const {
    // A negative level is treated as 0, since converting it to an unsigned size would ask for an
    // enormous string.
    const std::u16string indentN(size_t(level > 0 ? level : 0), u'\t');
    const std::u16string indentN1 = indentN + u'\t';
    out += indentN;
    if (!m_declaration.empty()) {
        // Written as UTF-8, the document must not keep the encoding it was read in: a reader
        // would decode the UTF-8 bytes as that encoding.
        std::u16string declaration = m_declaration;
        if (GetEncoding() == 65001) {
            // Finds the word, then the opening quote after it, then the next quote of the same
            // kind, and replaces what lies between: encoding='utf-16' becomes encoding='UTF-8'.
            // Each step passes npos on, so a declaration without an encoding stays as it is. The
            // offset is found in a lower-cased copy but used on the original, which requires both
            // to have the same length.
            const size_t at = DorvLowerCase(declaration).find(u"encoding");
            const size_t open = at == std::u16string::npos ? at : declaration.find_first_of(u"\"'", at);
            const size_t close = open == std::u16string::npos ? open : declaration.find(declaration[open], open + 1);
            if (close != std::u16string::npos)
                declaration.replace(open + 1, close - open - 1, u"UTF-8");
        }
        out += declaration + kCrLf + indentN;
    }
    out += u"<dorvantis-extension";
    out += kCrLf;
    out += indentN1;
    kti::AppendRawAttribute(out, u"name", kti::EscapeName(m_name));

    std::u16string localized;
    if (!m_nameResId.empty()) {
        AttributeLine(out, indentN1, u"name_resid", m_nameResId);
        // The translation is written beside the resource id only when m_resources has a text for
        // it that isn't empty. `localized` is reused further down and is meaningful only right
        // after a successful lookup.
        if (LookupDefaultSet(m_nameResId, localized))
            AttributeLine(out, indentN1, u"localize-name", localized);
    }
    // The version and the type are written even when empty, unlike the id and the icon.
    AttributeLine(out, indentN1, u"version", m_version);
    if (!m_id.empty())
        AttributeLine(out, indentN1, u"id", m_id);
    AttributeLine(out, indentN1, u"type", m_type);
    if (!m_icon.empty())
        AttributeLine(out, indentN1, u"icon", m_icon);
    if (m_requiresRestart)
        AttributeLine(out, indentN1, u"requires-restart", u"true");
    if (m_forceQuit)
        AttributeLine(out, indentN1, u"force-quit", u"true");
    // The locked state is always spelled out, while show-files appears only when false and the
    // flags around them only when true.
    AttributeLine(out, indentN1, u"locked", m_locked ? u"true" : u"false");
    if (!m_showFiles)
        AttributeLine(out, indentN1, u"show-files", u"false");
    if (m_multilingual)
        AttributeLine(out, indentN1, u"ismultilingual", u"true");
    if (m_forceCheck)
        AttributeLine(out, indentN1, u"forcecheck", u"true");
    if (!m_ktiVersion.IsEmpty())
        AttributeLine(out, indentN1, u"ktiversion", m_ktiVersion.ToString());
    if (!m_khbxVersion.IsEmpty())
        AttributeLine(out, indentN1, u"khbxversion", m_khbxVersion.ToString());
    // Package type 1 is written as ktz, 2 as ktp and anything else as unk. The attribute depends
    // on m_pkgTypeGiven, which SaveFlagFile switches on for its own save.
    if (m_pkgTypeGiven)
        AttributeLine(out, indentN1, u"pkgtype", m_pkgType == 1 ? u"ktz" : m_pkgType == 2 ? u"ktp" : u"unk");
    // Type 0 writes all-users with a time stamp, type 1 writes current-user without one, and both
    // add the two user lists. Any other value writes none of these attributes.
    if (m_pluginManagerType == 0) {
        AttributeLine(out, indentN1, u"plugin-manager-type", u"all-users", false);
        AttributeLine(out, indentN1, u"time-stamp", m_timeStamp.ToString(), false);
    } else if (m_pluginManagerType == 1) {
        AttributeLine(out, indentN1, u"plugin-manager-type", u"current-user", false);
    }
    if (m_pluginManagerType == 0 || m_pluginManagerType == 1) {
        AttributeLine(out, indentN1, u"users-installed-for-plugin-extension", m_usersInstalled, false);
        AttributeLine(out, indentN1, u"users-enabled-for-plugin-extension", m_usersEnabled, false);
    }
    out += u">";
    out += kCrLf;

    if (!m_defaultLanguage.empty())
        out += kCrLf + indentN1 + u"<defaultLanguage>" + kti::RawValue(m_defaultLanguage) + u"</defaultLanguage>" +
               kCrLf;
    if (!m_author.empty()) {
        out += kCrLf + indentN1 + u"<author";
        kti::AppendRawAttribute(out, u"name", kti::EscapeName(m_author));
        if (!m_authorResId.empty()) {
            kti::AppendRawAttribute(out, u"author_resid", m_authorResId);
            if (LookupDefaultSet(m_authorResId, localized))
                kti::AppendRawAttribute(out, u"localize-author", localized);
        }
        out += u" />";
        out += kCrLf;
    }
    out += kCrLf;
    m_products.Write(level + 1, out);
    out += kCrLf;
    m_updateInfo.Write(level + 1, out);

    // The rows hold references to the members, not copies, so the table must not outlive this
    // call.
    struct TextElement {
        const std::u16string& text;
        const char16_t* name;
        const char16_t* localizedName;
        const std::u16string& resId;
    } texts[] = {{m_description, u"description", u"localize-description", m_descriptionResId},
                 {m_uiAccess, u"ui-access", u"localize-ui-access", m_uiAccessResId},
                 {m_licenseAgreement, u"license-agreement", u"localize-license-agreement", m_licenseAgreementResId}};
    // Each text can produce two elements: the plain one, written even when its text is empty, and
    // a localize- twin when the resource id has a translation.
    for (const TextElement& element : texts) {
        WriteTextElement(element.text, element.name, indentN1, element.resId, out);
        if (!element.resId.empty() && LookupDefaultSet(element.resId, localized))
            WriteTextElement(localized, element.localizedName, indentN1, element.resId, out);
    }

    // Tokens, files and dependencies are left out entirely when there are none, whereas products,
    // update information and signatures are always asked to write themselves.
    if (m_tokens.GetChildCount() > 0) {
        out += kCrLf;
        m_tokens.Write(level + 1, out);
    }
    if (m_files.GetChildCount() > 0) {
        out += kCrLf;
        m_files.Write(level + 1, out);
    }
    if (HasDependencies()) {
        out += kCrLf;
        m_dependencies.Write(level + 1, out);
    }

    // The containers go inside one element each list; a first container of the list's own kind
    // gives its items. Every container's text passes through UnescapeSpecialText, the inverse
    // of the reader's rewrite, so that what was read is written back as it stood.
    auto writeContainers = [&](const auto& containers, const char16_t* element, auto isListKind) {
        out += kCrLf + indentN1 + u"<" + element + u">" + kCrLf;
        bool first = true;
        for (const CDorvXmlObject* container : containers) {
            if (container == nullptr)
                continue;
            std::u16string text;
            // Only the first container that isn't null can be unwrapped. Its own element would
            // repeat the one opened above, so just its children are written. Later containers are
            // written whole, whatever their kind.
            if (first && isListKind(container))
                container->WriteChildren(level + 1, text);
            else
                container->Write(level + 2, text);
            first = false;
            UnescapeSpecialText(text);
            out += text;
        }
        out += indentN1 + u"</" + element + u">";
    };
    // The flag governs the configuration changes alone; help changes are written in both modes.
    if (withConfigChanges && !m_configChanges.empty())
        writeContainers(m_configChanges, u"configuration-changes", [](const CDorvXmlObject* c) {
            return dynamic_cast<const CDorvMasterConfigChanges*>(c) != nullptr;
        });
    if (!m_helpChanges.empty())
        writeContainers(m_helpChanges, u"help-changes", [](const CDorvXmlObject* c) {
            return dynamic_cast<const CDorvStandardHelpChanges*>(c) != nullptr;
        });

    out += kCrLf;
    m_signInfos.Write(level + 1, out);
    out += kCrLf + indentN + u"</dorvantis-extension>" + kCrLf;
}

// Writes one long text as a CDATA section inside its element, starting a new line after each <br>.
// NormalizeDescriptionText removes those line breaks on the next read, so they don't pile up over
// repeated saves.
void CDorvExtension::WriteTextElement(const std::u16string& text, const char16_t* elementName,
                                      const std::u16string& indent, const std::u16string& resId,
                                      std::u16string& out) const {
    std::u16string copy = text;
    ReplaceAll(copy, u"<br>", u"<br>\r\n");
    out += kCrLf + indent + u"<" + elementName;
    // The link and source attributes belong to the plain description only. The
    // localize-description twin has another name and so doesn't repeat them.
    if (std::u16string(elementName) == u"description") {
        std::u16string localized;
        if (!m_href.empty())
            AttributeLine(out, indent, u"href", m_href);
        if (!m_hrefResId.empty()) {
            AttributeLine(out, indent, u"href_resid", m_hrefResId);
            if (LookupDefaultSet(m_hrefResId, localized))
                kti::AppendRawAttribute(out, u"localize-href", localized);
        }
        if (!m_source.empty())
            AttributeLine(out, indent, u"source", m_source);
        if (!m_sourceResId.empty()) {
            AttributeLine(out, indent, u"source_resid", m_sourceResId);
            if (LookupDefaultSet(m_sourceResId, localized))
                kti::AppendRawAttribute(out, u"localize-source", localized);
        }
    }
    // A text with a resource id gets its angle brackets back. This has to come before the split of
    // "]]>" below, because "]]&gt;" turns into that very sequence here.
    if (!resId.empty()) {
        kti::AppendRawAttribute(out, u"resid", resId);
        ReplaceAll(copy, u"&lt;", u"<");
        ReplaceAll(copy, u"&gt;", u">");
    }
    out += u">";
    out += kCrLf;
    // For "a]]>b" the first section then ends with "a]]" and the second begins with ">b", and a
    // parser joins them into the original text. An empty text gets no section at all.
    if (!copy.empty()) {
        // "]]>" cannot stand inside the section: it is split across two.
        ReplaceAll(copy, u"]]>", u"]]]]><![CDATA[>");
        out += indent + u"<![CDATA[" + kCrLf + indent + copy + kCrLf + indent + u"]]>" + kCrLf;
    }
    out += indent + u"</" + elementName + u">" + kCrLf;
}

// Saves as UTF-8 whatever encoding the document was read in, then puts the remembered code page
// back so that the object still describes its source. A null path means the file it was read from.
// The result of Save is passed on.
int CDorvExtension::SaveToFile(const char16_t* path) {
    const uint32_t codePage = GetEncoding();
    SetEncoding(65001);
    const std::u16string target = path != nullptr ? std::u16string(path) : m_filePath;
    const int result = Save(target.c_str());
    SetEncoding(codePage);
    return result;
}

int CDorvExtension::SaveWithoutConfigChanges(const char16_t* path) {
    const uint32_t codePage = GetEncoding();
    SetEncoding(65001);
    const std::u16string target = path != nullptr ? std::u16string(path) : m_filePath;
    std::u16string text;
    // The text must be built while the encoding is set to 65001, since WriteKti looks at it to
    // correct the declaration.
    WriteKti(0, text, false);
    const int result = SaveText(target.c_str(), text);
    SetEncoding(codePage);
    return result;
}

// Writes a copy of the document, without configuration changes, into the folder under its present
// file name. The object is changed for the duration of the save, because the writer takes the
// path, package type and user list from the members.
int32_t CDorvExtension::SaveFlagFile(const std::u16string& folder, bool enabledForCurrentUser) {
    CDorvPath target(folder);
    // The file name has to be taken before m_filePath is redirected to the target below.
    target.Append(CDorvPath(m_filePath).GetFileName());
    m_pkgTypeGiven = true;
    const bool wasEnabled = IsCurrentUserEnabled();
    UpdateCurrentUserEnabled(enabledForCurrentUser);
    const std::u16string earlierPath = m_filePath;
    m_filePath = target;
    // A null path makes the save use m_filePath, which now names the target. The members are put
    // back before the result is examined, so this happens after a failed save as well.
    const int32_t result = SaveWithoutConfigChanges(nullptr);
    UpdateCurrentUserEnabled(wasEnabled);
    m_pkgTypeGiven = false;
    m_filePath = earlierPath;
    if (result != 0)
        DORV_LOG_DEBUG(std::string("Failed to save flag kti ") + talvo::utf16_to_utf8(target));
    return result;
}

// Brings a text from the document to one form, in which <br> is the only line break. For example,
// "One <BR>\r\ntwo" first gets a lower-case tag, then loses the blank before it and the line break
// after it, and ends as "One<br>two".
void CDorvExtension::NormalizeDescriptionText(std::u16string& text) {
    Trim(text);
    // The order matters. Ampersands are decoded first, so a doubly escaped "&amp;apos;" still ends
    // as an apostrophe. Line breaks next to a <br> are absorbed before the last two pairs turn the
    // remaining ones into <br>, as otherwise the breaks would double.
    const std::pair<const char16_t*, const char16_t*> first[] = {
        {u"&amp;", u"&"}, {u"&apos;", u"'"}, {u"+&lt;", u"+<"}, {u"+&gt;", u"+>"}, {u"  ", u" "},
        {u"\r\n\r\n", u"\r\n"}, {u"\r\r", u"\r"}, {u"\n\n", u"\n"},
        {u"<BR>", u"<br>"}, {u" <br>", u"<br>"}, {u"<br> ", u"<br>"}, {u"<br>\r\n", u"<br>"},
        {u"<br>\r", u"<br>"}, {u"<br>\n", u"<br>"}, {u"\r", u"<br>"}, {u"\n", u"<br>"}};
    for (const auto& [from, to] : first)
        ReplaceAll(text, from, to);
}

// Ampersands must go first, or those of the entities added below would be escaped again. For
// example, <%='a'%> becomes &lt;%=&apos;a&apos;%&gt;. Angle brackets are escaped only next to a
// percent sign or after a plus, so ordinary tags stay intact.
void CDorvExtension::EscapeSpecialText(std::u16string& text) {
    ReplaceAll(text, u"&", u"&amp;");
    ReplaceAll(text, u"<%", u"&lt;%");
    ReplaceAll(text, u"%>", u"%&gt;");
    ReplaceAll(text, u"+<", u"+&lt;");
    ReplaceAll(text, u"+>", u"+&gt;");
    ReplaceAll(text, u"'", u"&apos;");
}

void CDorvExtension::UnescapeSpecialText(std::u16string& text) { kti::UnescapeSpecial(text); }

// ---- user lists ----

bool CDorvExtension::ListHasUser(const std::u16string& list, const std::u16string& user) {
    return DorvLowerCase(u";" + list + u";").find(DorvLowerCase(u";" + user + u";")) != std::u16string::npos;
}

// An empty list takes the name without a separator, which avoids a leading semicolon. A name
// already present, in whatever case, is not added twice.
void CDorvExtension::AddUserToList(std::u16string& list, const std::u16string& user) {
    if (list.empty())
        list = user;
    else if (!ListHasUser(list, user))
        list += u";" + user;
}

// Rebuilds the list without the user, ignoring case and dropping every occurrence: removing "B"
// from "a;b;c;b" leaves "a;c". The order of the others is kept.
void CDorvExtension::RemoveUserFromList(std::u16string& list, const std::u16string& user) {
    if (list.empty())
        return;
    if (kti::EqualNoCase(list, user)) {
        list.clear();
        return;
    }
    std::u16string kept;
    for (const std::u16string& name : SplitUsers(list)) {
        if (kti::EqualNoCase(name, user))
            continue;
        // The separator is added only once something has been kept, so removing the first name
        // leaves no leading semicolon.
        kept += kept.empty() ? name : u";" + name;
    }
    list = kept;
}

void CDorvExtension::AddUserInstalled(const std::u16string& user) { AddUserToList(m_usersInstalled, user); }
void CDorvExtension::AddUserEnabled(const std::u16string& user) { AddUserToList(m_usersEnabled, user); }
void CDorvExtension::RemoveUserInstalled(const std::u16string& user) { RemoveUserFromList(m_usersInstalled, user); }
void CDorvExtension::RemoveUserEnabled(const std::u16string& user) { RemoveUserFromList(m_usersEnabled, user); }
bool CDorvExtension::ListContainsUser(const std::u16string& user) const { return ListHasUser(m_usersInstalled, user); }
bool CDorvExtension::IsUserEnabled(const std::u16string& user) const { return ListHasUser(m_usersEnabled, user); }
bool CDorvExtension::IsCurrentUserEnabled() const { return IsUserEnabled(ProfileUserName()); }

// Changes only the enabled list. Whether the user counts as installed is kept separately.
void CDorvExtension::UpdateCurrentUserEnabled(bool add) {
    if (add)
        AddUserEnabled(ProfileUserName());
    else
        RemoveUserEnabled(ProfileUserName());
}

// ---- localisation ----

bool CDorvExtension::LookupDefaultSet(const std::u16string& key, std::u16string& out) const {
    const auto found = m_resources.find(u"DefaultSet." + key);
    if (found == m_resources.end())
        return false;
    out = found->second;
    return !found->second.empty();
}

namespace {
void Localized(const CDorvExtension& extension, const std::u16string& resId, const std::u16string& plain,
               std::u16string& out) {
    // The plain text is used when the extension isn't multilingual or has no usable translation,
    // and it also overwrites an empty value the lookup may have left in `out`.
    if (!extension.m_multilingual || !extension.LookupDefaultSet(resId, out))
        out = plain;
}
}  // namespace

void CDorvExtension::GetDisplayName(std::u16string& out) const { Localized(*this, m_nameResId, m_name, out); }
void CDorvExtension::GetDisplayAuthor(std::u16string& out) const { Localized(*this, m_authorResId, m_author, out); }
void CDorvExtension::GetDisplayDescription(std::u16string& out) const {
    Localized(*this, m_descriptionResId, m_description, out);
}
void CDorvExtension::GetDisplayLicenseAgreement(std::u16string& out) const {
    Localized(*this, m_licenseAgreementResId, m_licenseAgreement, out);
}

// The slots have a fixed order that callers depend on: name, author, description, link, source,
// license agreement and access text. A slot without an id or translation keeps what the caller put
// there.
void CDorvExtension::CollectLocalizedTexts(std::u16string (&out)[7]) const {
    const std::u16string* ids[7] = {&m_nameResId,   &m_authorResId,           &m_descriptionResId, &m_hrefResId,
                                    &m_sourceResId, &m_licenseAgreementResId, &m_uiAccessResId};
    for (int i = 0; i < 7; ++i)
        if (!ids[i]->empty()) {
            // The lookup goes through a local string because it can store an empty value even when
            // it returns false, which would wipe the caller's slot.
            std::u16string value;
            if (LookupDefaultSet(*ids[i], value))
                out[i] = value;
        }
}

namespace {
std::u16string SharedProductFolder() {
    CDorvPath folder;
    CDorvOS::GetCommonAppDataFolder(folder);
    folder.Append(u"Talvo\\Kitharbor Nv6");
    return folder;
}
}  // namespace

// The resources lie beside the document, in a folder named after its full path plus "_Resources".
// If there is none, nothing is copied and no error is raised.
void CDorvExtension::CopyResourcesFolder(const std::u16string& ktiPath) {
    const std::u16string resources = ktiPath + u"_Resources";
    if (FileOps::DirectoryExists(resources.c_str()))
        FileOps::CopyDirectory(resources.c_str(), SharedProductFolder().c_str());
}

// Reads from the shared product folder, not from beside the document, so CopyResourcesFolder has
// to run first for new resources to be seen. Without the proxy or the folder, the texts already
// loaded stay as they are.
void CDorvExtension::LoadResources(const std::u16string& ktiPath) {
    CDorvPath folder(SharedProductFolder());
    folder.Append(CDorvPath(ktiPath).GetFileName() + u"_Resources");
    CDorvGetXMLProxy* proxy = CDorvGetXMLProxy::GetInstance();
    if (proxy == nullptr || !CDorvOS::PathExists(folder))
        return;
    proxy->ParseXML(folder, u"Resources.Data");
    // Entries are merged into the map: a repeated key takes the new value, and keys absent from
    // this file are kept.
    for (const auto& [key, value] : proxy->GetResultMap())
        m_resources[key] = value;
}

// Overwrites menu names and button labels in place wherever a translation exists; the others keep
// the text they were read with. It needs m_resources to be filled already.
void CDorvExtension::LocalizeShortcuts() {
    std::u16string value;
    for (CDorvExtensionMenuEntry* entry : menuMap)
        if (entry != nullptr && !entry->GetResId().empty() && LookupDefaultSet(entry->GetResId(), value))
            entry->SetMenuName(value);
    for (CDorvExtensionButton* button : m_buttonMap)
        if (button != nullptr && LookupDefaultSet(button->GetLabelResId(), value))
            button->SetLabel(value);
}

void CDorvExtension::LoadLocalizedResources(const std::u16string& ktiPath) {
    if (!m_multilingual)
        return;
    // The three steps build on each other: the copy provides the folder, loading fills the map,
    // and the shortcuts are translated from that map.
    CopyResourcesFolder(ktiPath);
    LoadResources(ktiPath);
    LocalizeShortcuts();
}

// ---- other operations ----

int CDorvExtension::CompareForSort(const CDorvExtension& a, const CDorvExtension& b) {
    std::u16string nameA, nameB;
    a.GetDisplayName(nameA);
    b.GetDisplayName(nameB);
    const int byName = nameA.compare(nameB);
    if (byName != 0)
        return byName < 0 ? -1 : 1;
    return a.m_versionNumber.Compare(b.m_versionNumber);
}

// Empties the lists without deleting the containers. The caller must already hold the pointers and
// becomes responsible for freeing them.
void CDorvExtension::ReleaseChangeContainers() {
    m_configChanges.clear();
    m_helpChanges.clear();
}

bool CDorvExtension::FindInsertBarChanges() const {
    for (const CDorvConfigChanges* container : m_configChanges)
        if (dynamic_cast<const CDorvInsertbarConfigChanges*>(container) != nullptr)
            return true;
    return false;
}

// Returns the first container of that kind or null. The object keeps ownership, so the pointer is
// valid only until the containers are destroyed or replaced.
CDorvMasterConfigChanges* CDorvExtension::FindMasterConfigChanges() const {
    for (CDorvConfigChanges* container : m_configChanges)
        if (auto* master = dynamic_cast<CDorvMasterConfigChanges*>(container))
            return master;
    return nullptr;
}

// Starts from an empty map, so earlier contents are lost. Tokens lacking a name or a value are
// skipped, and of several with the same name the last one wins. The result tells whether any token
// was found.
bool CDorvExtension::CollectCustomTokens(std::map<std::u16string, std::u16string>& tokens) const {
    tokens.clear();
    for (const CDorvXmlObject* child : m_tokens.Children())
        if (const auto* token = dynamic_cast<const CDorvExtensionToken*>(child))
            if (!token->GetTokenName().empty() && !token->GetTokenValue().empty())
                tokens[token->GetTokenName()] = token->GetTokenValue();
    return !tokens.empty();
}

void CDorvExtension::AddSignatureInfo(const std::u16string& name, bool isSigned, const std::u16string& certificateType,
                                      const std::u16string& publisher, const std::u16string& extensionType) {
    auto* info = new CDorvExtensionSignInfo;
    info->SetSigName(name);
    info->SetSigned(isSigned);
    info->SetCertType(certificateType);
    info->SetPublisher(publisher);
    info->SetExtType(extensionType);
    m_signInfos.AddChild(info);
}

// Copying from an empty temporary collection is what empties the list.
void CDorvExtension::ClearSignatureInfos() { m_signInfos.CopyFrom(CDorvExtensionSignInfos()); }

// ---- reading ----

int32_t CDorvExtension::ParseInstallationFile(const char16_t* path, CDorvStringVector* errors,
                                              CDorvStringVector* warnings) {
    // The reader is bound to this object and fills its members during the parse, so they can be
    // partly changed even if the read fails.
    CDorvExtensionXMLParser reader(this);
    m_filePath = path != nullptr ? path : u"";
    // Entries of an earlier read are dropped first, or the menus and buttons of two documents
    // would mix.
    menuMap.clear();
    m_buttonMap.clear();
    int32_t result = reader.ParseFile(path, false);
    if (result == 0) {
        m_declaration = reader.GetDeclaration();
        m_encoding = reader.GetEncoding();
        m_useMacEncoding = reader.GetSecondFlag();
        // A file can parse without error and still lack the expected root element; that case is
        // reported as -2. The texts are normalized only once the root has been seen.
        if (!reader.IsRootSeen()) {
            result = -2;
        } else {
            NormalizeDescriptionText(m_description);
            NormalizeDescriptionText(m_uiAccess);
            NormalizeDescriptionText(m_licenseAgreement);
            NormalizeDescriptionText(m_defaultLanguage);
        }
    }
    // Only the first error is handed to the caller, but all the warnings are. Either list may be
    // null when the caller has no interest in it.
    if (errors != nullptr && !reader.Errors().empty())
        errors->Add(reader.Errors().front());
    if (warnings != nullptr)
        for (const CDorvString& warning : reader.Warnings())
            warnings->Add(warning);
    // What the document left open is not the extension's business after the read.
    while (TopObject() != nullptr)
        PopObject();
    return result;
}
