// The insert-bar and toolbar items.
#include "kitharbor/DorvProduct.h"
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/zrfc/DorvPath.h"

#include <algorithm>

namespace cc = config_change;

namespace {

// Takes in items whose reference cannot be found; the item insert creates it when the bar has
// none.
constexpr const char16_t* kCommonCategory = u"QM_Insertbar_Common";
// The one category that RemoveButton leaves in place when its last button goes.
constexpr const char16_t* kFavorites = u"QM_Insertbar_Favorites";
// The toolbar counterpart of the common category: the last resort for items without a usable
// reference.
constexpr const char16_t* kMiscellaneousToolbar = u"Miscellaneous_Toolbar";

// Accepts null, so loops over children can use it as their single filter. Elements without an id
// are skipped because they could not be found again for a merge or a removal.
bool HasId(const CDorvXmlObject* element) { return element != nullptr && !cc::IdOf(*element).empty(); }

// A missing document and a missing element both give null, so callers have one case to test.
CDorvXmlObject* Parent(CDorvXmlFile* document, const char16_t* name) {
    return document != nullptr ? document->FindElement(name) : nullptr;
}

// A plain element copy of `element` (a button's label fields are not part of it).
CDorvXmlObject* PlainCopy(const CDorvXmlObject& element) { return new CDorvXmlObject(element); }

// Puts copies of `elements` next to `anchor` (1 before, 2 after, 3 first into, 4 last into),
// or overwrites an element that `existing` finds with the same id.
template <class Existing>
void PlaceElements(const std::vector<CDorvXmlObject*>& children, int32_t position, CDorvXmlObject* anchor,
                   CDorvXmlObject* holder, Existing existing) {
    // The list is copied because the reversal below must not reorder the change item's own
    // children.
    std::vector<CDorvXmlObject*> order(children.begin(), children.end());
    // Positions 2 and 3 put each element at the same spot, so the last one placed ends up first.
    // Placing C, B, A after X gives X A B C, the order of the list.
    if (position == 2 || position == 3)
        std::reverse(order.begin(), order.end());
    for (CDorvXmlObject* child : order) {
        if (child == nullptr)
            continue;
        // An element whose id is already there is overwritten where it stands and not moved. The
        // lookup runs anew for each child, so of two children with one id the second handled
        // overwrites the first.
        if (HasId(child))
            if (CDorvXmlObject* found = existing(cc::IdOf(*child))) {
                found->CopyFrom(*child);
                continue;
            }
        // The copy belongs to this function until a parent has taken it.
        CDorvXmlObject* copy = PlainCopy(*child);
        bool placed = false;
        switch (position) {
        // Positions 1 and 2 need the anchor's direct parent; without a holder nothing is inserted.
        case 1: placed = holder != nullptr && holder->InsertChildBefore(copy, anchor); break;
        case 2: placed = holder != nullptr && holder->InsertChild(copy, anchor); break;
        case 3:
            anchor->PrependChild(copy);
            placed = true;
            break;
        default:
            anchor->AddChild(copy);
            placed = true;
            break;
        }
        // A refused copy has no owner and would leak.
        if (!placed)
            delete copy;
    }
}

}  // namespace

// ---- insert bar ----

CDorvXmlObject* CDorvInsertbarChange::FindCategory(const CDorvXmlObject& insertbar, const std::u16string& id) {
    return cc::FindChildById(insertbar, u"category", id);
}

CDorvXmlObject* CDorvInsertbarChange::FindButtonIn(const CDorvXmlObject& holder, const std::u16string& id,
                                                   CDorvXmlObject** directHolder) {
    // An empty id must not match, or the search would return the first element that has no id.
    if (id.empty())
        return nullptr;
    for (CDorvXmlObject* child : holder.Children()) {
        if (child == nullptr || dynamic_cast<CDorvXmlComment*>(child) != nullptr)
            continue;
        // Compares the id of any non-comment child, whatever its element name, and ignores case.
        if (kti::EqualNoCase(cc::IdOf(*child), id)) {
            // Written only on a match, at the level where the element was found, so it names the
            // direct parent: the category or the menubutton inside it.
            if (directHolder != nullptr)
                *directHolder = const_cast<CDorvXmlObject*>(&holder);
            return child;
        }
        // Only menubuttons are searched deeper. A menubutton's own id is tested before its
        // contents, and the first match in document order wins.
        if (cc::NameIs(*child, u"menubutton"))
            if (CDorvXmlObject* found = FindButtonIn(*child, id, directHolder))
                return found;
    }
    return nullptr;
}

