// The web-page editor's update of extensions written for its older folder layout: before an
// extension is installed or removed, its file entries and change containers are rewritten in
// memory so that the later steps reach the places the host uses now. Nothing is written to
// disk and nothing is logged; an entry that matches no rule stays as it is.
#include "kitharbor/Products/DorvQuillmere.h"

#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/DorvExtensionXMLParser.h"
#include "kitharbor/zrfc/DorvPath.h"

#include <algorithm>
#include <map>
#include <memory>

namespace {

// Server-model folders that may follow the configuration folder, in the order they are tried.
constexpr const char16_t* kServerModelParents[] = {u"serverbehaviors", u"datasources", u"serverformats",
                                                   u"connections/scripts", u"connections"};

struct FolderId {
    const char16_t* folder;
    const char16_t* id;
};
constexpr FolderId kInsertbarIds[] = {
    {u"Common", u"QM_Insertbar_Common"},     {u"Tools", u"QM_Insertbar_Layout"},
    {u"Text", u"QM_Insertbar_Text"},         {u"Tables", u"QM_Insertbar_Tables"},
    {u"Frames", u"QM_Insertbar_Frames"},     {u"Forms", u"QM_Insertbar_Forms"},
    {u"Templates", u"QM_Insertbar_Templates"}, {u"Characters", u"QM_Insertbar_Characters"},
    {u"Media", u"QM_Insertbar_Media"},       {u"Head", u"QM_Insertbar_Head"},
    {u"Script", u"QM_Insertbar_Script"},     {u"ASP", u"QM_Insertbar_ASP"},
    {u"JSP", u"QM_Insertbar_JSP"},           {u"Server", u"QM_Insertbar_Server"},
    {u"ASP.NET", u"QM_Insertbar_ASPNET"},
};

constexpr FolderId kServerModelFolders[] = {
    {u"ASP.NET C#", u"ASP.NET_CSharp"}, {u"ASP.NET VB", u"ASP.NET_VB"}, {u"ASP VBScript", u"ASP_Vbs"},
    {u"ASP JavaScript", u"ASP_Js"},     {u"PHP MySQL", u"PHP_MySQL"},   {u"Ombrique", u"Ombrique"},
};

const std::u16string kObjectsMarker = u"\\configuration\\objects\\";

bool EqualNoCase(const std::u16string& a, const std::u16string& b) { return DorvLowerCase(a) == DorvLowerCase(b); }

// `word` stands at `at` of `work` and is followed by "/" (the work copy always ends in one).
bool SegmentAt(const std::u16string& work, size_t at, const std::u16string& word) {
    return work.compare(at, word.size(), word) == 0 && at + word.size() < work.size() && work[at + word.size()] == u'/';
}

std::u16string WithBackslashes(const std::u16string& path) {
    CDorvPath normalized(path);
    normalized.NormalizeSeparators();
    return normalized;
}

// The last component of a path written with either separator.
std::u16string FileNameOf(const std::u16string& path) {
    const std::u16string text = WithBackslashes(path);
    const size_t slash = text.rfind(u'\\');
    return slash == std::u16string::npos ? text : text.substr(slash + 1);
}

// The part of `path` after the first "\configuration\objects\" (without case); the whole path
// when it holds none.
std::u16string AfterObjectsFolder(const std::u16string& path) {
    const size_t at = DorvLowerCase(path).find(kObjectsMarker);
    return at == std::u16string::npos ? path : path.substr(at + kObjectsMarker.size());
}

// The folder a destination names, with a trailing backslash: a destination whose last component
// is the file itself gives its folder part; any other names a folder.
std::u16string DestinationFolder(const std::u16string& destination, const std::u16string& fileName) {
    std::u16string path = WithBackslashes(destination);
    const size_t slash = path.rfind(u'\\');
    const std::u16string last = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (!path.empty() && path.back() != u'\\' && !EqualNoCase(last, fileName))
        path += u'\\';
    const size_t folderEnd = path.rfind(u'\\');
    return folderEnd == std::u16string::npos ? std::u16string() : path.substr(0, folderEnd + 1);
}

// The source without its extension (the dot stays).
std::u16string WithoutExtension(const std::u16string& source) {
    const size_t dot = source.rfind(u'.');
    return dot == std::u16string::npos ? source : source.substr(0, dot + 1);
}

std::u16string ExtensionOf(const std::u16string& source) {
    const size_t dot = source.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : source.substr(dot + 1);
}

void ReplaceAll(std::u16string& text, char16_t from, char16_t to) { std::replace(text.begin(), text.end(), from, to); }

// A copy of `container` made through its installation-file text; null when the text does not
// read back as one server container.
CDorvServerConfigChanges* CloneThroughText(const CDorvServerConfigChanges& container) {
    std::u16string text;
    container.Write(0, text);
    std::u16string wrapped = u"<dorvantis-package>\n" + text + u"\n</dorvantis-package>";
    CDorvExtension scratch;
    CDorvExtensionXMLParser parser(&scratch);
    if (parser.PreprocessLine(wrapped) != 0)
        return nullptr;
    parser.ParseText(wrapped.c_str(), wrapped.size(), true);
    if (scratch.m_configChanges.empty())
        return nullptr;
    auto* clone = dynamic_cast<CDorvServerConfigChanges*>(scratch.m_configChanges.front());
    if (clone == nullptr)
        return nullptr;
    // The scratch model deletes what it still holds; the clone leaves it.
    scratch.m_configChanges.erase(scratch.m_configChanges.begin());
    return clone;
}

}  // namespace

