// The menu items: menu-insert and menu-remove on the host's menus document.
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtensionMenu.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/DorvMenusXmlFile.h"

#include <algorithm>
#include <utility>

namespace cc = config_change;

namespace {

constexpr std::pair<const char16_t*, const char16_t*> kSuccessors[] = {
    {u"QMMenu_Window_Templates", u"QMMenu_Window_Timelines"},
    {u"QMMenu_File_SaveAllFrames", u"QMMenu_File_SaveAll"},
    {u"QMMenu_MainSite_File_CheckLinks_Site", u"QMMenu_MainSite_File_CheckLinksSelection"},
    {u"QMMenu_Insert_Frames_Split", u"QMMenu_Modify_Frameset_SplitDown"},
    {u"QMMenu_Insert_LiveObjects_MasterDetail", u"QMMenu_Insert_ServerObjects_MasterDetail"},
    {u"QMMenu_Modify_Templates_UnmarkEditable", u"QMMenu_Modify_Templates_RemoveTemplateContent"},
    {u"QMMenu_File_NewFromTemplate", u"QMMenu_MainSite_File_NewFile"},
    {u"QMMenu_Help_ResourceCenter", u"QMMenu_QM_Help_ResourceCenter"},
    {u"QMPopup_SplitDesignOptions_HideAllVisualAids", u"QMPopup_SplitDesignOptions_DesignPrimary"},
    {u"QMPopup_SplitDesignOptions_VisualAids", u"QMPopup_SplitDesignOptions_DesignPrimary"},
    {u"QMPopup_SplitDesignOptionsTableWidths", u"QMPopup_SplitDesignOptions_DesignPrimary"},
    {u"QMPopup_SplitDesignOptions_TableBorders", u"QMPopup_SplitDesignOptions_DesignPrimary"},
    {u"QMPopup_SplitDesignOptions_LayerBorders", u"QMPopup_SplitDesignOptions_DesignPrimary"},
    {u"QMPopup_SplitDesignOptions_FrameBorders", u"QMPopup_SplitDesignOptions_DesignPrimary"},
    {u"QMPopup_SplitDesignOptions_ImageMaps", u"QMPopup_SplitDesignOptions_DesignPrimary"},
    {u"QMPopup_SplitDesignOptions_Invisibles", u"QMPopup_SplitDesignOptions_DesignPrimary"},
    {u"QMPopup_SplitCodeOptions_HideAllVisualAids", u"QMPopup_SplitCodeOptions_DesignPrimary"},
    {u"QMPopup_SplitCodeOptions_VisualAids", u"QMPopup_SplitCodeOptions_DesignPrimary"},
    {u"QMPopup_SplitCodeOptions_TableWidths", u"QMPopup_SplitCodeOptions_DesignPrimary"},
    {u"QMPopup_SplitCodeOptions_TableBorders", u"QMPopup_SplitCodeOptions_DesignPrimary"},
    {u"QMPopup_SplitCodeOptions_LayerBorders", u"QMPopup_SplitCodeOptions_DesignPrimary"},
    {u"QMPopup_SplitCodeOptions_FrameBorders", u"QMPopup_SplitCodeOptions_DesignPrimary"},
    {u"QMPopup_SplitCodeOptions_ImageMaps", u"QMPopup_SplitCodeOptions_DesignPrimary"},
    {u"QMPopup_SplitCodeOptions_Invisibles", u"QMPopup_SplitCodeOptions_DesignPrimary"},
    {u"QMPopup_DesignOnlyOptions_HideAllVisualAids", u"QMPopup_DesignOnlyOptions_DesignPrimary"},
    {u"QMPopup_DesignOnlyOptions_VisualAids", u"QMPopup_DesignOnlyOptions_DesignPrimary"},
    {u"QMPopup_DesignOnlyOptions_TableWidths", u"QMPopup_DesignOnlyOptions_DesignPrimary"},
    {u"QMPopup_DesignOnlyOptions_TableBorders", u"QMPopup_DesignOnlyOptions_DesignPrimary"},
    {u"QMPopup_DesignOnlyOptions_LayerBorders", u"QMPopup_DesignOnlyOptions_DesignPrimary"},
    {u"QMPopup_DesignOnlyOptions_FrameBorders", u"QMPopup_DesignOnlyOptions_DesignPrimary"},
    {u"QMPopup_DesignOnlyOptions_ImageMaps", u"QMPopup_DesignOnlyOptions_DesignPrimary"},
    {u"QMPopup_DesignOnlyOptions_Invisibles", u"QMPopup_DesignOnlyOptions_DesignPrimary"},
    {u"QMMenu_Edit_CopyHTML", u"QMMenu_Edit_Copy"},
    {u"QMMenu_Edit_PasteHTML", u"QMMenu_Edit_Paste"},
    {u"QMMenu_Edit_PasteText", u"QMMenu_Edit_PasteSpecial"},
    {u"QMMenu_Modify_Align", u"QMMenu_Modify_Arrange"},
    {u"QMMenu_Commands_SetColorScheme", u"QMMenu_Commands_CreateWebPhotoAlbum"},
};

bool IsBar(const CDorvXmlObject* node) {
    return dynamic_cast<const CDorvExtensionMenuBar*>(node) != nullptr &&
           dynamic_cast<const CDorvExtensionTool*>(node) == nullptr;
}
bool IsMenu(const CDorvXmlObject* node) {
    return dynamic_cast<const CDorvExtensionMenu*>(node) != nullptr &&
           dynamic_cast<const CDorvExtensionMenuBar*>(node) == nullptr;
}
const CDorvExtensionMenuItem* AsItem(const CDorvXmlObject* node) {
    return dynamic_cast<const CDorvExtensionMenuItem*>(node);
}
const CDorvExtensionServerFormat* AsFormat(const CDorvXmlObject* node) {
    return dynamic_cast<const CDorvExtensionServerFormat*>(node);
}
const CDorvExtensionMenuSeparator* AsSeparator(const CDorvXmlObject* node) {
    return dynamic_cast<const CDorvExtensionMenuSeparator*>(node);
}
const CDorvXmlComment* AsComment(const CDorvXmlObject* node) { return dynamic_cast<const CDorvXmlComment*>(node); }

std::u16string IdOfNode(const CDorvXmlObject* node) {
    if (auto* base = dynamic_cast<const CDorvExtensionMenuBase*>(node))
        return base->GetId();
    if (auto* format = AsFormat(node))
        return format->GetId();
    return {};
}

// The first direct child of `holder` of the same kind as `like` with its id.
CDorvXmlObject* DirectChildLike(const CDorvXmlObject& holder, const CDorvXmlObject* like) {
    const std::u16string id = IdOfNode(like);
    for (CDorvXmlObject* child : holder.Children()) {
        const bool sameKind = (IsMenu(like) && IsMenu(child)) || (AsItem(like) && AsItem(child)) ||
                              (AsFormat(like) && AsFormat(child));
        if (!sameKind)
            continue;
        if (AsItem(child) && IdOfNode(child).empty())
            continue;
        if (kti::EqualNoCase(IdOfNode(child), id))
            return child;
    }
    return nullptr;
}

void Localize(CDorvExtensionMenuBase& element, const std::u16string& localizedName) {
    if (!localizedName.empty())
        element.SetMenuName(localizedName);
    element.SetResId(u"");
}

// Updates `existing` with the change element `change`.
void Update(CDorvXmlObject* existing, const CDorvXmlObject* change) {
    if (auto* format = dynamic_cast<CDorvExtensionServerFormat*>(existing)) {
        if (auto* from = AsFormat(change))
            format->CopyFields(*from);
        return;
    }
    auto* target = dynamic_cast<CDorvExtensionMenuBase*>(existing);
    auto* from = dynamic_cast<const CDorvExtensionMenuBase*>(change);
    if (target == nullptr || from == nullptr)
        return;
    target->CopyAttributes(from);
    if (!IsBar(target))
        Localize(*target, from->GetLocalizedName());
}

// A copy of a change element for the document (no children; menus and items localised; a
// separator holding its own id as a reference); null for other elements.
CDorvXmlObject* CopyOf(const CDorvXmlObject* change) {
    if (auto* comment = AsComment(change))
        return new CDorvXmlComment(comment->GetCommentText().c_str());
    if (auto* format = AsFormat(change))
        return format->Clone();
    auto* base = dynamic_cast<const CDorvExtensionMenuBase*>(change);
    if (base == nullptr)
        return nullptr;
    CDorvExtensionMenuBase* copy = base->CloneWithoutChildren();
    if (auto* separator = dynamic_cast<CDorvExtensionMenuSeparator*>(copy))
        separator->AddReference(base->GetId());
    else if (!IsBar(copy))
        Localize(*copy, base->GetLocalizedName());
    return copy;
}

void Tidy(CDorvXmlObject* holder) {
    if (auto* menu = dynamic_cast<CDorvExtensionMenu*>(holder))
        menu->TidySeparators();
}

bool Detach(CDorvXmlObject* holder, CDorvXmlObject* child) { return holder != nullptr && holder->RemoveChild(child); }

std::vector<CDorvXmlObject*> InOrder(const std::vector<CDorvXmlObject*>& children, bool reversed) {
    std::vector<CDorvXmlObject*> order(children.begin(), children.end());
    if (reversed)
        std::reverse(order.begin(), order.end());
    return order;
}

// Menu bars and comments around a top-level bar (or at the end of the document).
void BarLevelMerge(CDorvMenusXmlFile& document, const std::vector<CDorvXmlObject*>& children, CDorvXmlObject* bar,
                   bool before) {
    for (CDorvXmlObject* child : InOrder(children, !before && bar != nullptr)) {
        if (IsBar(child)) {
            if (CDorvExtensionMenuBar* existing = document.FindMenuBar(IdOfNode(child))) {
                Update(existing, child);
                continue;
            }
        } else if (AsComment(child) == nullptr) {
            continue;
        }
        CDorvXmlObject* copy = CopyOf(child);
        if (bar == nullptr)
            document.AddChild(copy);
        else if (before)
            document.InsertChildBefore(copy, bar);
        else
            document.InsertChild(copy, bar);
    }
}

// Menus, items, separators, formats and comments first or last into a menu bar or a menu.
void IntoMerge(CDorvExtensionMenu& target, const std::vector<CDorvXmlObject*>& children, bool prepend, bool isBar) {
    for (CDorvXmlObject* child : InOrder(children, prepend)) {
        if (!IsMenu(child) && !AsItem(child) && !AsFormat(child) && !AsSeparator(child) && !AsComment(child))
            continue;
        CDorvXmlObject* existing = nullptr;
        if (IsMenu(child) || !isBar)
            existing = (IsMenu(child) || AsItem(child) || AsFormat(child)) ? DirectChildLike(target, child) : nullptr;
        else if (AsItem(child))
            existing = target.FindMenuItem(IdOfNode(child));
        else if (AsFormat(child))
            existing = target.FindServerFormat(IdOfNode(child));
        if (existing != nullptr) {
            Update(existing, child);
            continue;
        }
        CDorvXmlObject* copy = CopyOf(child);
        if (prepend)
            target.PrependChild(copy);
        else
            target.AddChild(copy);
    }
    if (!isBar)
        target.TidySeparators();
}

// Next to an anchor element inside its holder (a menu, or a menu bar holding an item).
void NextToMerge(CDorvXmlObject& holder, CDorvXmlObject* anchor, const std::vector<CDorvXmlObject*>& children,
                 bool before, bool skipSeparator) {
    if (!before && skipSeparator) {
        const auto& siblings = holder.Children();
        const auto at = std::find(siblings.begin(), siblings.end(), anchor);
        if (at != siblings.end() && at + 1 != siblings.end() && AsSeparator(*(at + 1)) != nullptr)
            anchor = *(at + 1);
    }
    for (CDorvXmlObject* child : InOrder(children, !before)) {
        if (IsBar(child) || (!IsMenu(child) && !AsItem(child) && !AsFormat(child) && !AsSeparator(child) &&
                             !AsComment(child)))
            continue;
        if (IsMenu(child) || AsItem(child) || AsFormat(child))
            if (CDorvXmlObject* existing = DirectChildLike(holder, child)) {
                Update(existing, child);
                continue;
            }
        CDorvXmlObject* copy = CopyOf(child);
        const bool placed = before ? holder.InsertChildBefore(copy, anchor) : holder.InsertChild(copy, anchor);
        if (!placed)
            delete copy;
    }
    Tidy(&holder);
}

// Next to a menu that lies directly in a menu bar: menus and comments only.
void NextToInBar(CDorvExtensionMenuBar& bar, CDorvXmlObject* anchor, const std::vector<CDorvXmlObject*>& children,
                 bool before) {
    for (CDorvXmlObject* child : InOrder(children, !before)) {
        if (IsMenu(child)) {
            if (CDorvXmlObject* existing = DirectChildLike(bar, child)) {
                Update(existing, child);
                continue;
            }
        } else if (AsComment(child) == nullptr) {
            continue;
        }
        CDorvXmlObject* copy = CopyOf(child);
        const bool placed = before ? bar.InsertChildBefore(copy, anchor) : bar.InsertChild(copy, anchor);
        if (!placed)
            delete copy;
    }
}

}  // namespace