CDorvXmlObject* CDorvInsertbarChange::FindButton(const CDorvXmlObject& insertbar, const std::u16string& id,
                                                 CDorvXmlObject** directHolder) {
    // Buttons are looked for inside categories alone; comments and other direct children of the
    // bar are passed over.
    for (CDorvXmlObject* child : insertbar.Children())
        if (child != nullptr && dynamic_cast<CDorvXmlComment*>(child) == nullptr && cc::NameIs(*child, u"category"))
            if (CDorvXmlObject* found = FindButtonIn(*child, id, directHolder))
                return found;
    return nullptr;
}

bool CDorvInsertbarChange::RemoveCategory(CDorvXmlObject& insertbar, const std::u16string& id) {
    return cc::RemoveChildById(insertbar, u"category", id);
}

bool CDorvInsertbarChange::RemoveButton(CDorvXmlObject& insertbar, const std::u16string& id) {
    CDorvXmlObject* holder = nullptr;
    CDorvXmlObject* found = FindButton(insertbar, id, &holder);
    if (found == nullptr)
        return false;
    // Detached before the category may go: RemoveCategory deletes the emptied holder, so the
    // element must no longer be its child, and the holder must not be used afterwards.
    holder->RemoveChild(found);
    // An emptied category disappears with its last button, except the favorites. The removal goes
    // by category name and id, so a holder without an id stays.
    if (holder->GetChildCount() == 0) {
        const std::u16string holderId = cc::IdOf(*holder);
        if (!kti::EqualNoCase(holderId, kFavorites))
            RemoveCategory(insertbar, holderId);
    }
    delete found;
    return true;
}

int32_t CDorvInsertbarChangeInsert::Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    CDorvXmlObject* bar = Parent(document, u"insertbar");
    if (bar == nullptr)
        return cc::kNoInsertbar;
    int32_t code = cc::kNoInsertbar;
    const int32_t position = GetPosition();
    // A reference that is not found leaves the anchor null, and new categories then go to the end
    // of the bar.
    CDorvXmlObject* anchor = position != 0 ? FindCategory(*bar, GetReferenceId()) : nullptr;
    std::vector<CDorvXmlObject*> order(Children().begin(), Children().end());
    // Each category is put directly after the same anchor, so they are handled last to first to
    // keep their order.
    if (position == 2 && anchor != nullptr)
        std::reverse(order.begin(), order.end());
    for (CDorvXmlObject* category : order) {
        if (category == nullptr || dynamic_cast<CDorvXmlComment*>(category) != nullptr ||
            !cc::NameIs(*category, u"category"))
            break;
        code = cc::kDone;
        // A category that is already in the bar is merged: it keeps its place and its other
        // buttons, and only elements with an id are overwritten or added.
        if (CDorvXmlObject* existing = FindCategory(*bar, cc::IdOf(*category))) {
            for (CDorvXmlObject* element : category->Children()) {
                if (!HasId(element))
                    continue;
                auto* button = dynamic_cast<CDorvExtensionButton*>(element);
                // Read up front because neither the overwrite nor the plain copy carries a
                // button's label fields into the label attribute.
                const std::u16string label = button != nullptr ? button->GetLabel() : std::u16string();
                if (CDorvXmlObject* found = FindButtonIn(*existing, cc::IdOf(*element), nullptr)) {
                    found->CopyFrom(*element);
                    // Cleared so that the button is written with its label text and without a
                    // label resource id beside it.
                    if (auto* foundButton = dynamic_cast<CDorvExtensionButton*>(found))
                        foundButton->SetLabelResId(u"");
                    if (!label.empty())
                        found->SetAttribute(u"label", label);
                } else {
                    CDorvXmlObject* copy = PlainCopy(*element);
                    if (!label.empty())
                        copy->SetAttribute(u"label", label);
                    existing->AddChild(copy);
                }
            }
            continue;
        }
        CDorvXmlObject* copy = PlainCopy(*category);
        // The copied category is a plain element, but its children can still be buttons with label
        // fields, so the same change from resource id to text is made on them here. It covers
        // direct children only.
        for (CDorvXmlObject* child : copy->Children())
            if (auto* button = dynamic_cast<CDorvExtensionButton*>(child)) {
                button->SetLabelResId(u"");
                if (!button->GetLabel().empty())
                    button->SetAttribute(u"label", button->GetLabel());
            }
        if (anchor == nullptr)
            bar->AddChild(copy);
        else if (position == 1)
            bar->InsertChildBefore(copy, anchor);
        else
            bar->InsertChild(copy, anchor);
    }
    return code;
}