void CDorvQuillmere6::UpdateLegacyConfiguration(CDorvExtension* extension) { UpdateLegacyExtension(extension, true); }

void CDorvQuillmere7::UpdateLegacyConfiguration(CDorvExtension* extension) { UpdateLegacyExtension(extension, false); }

void CDorvQuillmere6::UpdateLegacyExtension(CDorvExtension* extension, bool variant) {
    if (extension == nullptr)
        return;

    bool pelmark = false;
    for (CDorvXmlObject* node : extension->GetProductList().Children()) {
        const auto* product = dynamic_cast<const CDorvExtensionProduct*>(node);
        if (product != nullptr && product->IsRequired() && DorvLowerCase(product->GetProductName()) == u"pelmark") {
            pelmark = true;
            break;
        }
    }

    // File entries: the entries of the list as it stands; copies added here are not walked.
    std::vector<CDorvExtensionFile*> pages, icons;
    const std::vector<CDorvXmlObject*> entries = extension->m_files.Children();
    for (CDorvXmlObject* node : entries) {
        auto* entry = dynamic_cast<CDorvExtensionFile*>(node);
        if (entry == nullptr || (entry->GetPlatformId() != 0 && entry->GetPlatformId() != 2))
            continue;
        const std::u16string source = entry->GetFileSrc();
        const std::u16string destination = entry->GetFileDest();
        std::u16string work = DorvLowerCase(destination);
        ReplaceAll(work, u':', u'/');
        ReplaceAll(work, u'\\', u'/');
        if (work.empty() || work.back() != u'/')
            work += u'/';
        const std::u16string configuration = u"/configuration/";
        const size_t found = work.find(configuration);
        if (found == std::u16string::npos)
            continue;
        size_t p = found + configuration.size();

        if (SegmentAt(work, p, u"reference")) {
            entry->SetFileDest(destination.substr(0, p) + u"Content\\" + destination.substr(p));
        } else if (pelmark) {
            const char16_t* parent = nullptr;
            for (const char16_t* name : kServerModelParents)
                if (SegmentAt(work, p, name)) {
                    parent = name;
                    break;
                }
            if (parent == nullptr)
                continue;
            p += std::u16string(parent).size() + 1;
            // A model that was rewritten before (the stored model of an installed extension,
            // rewritten again when it is removed) already holds the copy: it is not added twice.
            auto addCopy = [&](const std::u16string& folder, size_t replaced) {
                const std::u16string copyDestination =
                    destination.substr(0, p) + folder + destination.substr(std::min(destination.size(), p + replaced));
                for (const CDorvXmlObject* node : extension->m_files.Children()) {
                    const auto* present = dynamic_cast<const CDorvExtensionFile*>(node);
                    if (present != nullptr && present->GetFileSrc() == source &&
                        present->GetPlatformId() == entry->GetPlatformId() &&
                        EqualNoCase(present->GetFileDest(), copyDestination))
                        return;
                }
                auto* copy = new CDorvExtensionFile(*entry);
                copy->SetFileDest(copyDestination);
                extension->m_files.AddChild(copy);
            };
            if (SegmentAt(work, p, u"asp")) {
                addCopy(u"ASP_Vbs", 3);
                addCopy(u"ASP_Js", 3);
            } else if (variant && SegmentAt(work, p, u"ombrique")) {
                addCopy(u"PK4-Ombrique", 8);
            }
        }

        if (work.find(u"/configuration/objects/") != std::u16string::npos) {
            const std::u16string extensionText = DorvLowerCase(ExtensionOf(source));
            if (extensionText.compare(0, 3, u"htm") == 0)
                pages.push_back(entry);
            else if (extensionText == u"gif" || extensionText == u"png")
                icons.push_back(entry);
        }
    }

    // Object pages with icons become insert-bar buttons, unless the extension brings its own
    // insert-bar changes.
    if (!pages.empty() && !icons.empty() && !extension->FindInsertBarChanges()) {
        std::u16string prefix;
        extension->GetDisplayName(prefix);
        std::unique_ptr<CDorvInsertbarChangeInsert> change;
        std::map<std::u16string, CDorvXmlObject*> categories;
        for (const CDorvExtensionFile* page : pages) {
            const std::u16string base = WithoutExtension(page->GetFileSrc());
            const CDorvExtensionFile* icon = nullptr;
            for (const CDorvExtensionFile* candidate : icons)
                if (EqualNoCase(WithoutExtension(candidate->GetFileSrc()), base)) {
                    icon = candidate;
                    break;
                }
            const std::u16string pageFile = FileNameOf(page->GetFileSrc());
            std::u16string pagePath = AfterObjectsFolder(DestinationFolder(page->GetFileDest(), pageFile));
            std::u16string folder = pagePath;
            if (!folder.empty() && folder.back() == u'\\')
                folder.pop_back();
            std::u16string id;
            for (const FolderId& row : kInsertbarIds)
                if (EqualNoCase(folder, row.folder))
                    id = row.id;
            if (id.empty()) {
                id = u"QM_Inserbar_" + folder;
                ReplaceAll(id, u'\\', u'_');
                ReplaceAll(id, u' ', u'_');
            }
            pagePath += pageFile;
            std::u16string image = u"generic.gif";
            if (icon != nullptr) {
                const std::u16string iconFile = FileNameOf(icon->GetFileSrc());
                image = AfterObjectsFolder(DestinationFolder(icon->GetFileDest(), iconFile)) + iconFile;
            }
            std::u16string name = FileNameOf(pagePath);
            const size_t dot = name.rfind(u'.');
            if (dot != std::u16string::npos)
                name.erase(dot);
            std::u16string buttonId = prefix + u"_" + name;
            ReplaceAll(buttonId, u' ', u'_');

            if (!change)
                change = std::make_unique<CDorvInsertbarChangeInsert>();
            CDorvXmlObject*& category = categories[id];
            if (category == nullptr) {
                category = new CDorvXmlObject(u"category");
                category->SetAttribute(u"name", name);
                category->SetAttribute(u"id", id);
                category->SetAttribute(u"folder", folder);
                change->AddChild(category);
            }
            auto* button = new CDorvXmlObject(u"button");
            button->SetAttribute(u"id", buttonId);
            button->SetAttribute(u"name", name);
            button->SetAttribute(u"image", image);
            button->SetAttribute(u"file", pagePath);
            category->AddChild(button);
        }
        if (change) {
            auto* container = new CDorvInsertbarConfigChanges;
            container->AddChild(change.release());
            if (extension->FindMasterConfigChanges() == nullptr)
                extension->m_configChanges.push_back(new CDorvMasterConfigChanges);
            extension->m_configChanges.push_back(container);
        }
    }

    // Server containers of a Pelmark extension: the folders of the current host, and "asp"
    // split into its two script languages.
    if (!pelmark)
        return;
    std::vector<CDorvConfigChanges*> clones;
    for (CDorvConfigChanges* node : extension->m_configChanges) {
        auto* server = dynamic_cast<CDorvServerConfigChanges*>(node);
        if (server == nullptr)
            continue;
        const std::u16string model = server->GetServerModelFolder();
        if (!EqualNoCase(model, u"asp")) {
            for (const FolderId& row : kServerModelFolders)
                if (EqualNoCase(model, row.folder))
                    server->SetServerModelFolder(row.id);
            continue;
        }
        if (CDorvServerConfigChanges* clone = CloneThroughText(*server)) {
            server->SetServerModelFolder(u"ASP_Vbs");
            clone->SetServerModelFolder(u"ASP_Js");
            clones.push_back(clone);
        }
    }
    for (CDorvConfigChanges* clone : clones)
        extension->m_configChanges.push_back(clone);
}
