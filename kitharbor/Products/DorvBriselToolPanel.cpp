// The animation tool's tool panel: an extension's "toolpanel-item-insert" items put a tool into
// (or take it out of) a slot of the panel in each affected user's "Tools\toolConfig.xml". The
// file is edited in a fresh work folder and copied back at once; the copies are not install
// steps of the operation, so a later failure leaves the folders already handled changed.
#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/Products/DorvBrisel.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvGenericXmlFile.h"
#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <climits>
#include <memory>

namespace {

std::vector<std::u16string> Split(const std::u16string& text, char16_t separator) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::u16string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The decimal value at the start of `text` (blanks, a sign, digits); 0 when there is none.
// Values beyond the int range stop at its ends.
int64_t DecimalValue(const std::u16string& text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+'))
        negative = text[at++] == u'-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        value = std::min<int64_t>(value * 10 + (text[at] - u'0'), int64_t(INT_MAX) + 1);
    return negative ? -value : std::min<int64_t>(value, INT_MAX);
}

std::u16string NameOf(const CDorvXmlObject* node) {
    std::u16string name;
    node->GetName(name);
    return name;
}

// Elements of the panel and of a slot: comments and other markup are neither slots nor tools.
bool IsElement(const CDorvXmlObject* node) {
    return node != nullptr && dynamic_cast<const CDorvXmlComment*>(node) == nullptr &&
           dynamic_cast<const CDorvXmlMisc*>(node) == nullptr;
}

std::u16string Attribute(const CDorvXmlObject* node, const char16_t* key) {
    std::u16string value;
    node->GetAttribute(key, value);
    return value;
}

CDorvXmlObject* ToolElement(const std::u16string& name) {
    auto* tool = new CDorvXmlObject(u"tool");
    if (!name.empty())
        tool->SetAttribute(u"name", name);
    return tool;
}

// The slot "tool" named by the first of `names`, with the others as its child tools.
CDorvXmlObject* SlotOf(const std::vector<std::u16string>& names) {
    CDorvXmlObject* slot = ToolElement(names.empty() ? std::u16string() : names.front());
    for (size_t i = 1; i < names.size(); ++i)
        slot->AddChild(ToolElement(names[i]));
    return slot;
}

bool CopyAtOnce(const std::u16string& source, const std::u16string& destination) {
    return CInstallCopyFile(source, destination, false, false, false, 9, 9).Do() == 0;
}

int32_t ModeText(int32_t mode) {
    switch (mode) {
    case 1: return 4147;
    case 2: return 4146;
    case 3: return 4145;
    default: return 4043;
    }
}

}  // namespace