int32_t CDorvInsertbarChangeInsert::Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    CDorvXmlObject* bar = Parent(document, u"insertbar");
    if (bar == nullptr)
        return cc::kDone;
    // Works by id alone. Categories are not removed directly: RemoveButton drops one when its last
    // button goes, so a category that holds other buttons survives.
    for (const CDorvXmlObject* category : Children())
        if (HasId(category) && cc::NameIs(*category, u"category"))
            for (const CDorvXmlObject* element : category->Children())
                if (HasId(element))
                    RemoveButton(*bar, cc::IdOf(*element));
    return cc::kDone;
}

int32_t CDorvInsertbarItemChangeInsert::Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    CDorvXmlObject* bar = Parent(document, u"insertbar");
    if (bar == nullptr)
        return cc::kNoInsertbar;
    int32_t position = GetPosition();
    CDorvXmlObject* anchor = nullptr;
    CDorvXmlObject* holder = nullptr;
    // Positions 3 and 4 insert into the reference, so it must be able to hold children: a
    // category, or else a menubutton. Any other element found by that id is rejected.
    if (position == 3 || position == 4) {
        anchor = FindCategory(*bar, GetReferenceId());
        if (anchor == nullptr) {
            anchor = FindButton(*bar, GetReferenceId(), nullptr);
            if (anchor != nullptr && !cc::NameIs(*anchor, u"menubutton"))
                anchor = nullptr;
        }
    } else if (position == 1 || position == 2) {
        anchor = FindButton(*bar, GetReferenceId(), &holder);
        // When the neighbour is missing, the item's own category property is tried. That is a
        // container and not a sibling, so the position changes to 4, last into it.
        if (anchor == nullptr && !Property(u"category").empty()) {
            anchor = FindCategory(*bar, Property(u"category"));
            position = 4;
        }
    }
    int32_t code = cc::kDone;
    // Reached for position 0 as well as for references that were not found. The items still get a
    // place, at the end of the common category.
    if (anchor == nullptr) {
        anchor = FindCategory(*bar, kCommonCategory);
        if (anchor == nullptr) {
            anchor = new CDorvXmlObject(u"category");
            anchor->SetAttribute(u"id", kCommonCategory);
            // The same folder name that FinishApply creates below the Objects folder; the two have
            // to stay equal.
            anchor->SetAttribute(u"folder", u"Common");
            bar->AddChild(anchor);
        }
        position = 4;
        // Tells FinishApply that the common folder is needed, also when the category was there
        // before.
        code = cc::kIntoCommonCategory;
    }
    // The lookup covers the whole bar, so an id that exists in another category is overwritten
    // there instead of being inserted at the requested place.
    PlaceElements(Children(), position, anchor, holder,
                  [bar](const std::u16string& id) { return FindButton(*bar, id, nullptr); });
    return code;
}

int32_t CDorvInsertbarItemChangeInsert::Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    CDorvXmlObject* bar = Parent(document, u"insertbar");
    if (bar == nullptr)
        return cc::kDone;
    for (const CDorvXmlObject* element : Children())
        if (HasId(element))
            RemoveButton(*bar, cc::IdOf(*element));
    return cc::kDone;
}

// Runs on the result of Apply and passes other codes through unchanged. For the common category it
// creates Configuration, Objects, Common below the application path and turns a failure into the
// code for a missing insert bar.
int32_t CDorvInsertbarItemChangeInsert::FinishApply(int32_t code, CDorvProduct* product,
                                                    std::vector<CDorvExtensionInstallStep*>* steps) {
    if (code != cc::kIntoCommonCategory || product == nullptr || steps == nullptr)
        return code;
    std::u16string application;
    product->GetAppPath(application);
    CDorvPath folder(application);
    folder.Append(u"Configuration");
    folder.Append(u"Objects");
    folder.Append(u"Common");
    auto* step = new CInstallCreateFolder(folder);
    // Added to the list before it runs, so the list holds the step even when creating the folder
    // fails.
    steps->push_back(step);
    return step->Do() != 0 ? cc::kNoInsertbar : code;
}

