/*
 * Turns an extension's installation file into the objects of a CDorvExtension. Lines are first
 * rewritten by the filters, then start tags create records and push the open ones on the
 * extension's object stack, text goes to a flagged field or to the top of that stack, and end tags
 * pop it. Where an element may stand is decided by what is on top of the stack, so the order of
 * pushes and pops carries the whole structure. Change items are read through a table of rules, and
 * file entries that name a folder are expanded from disk. The last functions choose a default
 * locale and use no parser state.
 */
#include "kitharbor/extension/DorvExtensionXMLParser.h"

#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/DorvPath.h"
#include "platform/shell/ShellFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>

namespace {

constexpr const char16_t* kBoolean = u"true,false";

std::u16string Lower(const std::u16string& text) { return DorvLowerCase(text); }

// Only the text is lowered, so the tail has to be passed in lower case; ".HTML" as a tail would
// match nothing.
bool EndsWithNoCase(const std::u16string& text, const std::u16string& tail) {
    return text.size() >= tail.size() && Lower(text.substr(text.size() - tail.size())) == tail;
}

// As with the tail above, the head must be in lower case.
bool StartsWithNoCase(const std::u16string& text, const std::u16string& head) {
    return text.size() >= head.size() && Lower(text.substr(0, head.size())) == head;
}

// Works from left to right and does not look again at what it has inserted, so a replacement may
// contain the searched text. An empty `from` would never advance and must not be passed.
void ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to) {
    std::u16string out;
    size_t at = 0;
    for (size_t hit = text.find(from); hit != std::u16string::npos; hit = text.find(from, at)) {
        out.append(text, at, hit - at);
        out += to;
        at = hit + from.size();
    }
    out.append(text, at, std::u16string::npos);
    text = std::move(out);
}