int32_t CDorvBrisel::ProcessConfigurationChanges(CDorvInstallStepList*, CDorvKitharborUI* ui,
                                                 CDorvExtension* extension, const std::u16string& installedLanguages,
                                                 int32_t mode) {
    if (extension == nullptr)
        return 0;
    int32_t result = 0;
    std::u16string message;
    const int32_t policy = extension->GetInstallPolicy(this);
    CDorvPath profile;
    if (!CDorvOS::GetUserProfileFolder(profile))
        profile.clear();
    std::u16string programFolder;
    GetExecutableFolder(programFolder);
    const std::u16string defaultFile = programFolder + u"Common\\First Run\\Tools\\toolConfig.xml";
    const std::vector<std::u16string> languages = Split(installedLanguages, u',');

    auto fail = [&](const std::u16string& log, int32_t text) {
        PRODUCT_ERROR(log);
        result = -1;
        message = LoadResourceText(text);
    };

    for (CDorvConfigChanges* container : extension->m_configChanges) {
        if (container == nullptr)
            continue;
        for (CDorvXmlObject* item : container->Children()) {
            if (item == nullptr || NameOf(item) != u"toolpanel-item-insert")
                continue;
            const bool removing = mode == 1 || mode == 3;
            std::u16string itemLanguage;
            for (const auto& [key, value] : item->Attributes())
                if (DorvLowerCase(key) == u"xml:lang") {
                    itemLanguage = value;
                    break;
                }

            // The configuration folders: the current user's, or its copy in every profile of
            // the machine when the extension is installed for all users.
            const std::u16string first = m_userConfigFolder;
            std::vector<std::u16string> folders{first};
            if (!profile.empty() && first.compare(0, profile.size(), profile) == 0 &&
                (policy == 0 || policy == 4 || (policy == 2 && (mode == 0 || mode == 1)))) {
                CDorvStringVector profiles;
                CDorvOS::GetUserProfileFolders(profiles);
                folders.clear();
                for (const std::u16string& other : profiles) {
                    std::u16string folder = first;
                    for (size_t at = folder.find(profile); at != std::u16string::npos;
                         at = folder.find(profile, at + other.size()))
                        folder.replace(at, profile.size(), other);
                    folders.push_back(folder);
                }
            }
            for (const std::u16string& entry : folders)
                for (const std::u16string& piece : Split(entry, u'\t'))
                    if (!FileOps::CanWriteToDirectory(piece.c_str()) &&
                        !CDorvOperationState::GetInstance()->CanProceed()) {
                        fail(u"You do not have enough privilege to make the configuration changes", 4139);
                        goto done;
                    }

            for (const std::u16string& entry : folders) {
                for (const std::u16string& piece : Split(entry, u'\t')) {
                    CDorvPath folder(piece);
                    folder.AddTrailingBackslash();
                    const std::u16string userFile = folder + u"Tools\\toolConfig.xml";
                    if (!FileOps::FileExists(userFile.c_str()) && !CopyAtOnce(defaultFile, userFile)) {
                        fail(u"Can't copy the config file from " + defaultFile + u", to " + userFile, 4077);
                        goto done;
                    }
                    std::u16string folderLanguage;
                    for (const std::u16string& code : languages)
                        if (!code.empty() && folder.find(u"\\" + code + u"\\") != std::u16string::npos) {
                            folderLanguage = code;
                            break;
                        }
                    const bool applies =
                        !extension->IsMultilingual() || itemLanguage.empty() ||
                        (folderLanguage.empty() && installedLanguages.find(itemLanguage) != std::u16string::npos) ||
                        (!folderLanguage.empty() && DorvLowerCase(folderLanguage) == DorvLowerCase(itemLanguage));
                    if (!applies)
                        continue;
                    // A fresh folder of its own, made at once, so no other process can take its
                    // name between choosing and using it.
                    const CDorvPath work = CDorvOS::MakeTempFolderPath(u"cfg");
                    if (work.empty()) {
                        fail(u"Can't delete directory " + work, 4077);
                        goto done;
                    }
                    CDorvPath workCopy(work);
                    workCopy.Append(u"Tools\\toolConfig.xml");
                    if (!ApplyToolPanelItem(item, removing, work, userFile)) {
                        fail(u"Can't insert toolpanel to file " + workCopy, 4078);
                        FileOps::DeleteDirectoryWithoutRollback(work.c_str(), true);
                        goto done;
                    }
                    if (!CopyAtOnce(workCopy, userFile)) {
                        fail(u"Can't copy file from " + workCopy + u", to " + userFile, 4078);
                        FileOps::DeleteDirectoryWithoutRollback(work.c_str(), true);
                        goto done;
                    }
                    FileOps::DeleteDirectoryWithoutRollback(work.c_str(), true);
                }
            }
        }
    }
done:
    if (!message.empty() && ui != nullptr)
        ui->ShowMessage(message + u" " + LoadResourceText(ModeText(mode)), 0, true);
    return result;
}

bool CDorvBrisel::ApplyToolPanelItem(const CDorvXmlObject* item, bool removing, const std::u16string& workFolder,
                                     const std::u16string& userFile) {
    if (item == nullptr)
        return false;
    return EditToolConfiguration(Attribute(item, u"name"), Attribute(item, u"position"), Attribute(item, u"depth"),
                                 removing, workFolder, userFile);
}

