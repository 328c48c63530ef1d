#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvExtensionShortcut.h"
#include "kitharbor/extension/DorvMenusXmlFile.h"

#include <memory>

namespace {

std::u16string NameOf(const CDorvXmlObject& element) {
    std::u16string name;
    element.GetName(name);
    return name;
}

const CDorvExtensionShortcutList* AsList(const CDorvXmlObject* node) {
    auto* list = dynamic_cast<const CDorvExtensionShortcutList*>(node);
    return list != nullptr && NameOf(*list) == u"shortcutlist" ? list : nullptr;
}

const CDorvExtensionShortcut* AsShortcut(const CDorvXmlObject* node) {
    auto* shortcut = dynamic_cast<const CDorvExtensionShortcut*>(node);
    return shortcut != nullptr && dynamic_cast<const CDorvExtensionAction*>(node) == nullptr &&
                   NameOf(*shortcut) == u"shortcut"
               ? shortcut
               : nullptr;
}

const CDorvXmlComment* AsComment(const CDorvXmlObject* node) { return dynamic_cast<const CDorvXmlComment*>(node); }

// Detaches and destroys `child` of `parent`.
void Destroy(CDorvXmlObject& parent, CDorvXmlObject* child) {
    if (parent.RemoveChild(child))
        delete child;
}

// A list left with comments only goes too.
void DropWhenEmpty(CDorvMenusXmlFile& document, CDorvExtensionShortcutList* list) {
    if (list != nullptr && !list->HasElementChildren())
        Destroy(document, list);
}

}  // namespace

int32_t CDorvShortcutChangeInsert::Apply(CDorvConfigChanges*, CDorvXmlFile* file, int32_t) {
    auto* document = dynamic_cast<CDorvMenusXmlFile*>(file);
    if (document == nullptr)
        return config_change::kNotMenusDocument;
    const std::u16string listId = Property(u"list_Id");
    if (listId.empty()) {
        for (auto it = Children().rbegin(); it != Children().rend(); ++it) {
            if (const CDorvExtensionShortcutList* child = AsList(*it)) {
                if (CDorvExtensionShortcutList* existing = document->FindShortcutList(child->GetId()))
                    existing->CopyAttributes(*child);
                else
                    document->AddChild(child->Clone());
            } else if (const CDorvXmlComment* comment = AsComment(*it)) {
                document->AddChild(new CDorvXmlComment(comment->GetCommentText().c_str()));
            }
        }
        return config_change::kDone;
    }
    CDorvExtensionShortcutList* list = document->FindShortcutList(listId);
    if (list == nullptr)
        return config_change::kNoShortcutList;
    for (const CDorvXmlObject* node : Children()) {
        if (const CDorvExtensionShortcut* child = AsShortcut(node)) {
            if (CDorvExtensionShortcut* existing = list->FindShortcut(child->GetId()))
                existing->CopyAttributes(*child);
            else
                list->AddChild(new CDorvExtensionShortcut(*child));
        } else if (const CDorvXmlComment* comment = AsComment(node)) {
            list->AddChild(new CDorvXmlComment(comment->GetCommentText().c_str()));
        }
    }
    return config_change::kDone;
}

int32_t CDorvShortcutChangeInsert::Revert(CDorvConfigChanges*, CDorvXmlFile* file, int32_t) {
    auto* document = dynamic_cast<CDorvMenusXmlFile*>(file);
    if (document == nullptr)
        return config_change::kDone;
    for (const CDorvXmlObject* node : Children()) {
        if (const CDorvExtensionShortcutList* child = AsList(node)) {
            if (CDorvExtensionShortcutList* existing = document->FindShortcutList(child->GetId()))
                Destroy(*document, existing);
        } else if (const CDorvExtensionShortcut* shortcut = AsShortcut(node)) {
            CDorvExtensionShortcutList* list = nullptr;
            if (CDorvExtensionShortcut* existing = document->FindShortcut(shortcut->GetId(), list)) {
                Destroy(*list, existing);
                DropWhenEmpty(*document, list);
            }
        } else if (const CDorvXmlComment* comment = AsComment(node)) {
            CDorvExtensionShortcutList* list = nullptr;
            if (CDorvXmlComment* existing = document->FindCommentInShortcutLists(comment->GetCommentText(), &list)) {
                if (list != nullptr) {
                    Destroy(*list, existing);
                    DropWhenEmpty(*document, list);
                } else {
                    Destroy(*document, existing);
                }
            }
        }
    }
    return config_change::kDone;
}

int32_t CDorvShortcutChangeRemove::Apply(CDorvConfigChanges*, CDorvXmlFile* file, int32_t) {
    auto* document = dynamic_cast<CDorvMenusXmlFile*>(file);
    if (document == nullptr)
        return config_change::kDone;
    const std::u16string id = Property(u"id");
    if (CDorvExtensionShortcutList* list = document->FindShortcutList(id)) {
        Destroy(*document, list);
        return config_change::kDone;
    }
    CDorvExtensionShortcutList* list = nullptr;
    if (CDorvExtensionShortcut* shortcut = document->FindShortcut(id, list))
        Destroy(*list, shortcut);
    return config_change::kDone;
}