std::u16string CDorvMenuChangeInsert::SuccessorOf(const std::u16string& id) {
    for (const auto& [old, successor] : kSuccessors)
        if (kti::EqualNoCase(id, old))
            return successor;
    return {};
}

int32_t CDorvMenuChangeInsert::Apply(CDorvConfigChanges* container, CDorvXmlFile* file, int32_t) {
    auto* document = dynamic_cast<CDorvMenusXmlFile*>(file);
    if (document == nullptr)
        return cc::kNotMenusDocument;
    const int32_t position = GetPosition() == 0 ? 4 : GetPosition();
    const bool before = position == 1;
    const bool skipSeparator = Property(u"skipSeparator") == u"true";
    std::u16string anchor = GetReferenceId();
    for (int pass = 0; pass < 2; ++pass) {
        if (anchor.empty()) {
            BarLevelMerge(*document, Children(), nullptr, false);
            return cc::kDone;
        }
        if (CDorvExtensionMenuBar* bar = document->FindMenuBar(anchor)) {
            if (position <= 2)
                BarLevelMerge(*document, Children(), bar, before);
            else
                IntoMerge(*bar, Children(), position == 3, true);
            return cc::kDone;
        }
        CDorvExtensionMenuBar* bar = nullptr;
        CDorvXmlObject* holder = nullptr;
        if (CDorvExtensionMenu* menu = document->FindMenu(anchor, &bar, &holder)) {
            if (position >= 3)
                IntoMerge(*menu, Children(), position == 3, false);
            else if (holder != nullptr)
                NextToMerge(*holder, menu, Children(), before, skipSeparator);
            else if (bar != nullptr)
                NextToInBar(*bar, menu, Children(), before);
            return cc::kDone;
        }
        CDorvXmlObject* element = document->FindMenuItem(anchor, &bar, &holder);
        if (element == nullptr)
            element = document->FindServerFormat(anchor, &bar, &holder);
        if (element != nullptr) {
            if (position >= 3 || holder == nullptr)
                return cc::kNotMenusDocument;
            NextToMerge(*holder, element, Children(), before, skipSeparator);
            return cc::kDone;
        }
        if (container != nullptr && container->FallBackToFirstMenuBar()) {
            for (CDorvXmlObject* child : document->Children()) {
                std::u16string name;
                if (child != nullptr)
                    child->GetName(name);
                if (IsBar(child) && (name == u"menubar" || name == u"formats")) {
                    IntoMerge(*static_cast<CDorvExtensionMenuBar*>(child), Children(), false, true);
                    return cc::kDone;
                }
            }
            return cc::kNotMenusDocument;
        }
        const std::u16string successor = SuccessorOf(anchor);
        if (!successor.empty()) {
            if (pass == 1)
                return cc::kNotMenusDocument;
            anchor = successor;
            continue;
        }
        std::u16string fallbackId;
        if (container != nullptr && container->GetFallbackMenuId(fallbackId)) {
            CDorvExtensionMenu* fallback = document->FindMenu(fallbackId);
            if (fallback == nullptr)
                fallback = container->CreateFallbackMenu(document);
            if (fallback == nullptr)
                return cc::kNotMenusDocument;
            IntoMerge(*fallback, Children(), false, false);
            return 6;
        }
        return cc::kNotMenusDocument;
    }
    return cc::kNotMenusDocument;
}