int32_t CDorvInsertbarChangeRemove::Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    CDorvXmlObject* bar = Parent(document, u"insertbar");
    // A missing bar and an unknown id give the same failure code.
    return bar != nullptr && RemoveCategory(*bar, Property(u"id")) ? cc::kDone : cc::kNoInsertbar;
}

// Apply deletes the category and keeps no copy, so there is nothing to put back and the call
// reports success.
int32_t CDorvInsertbarChangeRemove::Revert(CDorvConfigChanges*, CDorvXmlFile*, int32_t) { return cc::kDone; }

int32_t CDorvInsertbarItemChangeRemove::Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    CDorvXmlObject* bar = Parent(document, u"insertbar");
    return bar != nullptr && RemoveButton(*bar, Property(u"id")) ? cc::kDone : cc::kNoInsertbar;
}

int32_t CDorvInsertbarItemChangeRemove::Revert(CDorvConfigChanges*, CDorvXmlFile*, int32_t) { return cc::kDone; }

// ---- toolbars ----

CDorvXmlObject* CDorvToolbarChange::FindToolbar(const CDorvXmlObject& toolbarset, const std::u16string& id) {
    return cc::FindChildById(toolbarset, u"toolbar", id);
}

CDorvXmlObject* CDorvToolbarChange::FindItemIn(const CDorvXmlObject& toolbar, const std::u16string& id) {
    // The empty name stands for any element kind, so separators and other items with an id are
    // found too. Only direct children are searched; toolbars have no nested level here.
    return cc::FindChildById(toolbar, u"", id);
}

CDorvXmlObject* CDorvToolbarChange::FindToolbarItem(const CDorvXmlObject& toolbarset, const std::u16string& id,
                                                    CDorvXmlObject** toolbar) {
    for (CDorvXmlObject* child : toolbarset.Children())
        if (child != nullptr && dynamic_cast<CDorvXmlComment*>(child) == nullptr && cc::NameIs(*child, u"toolbar"))
            if (CDorvXmlObject* found = FindItemIn(*child, id)) {
                // Set only on a match; the caller needs the toolbar to detach the item from it.
                if (toolbar != nullptr)
                    *toolbar = child;
                return found;
            }
    return nullptr;
}

bool CDorvToolbarChange::RemoveToolbar(CDorvXmlObject& toolbarset, const std::u16string& id) {
    return cc::RemoveChildById(toolbarset, u"toolbar", id);
}

bool CDorvToolbarChange::RemoveToolbarItem(CDorvXmlObject& toolbarset, const std::u16string& id) {
    CDorvXmlObject* toolbar = nullptr;
    CDorvXmlObject* found = FindToolbarItem(toolbarset, id, &toolbar);
    if (found == nullptr)
        return false;
    // Unlike the insert bar, an emptied toolbar stays. The Revert of the toolbar insert takes care
    // of that case itself.
    toolbar->RemoveChild(found);
    delete found;
    return true;
}

int32_t CDorvToolbarChangeInsert::Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    CDorvXmlObject* set = Parent(document, u"toolbarset");
    if (set == nullptr)
        return cc::kNoToolbar;
    // Stays a failure until one toolbar element is seen, so a change item without toolbars does
    // not report success.
    int32_t code = cc::kNoToolbar;
    for (const CDorvXmlObject* toolbar : Children()) {
        if (toolbar == nullptr || dynamic_cast<const CDorvXmlComment*>(toolbar) != nullptr ||
            !cc::NameIs(*toolbar, u"toolbar"))
            continue;
        code = cc::kDone;
        // A toolbar without an id cannot be matched and is added as a new one.
        CDorvXmlObject* existing = HasId(toolbar) ? FindToolbar(*set, cc::IdOf(*toolbar)) : nullptr;
        if (existing == nullptr) {
            set->AddChild(PlainCopy(*toolbar));
            continue;
        }
        // Merging into an existing toolbar overwrites items with a known id in place and appends
        // the others; items without an id are left out.
        for (const CDorvXmlObject* item : toolbar->Children()) {
            if (!HasId(item))
                continue;
            if (CDorvXmlObject* found = FindItemIn(*existing, cc::IdOf(*item)))
                found->CopyFrom(*item);
            else
                existing->AddChild(PlainCopy(*item));
        }
    }
    return code;
}