std::u16string Decimal(size_t value) {
    std::u16string text;
    for (char c : std::to_string(value))
        text += static_cast<char16_t>(c);
    return text;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string Trimmed(const std::u16string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// ":" and "\" become "/" (file attributes of menu items, formats and shortcuts).
std::u16string SlashPath(std::u16string value) {
    for (char16_t& c : value)
        if (c == u':' || c == u'\\')
            c = u'/';
    return value;
}

// The extension type codes: every listed value compared without letter case.
int32_t TypeCode(const std::u16string& value) {
    static const std::vector<std::pair<int32_t, std::vector<const char16_t*>>> kTypes = {
        {1, {u"command"}}, {2, {u"object"}}, {3, {u"action", u"behavior"}},
        {4, {u"browserprofile", u"browser profile"}}, {5, {u"translator"}}, {6, {u"dictionary"}},
        {7, {u"encoding"}}, {8, {u"floater"}}, {9, {u"inspector", u"property Inspector", u"propertyInspector"}},
        {10, {u"jsextension", u"js extension", u"javascript extension"}},
        {51, {u"brisellet", u"brisel element", u"briselelement"}}, {11, {u"query"}}, {12, {u"template"}},
        {13, {u"thirdpartytags", u"third party tags", u"thirdparty tags", u"third partytags", u"thirdpartytag",
              u"third party tag", u"thirdparty tag", u"third partytag", u"3rdpartytags", u"3rd party tags",
              u"3rdparty tags", u"3rd partytags", u"3rdpartytag", u"3rd party tag", u"3rdparty tag", u"3rd partytag"}},
        {14, {u"plugin"}}, {19, {u"suite"}}, {15, {u"serverbehavior", u"server behavior"}},
        {18, {u"servermodel", u"server model"}}, {16, {u"serverformat", u"server format"}},
        {17, {u"datasource", u"data source"}}, {20, {u"report"}},
        {21, {u"briselbuttontemplate", u"brisel button template", u"briselbutton template", u"brisel buttontemplate",
              u"brisel button style", u"briselbutton style", u"brisel buttonstyle", u"briselbuttonstyle"}},
        {22, {u"smart clip", u"smartclip"}}, {23, {u"motion code", u"motioncode"}}, {24, {u"lesson"}},
        {25, {u"sample"}}, {26, {u"utility"}}, {33, {u"generatorobject", u"generator object", u"generator"}},
        {27, {u"library"}}, {28, {u"style"}}, {29, {u"texture"}}, {30, {u"quirl"}}, {31, {u"pattern"}},
        {32, {u"keyboard shortcuts", u"keyboard shortcut", u"keyboardshortcuts", u"keyboardshortcut"}},
        {34, {u"publish", u"publish template", u"publishtemplate"}}, {35, {u"brisel component", u"briselcomponent"}},
        {36, {u"brisel custom action", u"brisel custom motioncode", u"brisel custom motion code",
              u"briselcustom motioncode", u"briselcustom motion code", u"briselcustom action",
              u"brisel custommotioncode", u"brisel custommotion code", u"brisel customaction",
              u"briselcustommotioncode", u"briselcustomaction"}},
        {37, {u"brisel panel", u"brisel bmv panel", u"brisel dynamic panel", u"briseldynamic panel", u"briselbmv panel",
              u"brisel dynamicpanel", u"brisel bmvpanel", u"briselbmvpanel", u"briseldynamicpanel", u"briselpanel"}},
        {38, {u"brisel importer", u"briselimporter"}}, {39, {u"brisel template", u"briseltemplate"}},
        {40, {u"tag library", u"taglibrary"}}, {41, {u"tag importer", u"tagimporter"}},
        {42, {u"coloring scheme", u"coloringscheme"}}, {43, {u"document type", u"documenttype"}},
        {44, {u"code hint", u"codehint"}}, {45, {u"code snippet", u"codesnippet"}}, {46, {u"site"}},
        {47, {u"toolbar"}}, {48, {u"help book", u"helpbook"}}, {49, {u"connection"}},
        {50, {u"sample content", u"samplecontent", u"content"}}, {52, {u"auto shape", u"autoshape"}},
        {53, {u"command panel", u"commandpanel"}}, {54, {u"reference book", u"referencebook"}},
        {55, {u"BriselHelpPanel", u"Brisel HelpPanel", u"BriselHelp Panel", u"Brisel Help Panel", u"HelpBMVPanel",
              u"Help BMVPanel", u"HelpBMV Panel", u"Help BMV Panel", u"HelpPanel", u"Help Panel"}},
        {56, {u"BriselIncludeMotionCode", u"Brisel IncludeMotionCode", u"BriselInclude MotionCode",
              u"BriselIncludeMotion Code", u"Brisel Include MotionCode", u"Brisel IncludeMotion Code",
              u"BriselInclude Motion Code", u"Brisel Include Motion Code", u"BriselIncludeMC", u"Brisel IncludeMC",
              u"BriselInclude MC", u"Brisel Include MC", u"IncludeMC", u"Include MC"}},
        {57, {u"BriselBehavior", u"Brisel Behavior"}}, {58, {u"BriselCommand", u"Brisel Command"}},
        {59, {u"BriselComponentBMC", u"Brisel ComponentBMC", u"BriselComponent BMC", u"Brisel Component BMC"}},
        {60, {u"BriselDataElement", u"Brisel DataElement", u"BriselData Element", u"Brisel Data Element"}},
        {61, {u"BriselEffect", u"Brisel Effect"}},
        {62, {u"BriselScreenType", u"Brisel ScreenType", u"BriselScreen Type", u"Brisel Screen Type"}},
        {63, {u"BriselTool", u"Brisel Tool"}},
        {64, {u"BriselHelpBook", u"Brisel HelpBook", u"BriselHelp Book", u"Brisel Help Book"}},
    };
    // Both sides are lowered because the table itself holds mixed-case spellings such as "property
    // Inspector". The type "Property Inspector" gives 9; a type that is not listed gives 0, and no
    // error is reported for it.
    const std::u16string lower = Lower(value);
    for (const auto& [code, names] : kTypes)
        for (const char16_t* name : names)
            if (lower == Lower(name))
                return code;
    return 0;
}

std::u16string JoinedUserNames() {
    CDorvString names;
    CDorvOS::JoinUserNames(names, u";");
    return names;
}

std::u16string CurrentUserName() {
    CDorvString name;
    CDorvOS::GetProfileUserName(name);
    return name;
}

}  // namespace

// The extension may be null: the start, end and text handlers then return at once, and FilterLine
// leaves out the escaping of special text.
CDorvExtensionXMLParser::CDorvExtensionXMLParser(CDorvExtension* extension) : m_extension(extension) {
    SetRequireWellFormedText(true);
}

void CDorvExtensionXMLParser::OnDocumentType(const char16_t*) { Refuse(LoadResourceText(4300)); }

// Checks the lengths of a start tag before any of its values are stored. The first name or value
// that is too long refuses the file, and false tells OnStartElement to drop the element.
bool CDorvExtensionXMLParser::WithinLimits(const std::u16string& element, const char16_t** attributes) {
    if (element.size() > kMaxNameLength) {
        Refuse(FormatResourceText(4305, {Decimal(kMaxNameLength)}));
        return false;
    }
    const std::u16string lowerElement = Lower(element);
    for (const char16_t** a = attributes; a != nullptr && a[0] != nullptr && a[1] != nullptr; a += 2) {
        const std::u16string name = a[0];
        if (name.size() > kMaxNameLength) {
            Refuse(FormatResourceText(4305, {Decimal(kMaxNameLength)}));
            return false;
        }
        const std::u16string lowerName = Lower(name);
        // The path test comes first in the choice of the limit, because "name" fits both groups:
        // on a "file" element it is a path and gets the path limit, on any other element it is an
        // identity and gets the name limit.
        const bool path = lowerElement == u"file" &&
                          (lowerName == u"source" || lowerName == u"name" || lowerName == u"destination");
        const bool identity = lowerName == u"name" || lowerName == u"id" || lowerName == u"version" ||
                              lowerName == u"maxversion" || lowerName == u"familyname";
        const size_t limit = path ? kMaxPathLength : identity ? kMaxNameLength : kMaxTextLength;
        // A value exactly as long as the limit still passes.
        if (std::char_traits<char16_t>::length(a[1]) > limit) {
            Refuse(FormatResourceText(4302, {name, element, Decimal(limit)}));
            return false;
        }
    }
    return true;
}

// Called after each appended chunk with the text gathered so far, so that many short chunks cannot
// add up past the limit. Callers may ignore the result, because the refusal is already made here.
bool CDorvExtensionXMLParser::TextWithinLimit(const std::u16string& element, const std::u16string& text) {
    if (text.size() <= kMaxTextLength)
        return true;
    Refuse(FormatResourceText(4303, {element, Decimal(kMaxTextLength)}));
    return false;
}

CDorvExtensionXMLParser::~CDorvExtensionXMLParser() = default;

// Names never keep a double quote: the entity, the plain character and "&apos;" all end as an
// apostrophe. For example, "A &lt;b&gt; &quot;c&quot;" becomes "A <b> 'c'". "&amp;" is left as it
// is.
std::u16string CDorvExtensionXMLParser::UnescapeName(const std::u16string& value) {
    std::u16string out = value;
    ReplaceAll(out, u"&lt;", u"<");
    ReplaceAll(out, u"&gt;", u">");
    ReplaceAll(out, u"&quot;", u"'");
    ReplaceAll(out, u"&apos;", u"'");
    ReplaceAll(out, u"\"", u"'");
    return out;
}

// Rewrites one line before the XML parser sees it. The result is 0 to go on or -3 for a line that
// is not accepted.
int CDorvExtensionXMLParser::FilterLine(std::u16string& line) {
    // "dynamic" may stand in a tag without a value, which is not well-formed XML. With blanks
    // around it, it gets one: <menuitem dynamic id="x"> becomes <menuitem dynamic="true" id="x">.
    // The loop below does the same where tabs stand beside the word.
    ReplaceAll(line, u" dynamic ", u" dynamic=\"true\" ");
    for (const char16_t* form : {u"\tdynamic\t", u"\tdynamic ", u" dynamic\t"})
        ReplaceAll(line, form, u" dynamic=\"true\" ");
    // A blank between "/" and ">" is refused rather than repaired; this is why the writers turn
    // that ">" into an entity.
    if (line.find(u"/ >") != std::u16string::npos)
        return -3;
    // The escaping comes last, so the rewrites above work on the line as it stands in the file.
    if (m_extension != nullptr)
        CDorvExtension::EscapeSpecialText(line);
    return 0;
}

// Character data must stay as written, so nothing is replaced here; only the refusal of "/ >" is
// shared with FilterLine.
int CDorvExtensionXMLParser::FilterCdataLine(std::u16string& line) {
    return line.find(u"/ >") != std::u16string::npos ? -3 : 0;
}

// Collects the attributes of a tag in file order, each with its name as written, its name in lower
// case for comparing, and its value. Callers apply them in this order, so the later of two
// attributes for the same field wins.
std::vector<CDorvExtensionXMLParser::Attribute> CDorvExtensionXMLParser::ReadAttributes(const char16_t** attributes) {
    std::vector<Attribute> out;
    for (const char16_t* name = BeginAttributes(attributes); name != nullptr; name = NextAttributeToken()) {
        const char16_t* value = NextAttributeValue();
        Attribute attribute{name, Lower(name), value != nullptr ? value : u""};
        // After this, no value holds a double quote, which is the character the writers put around
        // values.
        for (char16_t& c : attribute.value)
            if (c == u'"')
                c = u'\'';
        out.push_back(std::move(attribute));
        // A name without a value ends the reading, but the name itself is kept with an empty
        // value.
        if (value == nullptr)
            break;
    }
    return out;
}

void CDorvExtensionXMLParser::Warn(const std::u16string& attribute) {
    m_warnings.Add(u"Unknown attribute: " + attribute + u".");
}

// The field gets its reset value first, so a value that is neither "true" nor "false" leaves a
// defined state besides the error. With show-files="maybe" the field becomes true, because
// ReadRoot passes true as the reset for it; the other flags fall back to false.
void CDorvExtensionXMLParser::ReadBool(bool& field, bool reset, const Attribute& attribute,
                                       const std::u16string& element) {
    field = reset;
    const std::u16string value = Lower(attribute.value);
    if (value == u"true")
        field = true;
    else if (value == u"false")
        field = false;
    else
        Error(FormatResourceText(4194, {attribute.name, element, attribute.value, kBoolean}));
}

// Takes over a newly made object and settles who owns it: the object on top of the stack when it
// is attached, the parser when it is open without a parent, and nobody when it is neither. Callers
// must not use the pointer afterwards unless they know that it was attached or opened.
void CDorvExtensionXMLParser::Place(CDorvXmlObject* object, bool attach, bool open) {
    CDorvXmlObject* top = m_extension->TopObject();
    if (attach && top != nullptr) {
        top->AddChild(object);
        if (open)
            m_extension->PushObject(object);
        return;
    }
    if (open) {
        // The stack needs a live object until the end tag, so the parser keeps the ones that have
        // no parent.
        m_unattached.emplace_back(object);
        m_extension->PushObject(object);
        return;
    }
    // Reached by an element that is in the wrong place and does not open; its attributes were read
    // only for their warnings and errors.
    delete object;
}

// ---- start tags ----

void CDorvExtensionXMLParser::OnStartElement(const char16_t* nameText, const char16_t** attributes) {
    if (m_extension == nullptr)
        return;
    CDorvExtension& ext = *m_extension;
    const std::u16string name = nameText;
    // Once the file has been refused, later start tags no longer change the extension.
    if (WasStopped() || !WithinLimits(name, attributes))
        return;
    const std::u16string lower = Lower(name);
    CDorvXmlObject* top = ext.TopObject();

    // The root is not pushed on the stack, so for its direct children the top object is null.
    if (lower == u"dorvantis-extension" || lower == u"dorvantis-package") {
        m_rootSeen = 1;
        ReadRoot(name, ReadAttributes(attributes));
        return;
    }
    // Only a description outside all open objects is the extension's own. Inside one it falls
    // through to the end of this method and is kept as a generic element; OnEndElement makes the
    // same test.
    if (lower == u"description" && top == nullptr) {
        m_inDescription = true;
        for (const Attribute& a : ReadAttributes(attributes)) {
            if (a.lower == u"href") ext.m_href = a.value;
            else if (a.lower == u"source") ext.m_source = a.value;
            else if (a.lower == u"resid") ext.m_descriptionResId = a.value;
            else if (a.lower == u"href_resid") ext.m_hrefResId = a.value;
            else if (a.lower == u"source_resid") ext.m_sourceResId = a.value;
            else m_warnings.Add(u"Unknown attribute of tag 'description': " + a.name + u".");
        }
        return;
    }
    // These elements open no object. The flag sends the text that follows to the right field, and
    // the end tag clears it.
    if (lower == u"ui-access" || lower == u"license-agreement") {
        const bool ui = lower == u"ui-access";
        (ui ? m_inUiAccess : m_inLicenseAgreement) = true;
        for (const Attribute& a : ReadAttributes(attributes)) {
            if (a.lower == u"resid")
                (ui ? ext.m_uiAccessResId : ext.m_licenseAgreementResId) = a.value;
            else
                Warn(a.name);
        }
        return;
    }
    if (lower == u"defaultlanguage") {
        m_inDefaultLanguage = true;
        return;
    }
    if (lower == u"author") {
        for (const Attribute& a : ReadAttributes(attributes)) {
            if (a.lower == u"name") ext.m_author = UnescapeName(a.value);
            else if (a.lower == u"author_resid") ext.m_authorResId = a.value;
            else Warn(a.name);
        }
        return;
    }
    // The records and their lists.
    if (lower == u"file-tokens") { ext.PushObject(&ext.m_tokens); return; }
    // The lists are members of the extension, not new objects, so a list tag that appears twice
    // adds to the same list.
    if (lower == u"products") { ext.PushObject(&ext.m_products); return; }
    if (lower == u"dependency") { ext.PushObject(&ext.m_dependencies); return; }
    if (lower == u"signatures") { ext.PushObject(&ext.m_signInfos); return; }
    if (lower == u"token") {
        auto* token = new CDorvExtensionToken;
        for (const Attribute& a : ReadAttributes(attributes)) {
            if (a.lower == u"name") token->SetTokenName(a.value);
            else if (a.lower == u"prompt") token->SetTokenPrompt(a.value);
            else if (a.lower == u"default") token->SetTokenDefault(a.value);
            else if (a.lower == u"definition") token->SetTokenValue(a.value);
            else Warn(a.name);
        }
        // A token outside the token list is deleted by Place. As it is not opened, its end tag
        // finds another name on top of the stack and pops nothing. The product, extension and
        // signature records work the same way.
        Place(token, top == &ext.m_tokens, false);
        return;
    }
    if (lower == u"files") {
        // Each list starts again with no default type, so one given by an earlier list does not
        // reach the files of this one.
        ext.m_files.SetDefaultFileTypeId(0);
        std::u16string locale, products, message;
        for (const Attribute& a : ReadAttributes(attributes)) {
            if (a.lower == u"xml:lang") locale = a.value;
            else if (a.lower == u"products") products = a.value;
            else if (a.lower == u"default-file-type") {
                if (!ext.m_files.SetDefaultFileType(a.value, message))
                    Error(message);
            } else Warn(a.name);
        }
        // Set even when empty, for the same reason as the default type. They must be in place
        // before the first file entry, since ReadFile copies them into entries that have none of
        // their own.
        ext.m_files.SetLocale(locale);
        ext.m_files.SetProducts(products);
        ext.PushObject(&ext.m_files);
        return;
    }
    if (lower == u"update") {
        std::u16string message;
        for (const Attribute& a : ReadAttributes(attributes)) {
            if (a.lower == u"url") {
                if (!ext.m_updateInfo.SetUrl(a.value, message))
                    Error(message);
            } else if (a.lower == u"method") {
                if (!ext.m_updateInfo.SetMethod(a.value, message))
                    Error(message);
            } else Warn(a.name);
        }
        ext.PushObject(&ext.m_updateInfo);
        return;
    }
    if (lower == u"file") {
        ReadFile(ReadAttributes(attributes));
        return;
    }
    if (lower == u"product") {
        auto* product = new CDorvExtensionProduct;
        // One helper variable serves all the flags, because ReadBool resets it on each call.
        bool flag = false;
        for (const Attribute& a : ReadAttributes(attributes)) {
            const std::u16string value = Lower(a.value);
            if (a.lower == u"name") product->SetProductName(a.value);
            else if (a.lower == u"familyname") product->SetFamilyName(a.value);
            else if (a.lower == u"version") product->SetVersion(a.value);
            else if (a.lower == u"maxversion") product->SetMaxVersion(a.value);
            else if (a.lower == u"primary") { ReadBool(flag, false, a, name); product->SetPrimary(flag); }
            else if (a.lower == u"required") { ReadBool(flag, false, a, name); product->SetRequired(flag); }
            else if (a.lower == u"is-min-version-open") { ReadBool(flag, false, a, name); product->SetMinVersionOpen(flag); }
            else if (a.lower == u"is-max-version-open") { ReadBool(flag, false, a, name); product->SetMaxVersionOpen(flag); }
            else if (a.lower == u"platform") {
                // Anything but "win" is stored as 1, also when it is wrong: "Win" gives 2, "mac"
                // gives 1, and "linux" gives 1 together with error 4194.
                product->SetPlatform(value == u"win" ? 2 : 1);
                if (value != u"win" && value != u"mac")
                    Error(FormatResourceText(4194, {a.name, name, a.value, u"win,mac"}));
            } else if (a.lower == u"bit") {
                // Follows the same pattern as the platform: "64" gives 2, everything else gives 1,
                // and a value other than "32" or "64" is also reported.
                product->SetBit(value == u"64" ? 2 : 1);
                if (value != u"32" && value != u"64")
                    Error(FormatResourceText(4194, {a.name, name, a.value, u"32,64"}));
            } else Warn(a.name);
        }
        const bool attach = top == &ext.m_products;
        // Any letter case of "orvex" is stored as "Orvex32"; the name as read is not kept. A
        // product outside its list is deleted next, so it is not renamed.
        if (attach && Lower(product->GetProductName()) == u"orvex")
            product->SetProductName(u"Orvex32");
        Place(product, attach, false);
        return;
    }
    if (lower == u"extension") {
        auto* dep = new CDorvExtensionDep;
        for (const Attribute& a : ReadAttributes(attributes)) {
            if (a.lower == u"name") dep->SetExtName(UnescapeName(a.value));
            else if (a.lower == u"version") dep->SetVersion(a.value);
            else if (a.lower == u"minversion") dep->SetMinVersion(a.value);
            else if (a.lower == u"maxversion") dep->SetMaxVersion(a.value);
            else Warn(a.name);
        }
        Place(dep, top == &ext.m_dependencies, false);
        return;
    }
    if (lower == u"signature") {
        auto* signature = new CDorvExtensionSignInfo;
        bool flag = false;
        for (const Attribute& a : ReadAttributes(attributes)) {
            if (a.lower == u"name") signature->SetSigName(UnescapeName(a.value));
            else if (a.lower == u"extensiontype") signature->SetExtType(a.value);
            else if (a.lower == u"certificatetype") signature->SetCertType(a.value);
            else if (a.lower == u"publisher") signature->SetPublisher(a.value);
            else if (a.lower == u"signed") { ReadBool(flag, false, a, name); signature->SetSigned(flag); }
            else Warn(a.name);
        }
        Place(signature, top == &ext.m_signInfos, false);
        return;
    }

    // The containers: appended to the extension's lists and opened wherever they stand.
    CDorvConfigChanges* config = nullptr;
    // At most one of the two pointers is set by the chain below; if both stay null, the element is
    // not a container and the reading goes on.
    CDorvHelpChanges* help = nullptr;
    if (lower == u"configuration-changes") config = new CDorvMasterConfigChanges;
    else if (lower == u"toolpanel-changes") config = new CDorvToolpanelConfigChanges;
    else if (lower == u"insertbar-changes") config = new CDorvInsertbarConfigChanges;
    else if (lower == u"documenttype-changes") config = new CDorvDocumentTypeConfigChanges;
    else if (lower == u"taglibrary-changes") config = new CDorvTagLibraryConfigChanges;
    else if (lower == u"source-format-changes") config = new CDorvSourceFormatChanges;
    else if (lower == u"ftp-extension-map-changes") config = new CDorvFTPExtensionMapChanges;
    else if (lower == u"extensions-changes") config = new CDorvExtensionsChanges;
    else if (lower == u"help-changes") help = new CDorvStandardHelpChanges;
    else if (lower == u"helpbook-changes") help = new CDorvHelpBookChanges;
    else if (lower == u"toolbar-changes") {
        auto* toolbar = new CDorvToolbarConfigChanges;
        // Other attributes of this element are passed over without a warning.
        for (const Attribute& a : ReadAttributes(attributes))
            if (a.lower == u"file")
                toolbar->SetToolbarFileName(a.value);
        config = toolbar;
    } else if (lower == u"server-behavior-changes" || lower == u"server-format-changes" ||
               lower == u"server-format-definition-changes" || lower == u"data-source-changes") {
        CDorvServerConfigChanges* server = nullptr;
        if (lower == u"server-behavior-changes") server = new CDorvServerBehaviorChanges;
        else if (lower == u"server-format-changes") server = new CDorvServerFormatChanges;
        else if (lower == u"server-format-definition-changes") server = new CDorvServerFormatDefinitionChanges;
        else server = new CDorvDataSourceChanges;
        // Four attribute names fill the same field; if several are given, the last one in the file
        // is kept.
        for (const Attribute& a : ReadAttributes(attributes)) {
            if (a.lower == u"server" || a.lower == u"servermodel" || a.lower == u"folder" ||
                a.lower == u"servermodelfolder")
                server->SetServerModelFolder(a.value);
            else
                Warn(a.name);
        }
        config = server;
    }
    if (config != nullptr) {
        // The extension's list and the stack hold the same object. While it is on top, ReadItem
        // accepts change items as its children.
        ext.m_configChanges.push_back(config);
        ext.PushObject(config);
        return;
    }
    if (help != nullptr) {
        ext.m_helpChanges.push_back(help);
        ext.PushObject(help);
        return;
    }

    // True means that the element was dealt with, which includes items dropped for standing in the
    // wrong place. They must not reach the generic branch below.
    if (ReadItem(lower, attributes))
        return;

    if (lower == u"comment") {
        // A comment with nothing open around it has no object to belong to and is dropped; the
        // comment flag stays off.
        if (top == nullptr)
            return;
        auto* comment = new CDorvKtiComment;
        top->AddChild(comment);
        ext.PushObject(comment);
        m_inComment = true;
        return;
    }
    if (lower == u"button") {
        auto* button = new CDorvExtensionButton;
        for (const Attribute& a : ReadAttributes(attributes)) {
            // Only this attribute has a field of its own; the rest are kept under the names
            // written in the file.
            if (a.lower == u"resid:label")
                button->SetLabelResId(a.value);
            else
                button->SetAttribute(a.name, a.value);
        }
        // The map refers to the button without owning it. Place puts it under the open object or,
        // with none open, among the parser's unattached ones.
        ext.m_buttonMap.push_back(button);
        Place(button, true, true);
        return;
    }
    // Any other element: kept as a generic element while an object is open.
    if (top == nullptr)
        return;
    // The name keeps its letter case here, while the end tag is compared without case. Since the
    // element is opened, its text and its children are gathered under it.
    auto* generic = new CDorvXmlObject(name);
    for (const Attribute& a : ReadAttributes(attributes))
        generic->SetAttribute(a.name, a.value);
    Place(generic, true, true);
}

// Applies the root attributes one after another. Several of them write the same user lists, so
// their order in the file decides the result.
void CDorvExtensionXMLParser::ReadRoot(const std::u16string& element, const std::vector<Attribute>& attributes) {
    CDorvExtension& ext = *m_extension;
    for (const Attribute& a : attributes) {
        const std::u16string value = Lower(a.value);
        if (a.lower == u"id") ext.m_id = a.value;
        else if (a.lower == u"name") ext.m_name = UnescapeName(a.value);
        else if (a.lower == u"version") {
            // The text and the parsed number are kept side by side and must be set together.
            ext.m_version = a.value;
            ext.m_versionNumber = CDorvVersionNumber(a.value);
        } else if (a.lower == u"ismultilingual") ReadBool(ext.m_multilingual, false, a, element);
        else if (a.lower == u"name_resid") ext.m_nameResId = a.value;
        else if (a.lower == u"icon") ext.m_icon = a.value;
        else if (a.lower == u"requires-restart") ReadBool(ext.m_requiresRestart, false, a, element);
        else if (a.lower == u"ktiversion") ext.m_ktiVersion = CDorvVersionNumber(a.value);
        else if (a.lower == u"khbxversion") ext.m_khbxVersion = CDorvVersionNumber(a.value);
        else if (a.lower == u"forcecheck") ReadBool(ext.m_forceCheck, false, a, element);
        else if (a.lower == u"force-quit") ReadBool(ext.m_forceQuit, false, a, element);
        else if (a.lower == u"locked") ReadBool(ext.m_locked, false, a, element);
        else if (a.lower == u"show-files") ReadBool(ext.m_showFiles, true, a, element);
        else if (a.lower == u"type") {
            ext.m_type = a.value;
            ext.m_typeCode = TypeCode(a.value);
        } else if (a.lower == u"pkgtype") ext.m_pkgType = value == u"ktz" ? 1 : 2;
        else if (a.lower == u"plugin-manager-type") {
            if (value == u"all-users") {
                // Both user lists are filled from the kind of installation: all known user names
                // joined by ";", or just the current one. A later attribute may still replace
                // either list.
                ext.m_pluginManagerType = 0;
                ext.m_usersInstalled = ext.m_usersEnabled = JoinedUserNames();
            } else if (value == u"current-user") {
                ext.m_pluginManagerType = 1;
                ext.m_usersInstalled = ext.m_usersEnabled = CurrentUserName();
            } else {
                Error(FormatResourceText(4194, {a.name, element, a.value, u"all-users,current-user"}));
            }
        } else if (a.lower == u"enabled-for-enabled-all") {
            // Starts from all users whatever the value is, and "false" then takes out the current
            // user only. With users "ann;bob" and bob as the current one, "false" leaves ann
            // enabled, while the list of installed users is not touched.
            ext.m_usersEnabled = JoinedUserNames();
            if (value == u"false")
                CDorvExtension::RemoveUserFromList(ext.m_usersEnabled, CurrentUserName());
        } else if (a.lower == u"users-installed-for-plugin-extension") ext.m_usersInstalled = a.value;
        else if (a.lower == u"users-enabled-for-plugin-extension") ext.m_usersEnabled = a.value;
        else if (a.lower == u"time-stamp") ext.m_timeStamp.FromString(a.value);
        else Warn(a.name);
    }
}

// ---- configuration-change items ----

namespace {

// What must be on top of the stack for an item to be attached: a configuration container, a help
// container, a menu insert, a shortcut insert, or simply an open object.
enum class Need { Container, HelpContainer, MenuInsert, ShortcutInsert, Any };
// What happens when that need is not met. MaybeAttached still makes the item and reads its
// attributes, OnlyWithNeed skips the element altogether, and ReadWhenAttached makes the item but
// leaves its attributes unread.
enum class Made { MaybeAttached, OnlyWithNeed, ReadWhenAttached };
// How an attribute that the rule does not list is treated: with a warning, with nothing at all, or
// by keeping it as a plain attribute of the item.
enum class Other { Warn, Silent, Generic };
// How a value is checked and stored; the switch in ReadItem has one branch for each of these.
enum class Kind { Text, Bool, Tri, Lang, LangNotEmpty, Position, Path, IndentGroup, Visibility, TransferType };

// `position` is used by Position rules only. `storeAs`, when set, replaces the attribute's name as
// the name of the property.
struct AttributeRule {
    const char16_t* name;
    Kind kind = Kind::Text;
    int position = 0;
    const char16_t* storeAs = nullptr;
};

// One element of the change sections. `opens` tells whether it goes on the stack to take children,
// and `inMenuMap` whether the extension's menu map also refers to it.
struct ItemRule {
    const char16_t* element;
    std::function<CDorvKtiElement*()> make;
    Need need;
    Made made;
    bool opens;
    Other other;
    std::vector<AttributeRule> attributes;
    bool inMenuMap = false;
};

// Each call makes a new object. ReadItem holds it as a raw pointer until Place takes it over.
template <class T>
std::function<CDorvKtiElement*()> Maker() {
    return [] { return new T; };
}

// Turns pairs of attribute name and position code into rules, so that several spellings can share
// one code.
std::vector<AttributeRule> Positions(std::initializer_list<std::pair<const char16_t*, int>> names) {
    std::vector<AttributeRule> rules;
    for (const auto& [name, position] : names)
        rules.push_back({name, Kind::Position, position});
    return rules;
}

std::vector<AttributeRule> operator+(std::vector<AttributeRule> a, const std::vector<AttributeRule>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two ways to read the language: the first stores the value even when it is empty, the second
// leaves the item untouched in that case.
const AttributeRule kLang{u"xml:lang", Kind::Lang};
const AttributeRule kLangNotEmpty{u"xml:lang", Kind::LangNotEmpty};

// The table is built on the first call and then shared; the search in ReadItem compares names
// without case and takes the first match.
const std::vector<ItemRule>& ItemRules() {
    static const std::vector<ItemRule> rules = [] {
        // Codes 1 to 4 mean before, after, first in and last in the named target.
        // insertBeforeMenuId="m1" thus ends as SetPosition(1, "m1").
        const auto menuPositions = Positions({
            {u"insertBefore", 1}, {u"insertBeforeId", 1}, {u"insertBeforeMenu", 1}, {u"insertBeforeMenuId", 1},
            {u"insertAfter", 2}, {u"insertAfterId", 2}, {u"insertAfterMenu", 2}, {u"insertAfterMenuId", 2},
            {u"prependTo", 3}, {u"prependToId", 3}, {u"prependToMenu", 3}, {u"prependToMenuId", 3},
            {u"appendTo", 4}, {u"appendToId", 4}, {u"appendToMenu", 4}, {u"appendToMenuId", 4}});
        const auto itemPositions = Positions({{u"insertBefore", 1}, {u"insertAfter", 2}, {u"prependTo", 3}, {u"appendTo", 4}});
        std::vector<ItemRule> r = {
            {u"menu-insert", Maker<CDorvMenuChangeInsert>(), Need::Container, Made::MaybeAttached, true, Other::Warn,
             menuPositions + std::vector<AttributeRule>{{u"skipSeparator", Kind::Bool}, kLang}},
            {u"menu-remove", Maker<CDorvMenuChangeRemove>(), Need::Container, Made::MaybeAttached, false, Other::Warn,
             {{u"id"}, {u"menuid", Kind::Text, 0, u"id"}, kLang}},
            {u"menubar", Maker<CDorvExtensionMenuBar>(), Need::MenuInsert, Made::OnlyWithNeed, false, Other::Warn,
             {{u"name"}, {u"zrstring:name"}, {u"id"}, {u"platform"}, {u"app"}}},
            {u"menu", Maker<CDorvExtensionMenu>(), Need::MenuInsert, Made::OnlyWithNeed, false, Other::Warn,
             {{u"name"}, {u"zrstring:name"}, {u"id"}, {u"platform"}, {u"showif"}, {u"visibility", Kind::Visibility},
              {u"app"}, {u"resid:name"}},
             true},
            {u"menuitem", Maker<CDorvExtensionMenuItem>(), Need::MenuInsert, Made::OnlyWithNeed, false, Other::Warn,
             {{u"name"}, {u"zrstring:name"}, {u"id"}, {u"key"}, {u"platform"}, {u"showif"}, {u"app"}, {u"arguments"},
              {u"command"}, {u"enabled"}, {u"checked"}, {u"file", Kind::Path}, {u"dynamic"},
              {u"domRequired", Kind::Bool}, {u"resid:name"}},
             true},
            {u"format", Maker<CDorvExtensionServerFormat>(), Need::MenuInsert, Made::OnlyWithNeed, false, Other::Generic,
             {{u"title"}, {u"id"}, {u"expression"}, {u"platform"}, {u"visibility", Kind::Visibility}, {u"file", Kind::Path}}},
            {u"shortcut-insert", Maker<CDorvShortcutChangeInsert>(), Need::Container, Made::MaybeAttached, true,
             Other::Warn, {{u"list_Id"}, kLang}},
            {u"shortcut-remove", Maker<CDorvShortcutChangeRemove>(), Need::Container, Made::MaybeAttached, false,
             Other::Warn, {{u"id"}, kLang}},
            {u"shortcutlist", Maker<CDorvExtensionShortcutList>(), Need::ShortcutInsert, Made::OnlyWithNeed, false,
             Other::Warn, {{u"id"}, {u"platform"}, {u"app"}}},
            {u"shortcut", Maker<CDorvExtensionShortcut>(), Need::ShortcutInsert, Made::OnlyWithNeed, false, Other::Warn,
             {{u"key"}, {u"file", Kind::Path}, {u"arguments"}, {u"platform"}, {u"app"}, {u"command"}, {u"id"},
              {u"domRequired", Kind::Bool}, {u"name"}, {u"zrstring:name"}, {u"checked"}}},
            {u"element-insert", Maker<CDorvSourceFormatChangeElementInsert>(), Need::Container, Made::MaybeAttached,
             false, Other::Warn,
             {{u"name"}, {u"break"}, {u"indent", Kind::Tri}, {u"indentGroup", Kind::IndentGroup}, {u"namecase"},
              {u"noformat", Kind::Tri}, kLang}},
            {u"element-remove", Maker<CDorvSourceFormatChangeElementRemove>(), Need::Container, Made::MaybeAttached,
             false, Other::Silent, {{u"name"}, kLang}},
            {u"attribute-insert", Maker<CDorvSourceFormatChangeAttributeInsert>(), Need::Container, Made::MaybeAttached,
             false, Other::Warn, {{u"name"}, {u"namecase"}, {u"samecase", Kind::Tri}, kLang}},
            {u"attribute-remove", Maker<CDorvSourceFormatChangeAttributeRemove>(), Need::Container, Made::MaybeAttached,
             false, Other::Silent, {{u"name"}, kLang}},
            {u"ftp-extension-insert", Maker<CDorvFTPExtensionMapChangeInsert>(), Need::Container, Made::MaybeAttached,
             false, Other::Warn,
             {{u"extension"}, {u"mac-creator"}, {u"mac-file-type"}, {u"type", Kind::TransferType}}},
            {u"ftp-extension-remove", Maker<CDorvFTPExtensionMapChangeRemove>(), Need::Container, Made::MaybeAttached,
             false, Other::Warn, {{u"extension"}}},
            {u"extension-insert", Maker<CDorvExtensionsChangeInsert>(), Need::Container, Made::MaybeAttached, false,
             Other::Warn, {{u"extension"}, {u"description"}, kLang}},
            {u"extension-remove", Maker<CDorvExtensionsChangeRemove>(), Need::Container, Made::MaybeAttached, false,
             Other::Warn, {{u"extension"}, {u"description"}, kLang}},
            {u"documenttype-remove", Maker<CDorvDocumentTypeChangeRemove>(), Need::Container, Made::MaybeAttached, false,
             Other::Warn, {{u"id"}, kLang}},
            {u"documenttype-insert", Maker<CDorvDocumentTypeChangeInsert>(), Need::Container, Made::ReadWhenAttached,
             true, Other::Silent, {kLang}},
            {u"taglibrary-remove", Maker<CDorvTagLibraryChangeRemove>(), Need::Container, Made::MaybeAttached, false,
             Other::Warn, {{u"id"}, kLang}},
            {u"taglibrary-insert", Maker<CDorvTagLibraryChangeInsert>(), Need::Container, Made::ReadWhenAttached, true,
             Other::Silent, {kLang}},
            {u"helpbook-remove", Maker<CDorvHelpBookChangeRemove>(), Need::HelpContainer, Made::MaybeAttached, false,
             Other::Warn, {{u"id"}, kLang}},
            {u"helpbook-insert", Maker<CDorvHelpBookChangeInsert>(), Need::HelpContainer, Made::ReadWhenAttached, true,
             Other::Silent, {kLang}},
            {u"toolbar-insert", Maker<CDorvToolbarChangeInsert>(), Need::Any, Made::OnlyWithNeed, true, Other::Silent,
             {kLang}},
            {u"insertbar-insert", Maker<CDorvInsertbarChangeInsert>(), Need::Any, Made::OnlyWithNeed, true,
             Other::Silent, Positions({{u"insertBefore", 1}, {u"insertAfter", 2}}) + std::vector<AttributeRule>{kLang}},
            {u"toolbar-item-insert", Maker<CDorvToolbarItemChangeInsert>(), Need::Any, Made::OnlyWithNeed, true,
             Other::Silent, itemPositions + std::vector<AttributeRule>{{u"toolbar"}, kLang}},
            {u"insertbar-item-insert", Maker<CDorvInsertbarItemChangeInsert>(), Need::Any, Made::OnlyWithNeed, true,
             Other::Silent, itemPositions + std::vector<AttributeRule>{{u"category"}, kLang}},
            {u"toolbar-remove", Maker<CDorvToolbarChangeRemove>(), Need::Any, Made::OnlyWithNeed, true, Other::Silent,
             {{u"id"}, kLangNotEmpty}},
            {u"toolbar-item-remove", Maker<CDorvToolbarItemChangeRemove>(), Need::Any, Made::OnlyWithNeed, true,
             Other::Silent, {{u"id"}, kLangNotEmpty}},
            {u"insertbar-item-remove", Maker<CDorvInsertbarItemChangeRemove>(), Need::Any, Made::OnlyWithNeed, true,
             Other::Silent, {{u"id"}, kLangNotEmpty}},
            {u"insertbar-remove", Maker<CDorvInsertbarChangeRemove>(), Need::Any, Made::OnlyWithNeed, true,
             Other::Silent, {{u"id"}, kLangNotEmpty}},
        };
        return r;
    }();
    return rules;
}

// A dynamic_cast of a null pointer gives null, so with an empty stack none of the needs is met.
bool NeedMet(Need need, CDorvXmlObject* top) {
    switch (need) {
    case Need::Container: return dynamic_cast<CDorvConfigChanges*>(top) != nullptr;
    case Need::HelpContainer: return dynamic_cast<CDorvHelpChanges*>(top) != nullptr;
    case Need::MenuInsert: return dynamic_cast<CDorvMenuChangeInsert*>(top) != nullptr;
    case Need::ShortcutInsert: return dynamic_cast<CDorvShortcutChangeInsert*>(top) != nullptr;
    case Need::Any: return top != nullptr;
    }
    return false;
}

}  // namespace

// Reads one change item by its rule: find the rule, test the top of the stack, make the object,
// store the attributes, then place it. False is returned only when no rule has this name, and the
// caller then tries the remaining elements.
bool CDorvExtensionXMLParser::ReadItem(const std::u16string& lower, const char16_t** attributes) {
    CDorvExtension& ext = *m_extension;
    CDorvXmlObject* top = ext.TopObject();
    // Outside a menu insert a separator belongs to some other structure, such as a toolbar, and is
    // kept as a generic element with all its attributes. With nothing open it is dropped.
    if (lower == u"separator" && dynamic_cast<CDorvMenuChangeInsert*>(top) == nullptr) {
        if (top == nullptr)
            return true;
        auto* generic = new CDorvXmlObject(u"separator");
        for (const Attribute& a : ReadAttributes(attributes))
            generic->SetAttribute(a.name, a.value);
        Place(generic, true, false);
        return true;
    }
    static const ItemRule kSeparator{u"separator", Maker<CDorvExtensionMenuSeparator>(), Need::MenuInsert,
                                     Made::OnlyWithNeed, false, Other::Warn,
                                     {{u"platform"}, {u"app"}, {u"id"}, {u"showif"}}};
    // The menu separator has its rule outside the table because the name alone does not decide:
    // the parent was tested above. The rule set here also keeps the search below from replacing
    // it.
    const ItemRule* rule = lower == u"separator" ? &kSeparator : nullptr;
    for (const ItemRule& candidate : ItemRules())
        if (rule == nullptr && Lower(candidate.element) == lower)
            rule = &candidate;
    if (rule == nullptr)
        return false;
    // Menus, menu bars and menu items do not open, so the menu insert stays on top while they are
    // read. A <menuitem> written inside a <menu> therefore becomes its sibling under the menu
    // insert, not its child. Shortcuts inside a shortcut list behave alike under the shortcut
    // insert.
    const bool met = NeedMet(rule->need, top);
    if (rule->made == Made::OnlyWithNeed && !met)
        return true;
    CDorvKtiElement* item = rule->make();
    // Only items read when attached can skip this loop, and only when they stand in the wrong
    // place.
    if (rule->made != Made::ReadWhenAttached || met) {
        for (const Attribute& a : ReadAttributes(attributes)) {
            const AttributeRule* known = nullptr;
            for (const AttributeRule& candidate : rule->attributes)
                if (Lower(candidate.name) == a.lower)
                    known = &candidate;
            if (known == nullptr) {
                if (rule->other == Other::Warn)
                    Warn(a.name);
                else if (rule->other == Other::Generic)
                    item->SetAttribute(a.name, a.value);
                continue;
            }
            // The property takes its spelling from the rule, not from the file, since the classes
            // look their fields up by one fixed name. DOMREQUIRED is stored as "domRequired", and
            // "menuid" of a menu-remove as "id".
            const std::u16string property = known->storeAs != nullptr ? known->storeAs : known->name;
            // The lowered value is for comparing; plain text is stored as it was written.
            const std::u16string value = Lower(a.value);
            switch (known->kind) {
            case Kind::Text: item->SetProperty(property, a.value); break;
            case Kind::Path: item->SetProperty(property, SlashPath(a.value)); break;
            case Kind::Position: item->SetPosition(known->position, a.value); break;
            case Kind::Lang: item->SetLanguage(a.value); break;
            case Kind::LangNotEmpty:
                if (!a.value.empty())
                    item->SetLanguage(a.value);
                break;
            // "true" is stored, while "false" mostly leaves the property unset. "domRequired" is
            // the exception, because a shortcut without that property counts as needing a
            // document. Any other value is reported as error 4194.
            case Kind::Bool:
                if (value == u"true")
                    item->SetProperty(property, u"true");
                else if (value == u"false" && property == u"domRequired")
                    item->SetProperty(property, u"false");  // a menu item or shortcut not needing a document
                else if (value != u"false")
                    Error(FormatResourceText(4194, {a.name, rule->element, a.value, kBoolean}));
                break;
            // Here "false" is stored too, so it can be told from an attribute that was not given.
            // Other values are dropped without a message.
            case Kind::Tri:
                if (value == u"true" || value == u"false")
                    item->SetProperty(property, value);
                break;
            // Accepts a single digit from 1 to 8; "0", "9" and "12" leave the property unset.
            case Kind::IndentGroup:
                if (value.size() == 1 && value[0] >= u'1' && value[0] <= u'8')
                    item->SetProperty(property, value);
                break;
            case Kind::TransferType:
                if (value == u"ascii" || value == u"binary")
                    item->SetProperty(property, value);
                break;
            // The text is kept as given, and the visible flag is cleared only for "hidden" in any
            // letter case. Menus and server formats have no common setter here, so each type is
            // tried.
            case Kind::Visibility:
                item->SetProperty(property, a.value);
                if (value == u"hidden") {
                    if (auto* menu = dynamic_cast<CDorvExtensionMenu*>(item))
                        menu->SetVisible(false);
                    if (auto* format = dynamic_cast<CDorvExtensionServerFormat*>(item))
                        format->SetVisible(false);
                }
                break;
            }
        }
    }
    // The two rules with this flag skip the element when their need is not met, so the item is
    // sure to be attached below and Place does not delete what the map points to. The flag must
    // stay with that kind of rule.
    if (rule->inMenuMap)
        ext.menuMap.push_back(static_cast<CDorvExtensionMenuEntry*>(item));
    // An opening item whose need is not met is still pushed, so its children are read into it and
    // its end tag has something to close; it just does not become part of the extension.
    Place(item, met, rule->opens);
    return true;
}

// ---- file entries ----

namespace {

bool IsLinkOnDisk(const std::u16string& path) {
    std::error_code ec;
    try {
        // symlink_status looks at the entry itself and not at what it points to. Its failures go
        // to `ec`, so a path that is gone simply counts as no link.
        return std::filesystem::is_symlink(std::filesystem::symlink_status(platform::shell::toNativePath(path), ec));
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: no path that names nothing
    } catch (const std::exception&) {
        return true;  // a path that cannot be translated is not walked
    }
}

// Depth first below `folder`; files and empty folders relative to `base` with "/" separators,
// and the folders that cannot be listed with the system's cause (errno). Links to folders are
// not followed: a link loop would never end.
bool WalkFolder(const std::u16string& folder, const std::u16string& base, std::vector<std::u16string>& files,
                std::vector<std::u16string>& emptyFolders, std::vector<std::pair<std::u16string, int>>& unreadable) {
    // A path that is gone adds nothing and is not reported as unreadable.
    if (!CDorvOS::PathExists(folder))
        return true;
    // Listed whole before the walk goes deeper: it holds no listing open per level.
    std::vector<std::pair<std::u16string, bool>> entries;
    if (!kitharbor::os_detail::ListEntries(folder, entries)) {
        // The cause is taken from errno at once, since later calls may overwrite it.
        unreadable.emplace_back(folder, errno);
        return false;
    }
    bool any = false;
    // Cuts the base off and changes the separators: with the base "C:\e\" the path
    // "C:\e\img\a.gif" becomes "img/a.gif". A path outside the base keeps its full length.
    auto relative = [&](const std::u16string& path) {
        std::u16string rest = path.compare(0, base.size(), base) == 0 ? path.substr(base.size()) : path;
        for (char16_t& c : rest)
            if (c == u'\\')
                c = u'/';
        return rest;
    };
    for (const auto& [name, isFolder] : entries) {
        // The skipped name does not count as content, so a folder that holds only ".DS_Store" is
        // listed as empty.
        if (name.empty() || name == u".DS_Store")
            continue;
        CDorvPath path(folder);
        path.Append(name);
        // Links to files pass this test and are read like files. A folder that holds nothing but
        // links to folders counts as empty, since `any` is not yet set.
        if (IsLinkOnDisk(path) && CDorvOS::IsFolder(path))
            continue;  // a link to a folder is not followed
        any = true;
        if (isFolder) {
            // The result is not needed: a subfolder that cannot be listed has put itself into
            // `unreadable`, and the walk goes on with its siblings. The parent does not count as
            // empty then.
            WalkFolder(path, base, files, emptyFolders, unreadable);
        } else if (path.compare(0, base.size(), base) == 0) {
            files.push_back(relative(path));
        }
    }
    // Only folders without any content of their own are listed; the others follow from the paths
    // of their files.
    if (!any)
        emptyFolders.push_back(relative(folder));
    return true;
}

}  // namespace

// Builds one file record from its attributes, fills what is missing from the file list, and adds
// it to that list or expands it when its source is a folder on disk. The extension's file path
// must be known before, because sources are relative to the folder of the installation file.
void CDorvExtensionXMLParser::ReadFile(const std::vector<Attribute>& attributes) {
    CDorvExtension& ext = *m_extension;
    const std::u16string ktiFolder = CDorvPath(ext.m_filePath).GetFolderPart();
    auto entry = std::make_unique<CDorvExtensionFile>();
    std::u16string joined;
    bool sourceSeen = false;
    bool flag = false;
    std::u16string message;
    for (const Attribute& a : attributes) {
        const std::u16string value = Lower(a.value);
        if (a.lower == u"source" || a.lower == u"name") {
            std::u16string source = a.value;
            // "img/" becomes "img". ExpandFolderSource takes the folder's own name from behind the
            // last "/", which would be empty with the slash still there.
            while (!source.empty() && source.back() == u'/')
                source.pop_back();
            entry->SetFileSrc(source);
            // The record keeps the source with its slashes; the backslashes are only for the path
            // on disk.
            std::u16string backslashed = source;
            for (char16_t& c : backslashed)
                if (c == u'/')
                    c = u'\\';
            CDorvPath path(ktiFolder);
            path.Append(backslashed);
            joined = path;
            sourceSeen = true;
        } else if (a.lower == u"destination" || a.lower == u"location") entry->SetFileDest(a.value);
        else if (a.lower == u"folder") entry->SetFolder(a.value);
        else if (a.lower == u"isemptyfolder") { ReadBool(flag, false, a, u"file"); entry->SetIsFolder(flag); }
        else if (a.lower == u"platform") entry->SetPlatformId(StartsWithNoCase(a.value, u"mac") ? 1 : StartsWithNoCase(a.value, u"win") ? 2 : 0);
        else if (a.lower == u"file-type") {
            if (!entry->SetFileType(a.value, message))
                Error(message);
        } else if (a.lower == u"shared") { ReadBool(flag, false, a, u"file"); entry->SetShared(flag); }
        else if (a.lower == u"isresourcefile") { ReadBool(flag, false, a, u"file"); entry->SetIsResFile(flag); }
        else if (a.lower == u"systemfile" || a.lower == u"system") { ReadBool(flag, false, a, u"file"); entry->SetSysFile(flag); }
        else if (a.lower == u"addtotrustfile") {
            // The attribute counts only when the source was read before it, so it must come later
            // in the tag. The lengths ask for at least one character before the ending: "a.htm" is
            // accepted, ".htm" is not.
            const std::u16string& source = entry->GetFileSrc();
            const bool honoured = sourceSeen && ((source.size() > 4 && (EndsWithNoCase(source, u".bmv") ||
                                                                        EndsWithNoCase(source, u".htm"))) ||
                                                 (source.size() >= 6 && EndsWithNoCase(source, u".html")));
            // Ignored as a whole, so a wrong value is not reported here either.
            if (!honoured)
                continue;
            if (value == u"true")
                entry->SetAddToTrustFile(true);
            else if (value != u"false")
                Error(FormatResourceText(4194, {a.name, u"file", a.value, kBoolean}));
        } else if (a.lower == u"actual-path") entry->SetActualPath(a.value);
        else if (a.lower == u"win-extension") entry->SetWinExt(a.value);
        else if (a.lower == u"xml:lang") entry->SetLocale(a.value);
        else if (a.lower == u"products") entry->SetProducts(a.value);
        else if (a.lower == u"minversion") entry->SetMinVersion(CDorvVersionNumber(a.value));
        else if (a.lower == u"maxversion") entry->SetMaxVersion(CDorvVersionNumber(a.value));
        else if (a.lower == u"tmvrid") entry->SetTmvrId(a.value);
        else if (a.lower == u"tmvrversion") entry->SetTmvrVersion(a.value);
        else Warn(a.name);
    }
    // Looks at the disk, not at the text: the same entry stays a single record when no such folder
    // exists beside the installation file.
    const bool isFolderSource = sourceSeen && CDorvOS::IsFolder(joined);
    // The test comes after the attributes, so that their warnings and errors are still given. The
    // unfinished record is freed on return.
    if (ext.TopObject() != &ext.m_files)
        return;  // a file entry outside the file list is dropped
    // The entry's own values win over those of the list. This has to happen before a folder is
    // expanded, because the expansion copies the finished entry.
    if (entry->GetLocale().empty())
        entry->SetLocale(ext.m_files.GetLocale());
    if (entry->GetProducts().empty())
        entry->SetProducts(ext.m_files.GetProducts());
    // 0 means that no type was given. An unknown type has been stored as -1 and is not covered up
    // by the default.
    if (entry->GetFileTypeId() == 0)
        entry->SetFileTypeId(ext.m_files.GetDefaultFileType());
    // An expanded entry is only a pattern for its copies and is freed at the end of this method; a
    // plain one passes into the ownership of the list.
    if (isFolderSource)
        ExpandFolderSource(entry.get(), joined);
    else
        ext.m_files.AddChild(entry.release());
}

// Replaces an entry that names a folder by one entry for each file below it and one for each empty
// folder. Each copy keeps the remaining settings of the entry, such as platform, type and locale,
// and remembers the source as it was written.
void CDorvExtensionXMLParser::ExpandFolderSource(CDorvExtensionFile* entry, const std::u16string& sourceFolder) {
    CDorvExtension& ext = *m_extension;
    const std::u16string base = CDorvPath(ext.m_filePath).GetFolderPart();
    std::vector<std::u16string> files, emptyFolders;
    std::vector<std::pair<std::u16string, int>> unreadable;
    WalkFolder(sourceFolder, base, files, emptyFolders, unreadable);
    // Each folder that could not be listed gives its own error, and the files found elsewhere are
    // still added.
    for (const auto& [folder, error] : unreadable)
        Error(FormatResourceText(4356, {folder, kitharbor::os_detail::FromUtf8(std::strerror(error))}));
    if (files.empty() && emptyFolders.empty())
        return;
    // The part of a path that begins with the source folder's own name.
    std::u16string source = entry->GetFileSrc();
    // The walk returns paths with "/", so the source needs the same separators before the two can
    // be compared.
    for (char16_t& c : source)
        if (c == u'\\')
            c = u'/';
    const size_t slash = source.rfind(u'/');
    const std::u16string ownName = slash == std::u16string::npos ? source : source.substr(slash + 1);
    // Cuts a path so that it begins with the folder's own name. For the source "assets/img" the
    // own name is "img" and the prefix 10 - 3 = 7, so "assets/img/icons/a.gif" gives
    // "img/icons/a.gif". A path that does not begin with the source is cut at the first place
    // where the own name occurs, or kept whole.
    auto fromOwnName = [&](const std::u16string& path) {
        const size_t prefix = source.size() - ownName.size();
        if (path.compare(0, source.size(), source) == 0)
            return path.substr(prefix);
        const size_t at = path.find(ownName);
        return at == std::u16string::npos ? path : path.substr(at);
    };
    const std::u16string written = entry->GetFileSrc();
    const std::u16string destination = entry->GetFileDest();
    for (const std::u16string& path : files) {
        // The clone belongs to this method until AddChild hands it to the list.
        auto* copy = static_cast<CDorvExtensionFile*>(entry->Clone());
        const std::u16string part = fromOwnName(path);
        const size_t last = part.rfind(u'/');
        std::u16string dest = destination;
        // With the destination "site" and the part "img/icons/a.gif" the result is
        // "site/img/icons": the folder's own name is kept below the destination and the file name
        // is left out. A slash already there is not doubled.
        if (dest.empty() || dest.back() != u'/')
            dest += u'/';
        dest += last == std::u16string::npos ? std::u16string() : part.substr(0, last);
        copy->SetFileSrc(path);
        copy->SetFolder(written);
        copy->SetFileDest(dest);
        ext.m_files.AddChild(copy);
    }
    for (const std::u16string& path : emptyFolders) {
        auto* copy = static_cast<CDorvExtensionFile*>(entry->Clone());
        const std::u16string part = fromOwnName(path);
        const size_t last = part.rfind(u'/');
        std::u16string dest = destination;
        // The destination is the parent of the empty folder: "img/old" goes to "site/img". When
        // the source folder itself is empty, the part is just "img" and the destination stays as
        // it was given.
        if (last != std::u16string::npos)
            dest += u'/' + part.substr(0, last);
        copy->SetFileSrc(path);
        copy->SetFolder(written);
        copy->SetFileDest(dest);
        // Marks the record as a folder, since its source names no file.
        copy->SetIsFolder(true);
        ext.m_files.AddChild(copy);
    }
}

// ---- end tags and text ----

void CDorvExtensionXMLParser::OnEndElement(const char16_t* nameText) {
    if (m_extension == nullptr)
        return;
    CDorvExtension& ext = *m_extension;
    const std::u16string lower = Lower(nameText);
    // The same test as at the start tag; a description inside an open object is closed by the name
    // comparison below.
    if (lower == u"description" && ext.TopObject() == nullptr) {
        m_inDescription = false;
        return;
    }
    if (lower == u"ui-access") { m_inUiAccess = false; return; }
    if (lower == u"license-agreement") { m_inLicenseAgreement = false; return; }
    if (lower == u"defaultlanguage") { m_inDefaultLanguage = false; return; }
    if (lower == u"comment") {
        m_inComment = false;
        ext.PopObject();
        return;
    }
    // Many elements are read without being opened, so an end tag pops only when the top object has
    // its name. "</token>" finds "file-tokens" on top and leaves the list open for the next token.
    if (CDorvXmlObject* top = ext.TopObject()) {
        std::u16string topName;
        top->GetName(topName);
        if (Lower(topName) == lower)
            ext.PopObject();
    }
}

// Adds text to where it belongs: the open comment, then one of the flagged fields, then the object
// on top of the stack. Text is appended, not assigned, because one element may deliver it in
// several pieces.
void CDorvExtensionXMLParser::OnCharacterData(const char16_t* text, int length) {
    if (m_extension == nullptr || text == nullptr || length <= 0)
        return;
    CDorvExtension& ext = *m_extension;
    if (WasStopped())
        return;
    std::u16string chunk(text, size_t(length));
    if (m_inComment) {
        if (auto* comment = dynamic_cast<CDorvXmlComment*>(ext.TopObject())) {
            // Comment text is not trimmed, and anything from "</" on is cut off. Without a match
            // the position is npos and the whole chunk is taken.
            const size_t cut = chunk.find(u"</");
            comment->SetText(comment->GetCommentText() + chunk.substr(0, cut));
            TextWithinLimit(u"comment", comment->GetCommentText());
        }
        return;
    }
    // Outside character data the line breaks and the indentation between tags carry no meaning;
    // they shrink to nothing and are dropped by the next test.
    if (!m_inCData)
        chunk = Trimmed(chunk);
    // This also makes the look at the first character below valid.
    if (chunk.empty())
        return;
    if (m_inDescription) {
        // In character data a chunk that begins with a line feed is kept whole, so the line breaks
        // of the description survive; other chunks lose the blanks at both ends.
        if (m_inCData && chunk[0] != u'\n')
            chunk = Trimmed(chunk);
        ext.m_description += chunk;
        TextWithinLimit(u"description", ext.m_description);
    } else if (m_inUiAccess) {
        ext.m_uiAccess += chunk;
        TextWithinLimit(u"ui-access", ext.m_uiAccess);
    } else if (m_inLicenseAgreement) {
        ext.m_licenseAgreement += chunk;
        TextWithinLimit(u"license-agreement", ext.m_licenseAgreement);
    } else if (m_inDefaultLanguage) {
        ext.m_defaultLanguage += chunk;
        TextWithinLimit(u"defaultLanguage", ext.m_defaultLanguage);
    } else if (CDorvXmlObject* top = ext.TopObject()) {
        top->SetText(top->GetText() + chunk);
        // The mark follows the latest piece of text, not the first one.
        top->SetCData(m_inCData);
        std::u16string element;
        top->GetName(element);
        TextWithinLimit(element, top->GetText());
    }
}

// ---- the web-page editor's default locale ----

std::u16string DefaultLocaleFromLanguageId(uint16_t languageId) {
    // A language identifier holds the language in its low ten bits and the region in the six
    // above. 0x0804 splits into 0x04 and 2, which gives "zh_cn".
    const uint16_t primary = languageId & 0x3FF;
    const uint16_t sub = languageId >> 10;
    switch (primary) {
    // Regions 2 and 4 use the simplified script; every other Chinese region, such as 3 in 0x0C04,
    // gets "zh_tw".
    case 0x04: return sub == 2 || sub == 4 ? u"zh_cn" : u"zh_tw";
    case 0x07: return u"de";
    // Only region 1 names a country: 0x0409 gives "en_US", while 0x0809 gives plain "en".
    case 0x09: return sub == 1 ? u"en_US" : u"en";
    case 0x0A: return u"es";
    case 0x0C: return u"fr";
    case 0x10: return u"it";
    case 0x11: return u"ja";
    case 0x12: return u"ko";
    default: return u"en";
    }
}

uint16_t UserDefaultLanguageId() {
    // The locale the environment names for messages ("zh_HK.UTF-8"): language and region.
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string locale;
    // The first variable that is set and not empty decides, in the order of precedence that POSIX
    // gives them.
    for (const char* name : names)
        if (const char* value = std::getenv(name); value != nullptr && *value != 0) {
            locale = value;
            break;
        }
    // Takes what stands before the region, the character set or the modifier: "de@euro" gives
    // "de".
    const std::string language = locale.substr(0, locale.find_first_of("_.@"));
    std::string region;
    // For "zh_HK.UTF-8" the "_" is at 2 and the "." at 5, so 5 - 2 - 1 = 2 characters are taken:
    // "HK". Without a character set the rest of the text is the region.
    if (const size_t at = locale.find('_'); at != std::string::npos)
        region = locale.substr(at + 1, locale.find_first_of(".@", at) - at - 1);
    struct Language {
        const char* code;
        uint16_t primary;
    } languages[] = {{"zh", 0x04}, {"de", 0x07}, {"en", 0x09}, {"es", 0x0A}, {"fr", 0x0C},
                     {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}};
    for (const Language& l : languages) {
        if (language != l.code)
            continue;
        uint16_t sub = 1;
        // Chinese without a known region counts as mainland Chinese, English without a region as
        // American; other English regions share the number 3. "zh_HK" gives 0x04 | 3 << 10 =
        // 0x0C04.
        if (l.primary == 0x04)
            sub = region == "TW" ? 1 : region == "CN" ? 2 : region == "HK" ? 3 : region == "SG" ? 4 : region == "MO" ? 5 : 2;
        else if (l.primary == 0x09)
            sub = region == "US" || region.empty() ? 1 : region == "GB" ? 2 : 3;
        return uint16_t(l.primary | (sub << 10));
    }
    // Reached for "C", for languages outside the table and when no variable is set.
    // DefaultLocaleFromLanguageId turns 0 into "en".
    return 0;
}

// Asks four sources and returns the first answer that is not empty: the application's own locale,
// the product's "defaultlocale" key, the system's interface language and at last the environment.
// The keys may be null. The last step always yields a locale, so the result is never empty.
std::u16string QuillmereDefaultLocale(const CDorvStringMap* productKeys) {
    if (!ApplicationUILocale().empty())
        return ApplicationUILocale();
    std::u16string value;
    if (productKeys != nullptr && productKeys->Lookup(u"defaultlocale", value) && !value.empty())
        return value;
    std::u16string language;
    CDorvOS::AppendAnsiChars(CDorvOS::GetUILanguage().c_str(), language);
    if (!language.empty())
        return language;
    return DefaultLocaleFromLanguageId(UserDefaultLanguageId());
}