void CDorvMenuChangeInsert::RemoveMenuIfEmpty(CDorvMenusXmlFile& document, CDorvXmlObject* menu) {
    if (menu == nullptr || menu->HasElementChildren())
        return;
    auto* base = dynamic_cast<CDorvExtensionMenuBase*>(menu);
    CDorvExtensionMenuBar* bar = nullptr;
    CDorvXmlObject* holder = nullptr;
    CDorvExtensionMenu* found = document.FindMenu(base != nullptr ? base->GetId() : std::u16string(), &bar, &holder);
    if (found != nullptr && found != menu)
        return;
    if (holder != nullptr) {
        if (!Detach(holder, menu))
            return;
        delete menu;
        Tidy(holder);
        RemoveMenuIfEmpty(document, holder);
        return;
    }
    if (!Detach(bar != nullptr ? static_cast<CDorvXmlObject*>(bar) : &document, menu))
        return;
    delete menu;
    if (bar != nullptr && !bar->HasElementChildren() && document.RemoveChild(bar))
        delete bar;
}

int32_t CDorvMenuChangeInsert::Revert(CDorvConfigChanges*, CDorvXmlFile* file, int32_t) {
    auto* document = dynamic_cast<CDorvMenusXmlFile*>(file);
    if (document == nullptr)
        return cc::kDone;
    for (const CDorvXmlObject* child : Children()) {
        CDorvExtensionMenuBar* bar = nullptr;
        CDorvXmlObject* holder = nullptr;
        if (IsBar(child)) {
            CDorvExtensionMenuBar* existing = document->FindMenuBar(IdOfNode(child));
            if (existing != nullptr && !existing->HasElementChildren() && document->RemoveChild(existing))
                delete existing;
        } else if (IsMenu(child)) {
            CDorvExtensionMenu* menu = document->FindMenu(IdOfNode(child), &bar, &holder);
            if (menu == nullptr || menu->HasElementChildren())
                continue;
            if (holder != nullptr) {
                if (!Detach(holder, menu))
                    continue;
                delete menu;
                Tidy(holder);
                RemoveMenuIfEmpty(*document, holder);
            } else if (bar != nullptr) {
                if (!Detach(bar, menu))
                    continue;
                delete menu;
                if (!bar->HasElementChildren() && document->RemoveChild(bar))
                    delete bar;
            } else if (document->RemoveChild(menu)) {
                delete menu;
            }
        } else if (AsItem(child) != nullptr || AsFormat(child) != nullptr) {
            CDorvXmlObject* element = AsItem(child) ? static_cast<CDorvXmlObject*>(document->FindMenuItem(IdOfNode(child), &bar, &holder))
                                                    : document->FindServerFormat(IdOfNode(child), &bar, &holder);
            if (element == nullptr)
                continue;
            if (holder != nullptr) {
                if (!Detach(holder, element))
                    continue;
                Tidy(holder);
                RemoveMenuIfEmpty(*document, holder);
            } else {
                if (!Detach(bar, element))
                    continue;
                Tidy(bar);
            }
            delete element;
        } else if (auto* separator = AsSeparator(child)) {
            const std::u16string reference = separator->GetId();
            CDorvExtensionMenuSeparator* found = document->FindSeparatorByReference(reference, &bar, &holder);
            if (found == nullptr)
                continue;
            found->RemoveReference(reference);
            if (found->GetReferenceCount() == 1 && found->HasReference(u"standard")) {
                found->RemoveReference(u"standard");
            } else if (found->GetReferenceCount() == 0 && Detach(holder, found)) {
                delete found;
                RemoveMenuIfEmpty(*document, holder);
            }
        } else if (auto* comment = AsComment(child)) {
            CDorvXmlComment* found = document->FindComment(comment->GetCommentText(), &bar, &holder);
            if (found == nullptr)
                continue;
            if (holder != nullptr) {
                if (!Detach(holder, found))
                    continue;
                delete found;
                Tidy(holder);
                RemoveMenuIfEmpty(*document, holder);
            } else if (document->RemoveChild(found)) {
                delete found;
            }
        }
    }
    return cc::kDone;
}