bool CDorvBrisel::EditToolConfiguration(const std::u16string& name, const std::u16string& positionText,
                                        const std::u16string& depthText, bool removing,
                                        const std::u16string& workFolder, const std::u16string& sourceFile) {
    int64_t position = DecimalValue(positionText);
    if (position < 0 || position > 17 || (position == 0 && positionText != u"0"))
        position = 17;
    if (name.empty())
        return false;
    CDorvPath workCopy(workFolder);
    workCopy.Append(u"Tools\\toolConfig.xml");
    if (!FileOps::FileExists(workCopy.c_str())) {
        std::u16string programFolder;
        GetExecutableFolder(programFolder);
        const std::u16string source = FileOps::FileExists(sourceFile.c_str())
                                          ? sourceFile
                                          : programFolder + u"Common\\First Run\\Tools\\toolConfig.xml";
        CopyAtOnce(source, workCopy);
    }
    if (!FileOps::FileExists(workCopy.c_str()))
        return false;
    CDorvGenericXmlFile document;
    if (document.Load(workCopy.c_str()) != 0)
        return false;
    CDorvXmlObject* panel = document.FindElement(u"group");
    if (panel == nullptr)
        return false;

    CDorvXmlObject* reference = nullptr;
    int64_t counter = 0;
    for (CDorvXmlObject* child : panel->Children()) {
        if (!IsElement(child) || DorvLowerCase(NameOf(child)) == u"separator")
            continue;
        if (counter == position) {
            reference = child;
            break;
        }
        ++counter;
    }
    CDorvXmlObject* slot =
        removing ? BuildToolSlotWithoutTool(reference, name) : BuildToolSlotWithTool(reference, name, depthText);
    panel->InsertChild(slot, reference);
    if (reference != nullptr) {
        panel->RemoveChild(reference);
        delete reference;
    }
    return document.Save(workCopy.c_str()) == 0;
}

CDorvXmlObject* CDorvBrisel::BuildToolSlotWithTool(const CDorvXmlObject* slot, const std::u16string& name,
                                                   const std::u16string& depthText) {
    std::vector<std::u16string> children;
    std::u16string own;
    if (slot != nullptr) {
        own = Attribute(slot, u"name");
        for (const CDorvXmlObject* child : slot->Children())
            if (IsElement(child))
                children.push_back(Attribute(child, u"name"));
    }
    const bool named = !own.empty();
    const int64_t count = int64_t(children.size()) + (named ? 1 : 0) + 1;
    int64_t depth = depthText.empty() ? -1 : DecimalValue(depthText);
    if (depth < 0 || depth >= count)
        depth = count - 1;
    if (depth == 0 && depthText != u"0")
        depth = count - 1;
    const int64_t ownIndex = !named ? -1 : depth > 0 ? 0 : 1;

    std::vector<std::u16string> names(static_cast<size_t>(count));
    size_t next = 0;
    for (int64_t index = 0; index < count; ++index) {
        if (index == depth)
            names[size_t(index)] = name;
        else if (index == ownIndex)
            names[size_t(index)] = own;
        else if (next < children.size())
            names[size_t(index)] = children[next++];
    }
    return SlotOf(names);
}

CDorvXmlObject* CDorvBrisel::BuildToolSlotWithoutTool(const CDorvXmlObject* slot, const std::u16string& name) {
    if (slot == nullptr || Attribute(slot, u"name").empty())
        return new CDorvXmlObject(u"tool");
    std::vector<std::u16string> names{Attribute(slot, u"name")};
    for (const CDorvXmlObject* child : slot->Children())
        if (IsElement(child))
            names.push_back(Attribute(child, u"name"));
    for (auto at = names.begin(); at != names.end(); ++at)
        if (*at == name) {
            names.erase(at);
            break;
        }
    return SlotOf(names);
}