int32_t CDorvToolbarChangeInsert::Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    CDorvXmlObject* set = Parent(document, u"toolbarset");
    if (set == nullptr)
        return cc::kDone;
    for (const CDorvXmlObject* toolbar : Children()) {
        if (!HasId(toolbar) || !cc::NameIs(*toolbar, u"toolbar"))
            continue;
        // Looked up before the items go. The pointer stays valid because removing items does not
        // delete their toolbar.
        CDorvXmlObject* existing = FindToolbar(*set, cc::IdOf(*toolbar));
        // Items are removed by id from whichever toolbar of the set holds them first, not just
        // from this one.
        for (const CDorvXmlObject* item : toolbar->Children())
            if (HasId(item))
                RemoveToolbarItem(*set, cc::IdOf(*item));
        // A toolbar that still has other children is kept.
        if (existing != nullptr && existing->GetChildCount() == 0)
            RemoveToolbar(*set, cc::IdOf(*toolbar));
    }
    return cc::kDone;
}

int32_t CDorvToolbarItemChangeInsert::Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    CDorvXmlObject* set = Parent(document, u"toolbarset");
    if (set == nullptr)
        return cc::kNoToolbar;
    int32_t position = GetPosition();
    CDorvXmlObject* anchor = nullptr;
    CDorvXmlObject* holder = nullptr;
    // Only a toolbar can take items in; there is no second choice as with menubuttons in the
    // insert bar.
    if (position == 3 || position == 4) {
        anchor = FindToolbar(*set, GetReferenceId());
    } else if (position == 1 || position == 2) {
        anchor = FindToolbarItem(*set, GetReferenceId(), &holder);
        // The missing neighbour is replaced by the toolbar named in the item's property, and the
        // items go to its end.
        if (anchor == nullptr && !Property(u"toolbar").empty()) {
            anchor = FindToolbar(*set, Property(u"toolbar"));
            position = 4;
        }
    }
    int32_t code = cc::kDone;
    // Last resort, also for position 0: the miscellaneous toolbar is created on first need, with
    // its label taken from the resource texts.
    if (anchor == nullptr) {
        anchor = FindToolbar(*set, kMiscellaneousToolbar);
        if (anchor == nullptr) {
            anchor = new CDorvXmlObject(u"toolbar");
            anchor->SetAttribute(u"id", kMiscellaneousToolbar);
            anchor->SetAttribute(u"label", LoadResourceText(4141));
            set->AddChild(anchor);
        }
        position = 4;
        // Lets the caller tell this fallback from a normal insert; the items are in place in both
        // cases.
        code = cc::kIntoMiscellaneousToolbar;
    }
    PlaceElements(Children(), position, anchor, holder,
                  [set](const std::u16string& id) { return FindToolbarItem(*set, id, nullptr); });
    return code;
}

int32_t CDorvToolbarItemChangeInsert::Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    CDorvXmlObject* set = Parent(document, u"toolbarset");
    if (set == nullptr)
        return cc::kDone;
    // Takes the items out by id; the miscellaneous toolbar stays even if that leaves it empty.
    for (const CDorvXmlObject* item : Children())
        if (HasId(item))
            RemoveToolbarItem(*set, cc::IdOf(*item));
    return cc::kDone;
}

int32_t CDorvToolbarChangeRemove::Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    CDorvXmlObject* set = Parent(document, u"toolbarset");
    // As with the insert bar, a missing toolbar set and an unknown id cannot be told apart by the
    // code.
    return set != nullptr && RemoveToolbar(*set, Property(u"id")) ? cc::kDone : cc::kNoToolbar;
}

int32_t CDorvToolbarChangeRemove::Revert(CDorvConfigChanges*, CDorvXmlFile*, int32_t) { return cc::kDone; }

int32_t CDorvToolbarItemChangeRemove::Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    CDorvXmlObject* set = Parent(document, u"toolbarset");
    return set != nullptr && RemoveToolbarItem(*set, Property(u"id")) ? cc::kDone : cc::kNoToolbar;
}

int32_t CDorvToolbarItemChangeRemove::Revert(CDorvConfigChanges*, CDorvXmlFile*, int32_t) { return cc::kDone; }