int32_t CDorvMenuChangeRemove::Apply(CDorvConfigChanges*, CDorvXmlFile* file, int32_t) {
    auto* document = dynamic_cast<CDorvMenusXmlFile*>(file);
    if (document == nullptr)
        return cc::kDone;
    const std::u16string id = Property(u"id");
    if (CDorvExtensionMenuBar* bar = document->FindMenuBar(id)) {
        if (document->RemoveChild(bar))
            delete bar;
        return cc::kDone;
    }
    CDorvExtensionMenuBar* bar = nullptr;
    CDorvXmlObject* holder = nullptr;
    if (CDorvExtensionMenu* menu = document->FindMenu(id, &bar, &holder)) {
        CDorvXmlObject* from = holder != nullptr ? holder : bar != nullptr ? static_cast<CDorvXmlObject*>(bar) : document;
        if (Detach(from, menu)) {
            delete menu;
            if (holder != nullptr)
                Tidy(holder);
        }
        return cc::kDone;
    }
    CDorvXmlObject* element = document->FindMenuItem(id, &bar, &holder);
    if (element == nullptr)
        element = document->FindServerFormat(id, &bar, &holder);
    if (element != nullptr) {
        CDorvXmlObject* from = holder != nullptr ? holder : bar;
        if (Detach(from, element)) {
            delete element;
            Tidy(from);
        }
    }
    return cc::kDone;
}
