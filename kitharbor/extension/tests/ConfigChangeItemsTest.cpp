// What every configuration-change item shares: the language rule, the base FinishApply, the
// insert and remove by id on a plain host document, the order of positioned inserts, and the
// refusal of the kinds whose host side is not there.
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvGenericXmlFile.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"

#include <memory>

namespace {

using extension_test::U8;
namespace cc = config_change;

std::string Text(const CDorvXmlObject& element, int level = 0) {
    std::u16string out;
    element.Write(level, out);
    return U8(out);
}

CDorvXmlObject* Element(const char16_t* name, const char16_t* id, const char16_t* label = nullptr) {
    auto* element = new CDorvXmlObject(name);
    if (id != nullptr)
        element->SetAttribute(u"id", id);
    if (label != nullptr)
        element->SetAttribute(u"label", label);
    return element;
}

std::string Ids(const CDorvXmlObject& parent) {
    std::string out;
    for (const CDorvXmlObject* child : parent.Children())
        out += (out.empty() ? "" : ",") + U8(cc::IdOf(*child));
    return out;
}

// A test item that inserts its children into the document's "toolbarset" by id, and removes
// them again on Revert: the shape of the XML kinds.
class ToolbarLikeInsert : public CDorvConfigChange {
public:
    ToolbarLikeInsert() : CDorvConfigChange(u"test-insert") {}
    CDorvXmlObject* Clone() const override { return new ToolbarLikeInsert(*this); }
    int32_t Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override {
        CDorvXmlObject* set = document ? document->FindElement(u"toolbarset") : nullptr;
        if (set == nullptr)
            return cc::kNoToolbar;
        for (const CDorvXmlObject* child : Children())
            cc::InsertOrReplaceById(*set, *child);
        return cc::kDone;
    }
    int32_t Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override {
        CDorvXmlObject* set = document ? document->FindElement(u"toolbarset") : nullptr;
        if (set == nullptr)
            return cc::kNoToolbar;
        for (const CDorvXmlObject* child : Children())
            cc::RemoveChildById(*set, u"toolbar", cc::IdOf(*child));
        return cc::kDone;
    }
};

TEST(ConfigChangeItems, LanguageAttributeAndMatching) {
    ToolbarLikeInsert item;
    EXPECT_EQ(Text(item), "<test-insert />\r\n") << "no language: no xml:lang";
    for (const char16_t* language : {u"", u"de_DE", u"fr_FR"})
        EXPECT_TRUE(item.MatchesLanguage(language)) << "an item without language matches every language";
    item.SetAttribute(u"id", u"x");
    item.SetLanguage(u"de_de");
    item.SetProperty(u"toolbar", u"a&'>b");
    EXPECT_EQ(Text(item), "<test-insert toolbar=\"a&'>b\" xml:lang=\"de_de\" id=\"x\" />\r\n")
        << "xml:lang last among the item's own attributes, values raw";
    EXPECT_TRUE(item.MatchesLanguage(u"de_DE"));
    EXPECT_FALSE(item.MatchesLanguage(u"fr_FR"));
    EXPECT_TRUE(item.MatchesLanguage(u"")) << "an empty language matches every item";
}

TEST(ConfigChangeItems, ApplyTwiceLeavesOneCopyAndRevertRemovesIt) {
    CDorvGenericXmlFile document;
    auto* set = Element(u"toolbarset", nullptr);
    set->AddChild(Element(u"toolbar", u"host"));
    set->AddChild(Element(u"Toolbar", u"MINE", u"old"));
    document.AddChild(set);

    ToolbarLikeInsert item;
    item.AddChild(Element(u"toolbar", u"mine", u"new"));
    item.AddChild(Element(u"toolbar", u"second"));
    item.AddChild(Element(u"toolbar", nullptr));  // no id: always added
    const std::string before = Text(item);

    EXPECT_EQ(item.Apply(nullptr, &document, 0), cc::kDone);
    EXPECT_EQ(item.Apply(nullptr, &document, 0), cc::kDone);
    EXPECT_EQ(Ids(*set), "host,mine,second,,");
    std::u16string label;
    set->Children()[1]->GetAttribute(u"label", label);
    EXPECT_EQ(label, u"new") << "replaced in place, not moved";
    EXPECT_EQ(Text(item), before) << "Apply never changes the item";
    EXPECT_NE(set->Children()[2], item.Children()[1]) << "the document holds copies";

    EXPECT_EQ(item.Revert(nullptr, &document, 0), cc::kDone);
    EXPECT_EQ(Ids(*set), "host,,");

    CDorvGenericXmlFile bare;
    EXPECT_EQ(item.Apply(nullptr, &bare, 0), cc::kNoToolbar) << "no parent element: the kind's code";
    EXPECT_EQ(bare.GetChildCount(), 0u);
    EXPECT_EQ(item.Apply(nullptr, nullptr, 0), cc::kNoToolbar);
    EXPECT_EQ(item.FinishApply(7, nullptr, nullptr), 7) << "the base answers the code it is given";
}

TEST(ConfigChangeItems, FindingById) {
    CDorvXmlObject root(u"r");
    auto* inner = Element(u"category", u"c");
    inner->AddChild(Element(u"button", u"B1"));
    inner->AddChild(new CDorvXmlComment(u"b1"));
    root.AddChild(Element(u"button", nullptr));
    root.AddChild(inner);
    CDorvXmlObject* holder = nullptr;
    EXPECT_EQ(cc::FindElementById(root, u"BUTTON", u"b1", &holder), inner->Children()[0]);
    EXPECT_EQ(holder, inner);
    EXPECT_EQ(cc::FindElementById(root, u"button", u""), nullptr) << "an element without id matches nothing";
    EXPECT_EQ(cc::FindChildById(root, u"", u"C"), inner) << "any name";
    EXPECT_FALSE(cc::RemoveChildById(root, u"category", u"missing"));
    EXPECT_TRUE(cc::RemoveChildById(root, u"Category", u"c"));
    EXPECT_EQ(root.GetChildCount(), 1u);
}

TEST(ConfigChangeItems, PositionedRunsKeepTheirOrder) {
    const struct {
        int32_t position;
        const char* parent;  // ids of the holder's children
        const char* target;  // ids of the target's children
    } cases[] = {
        {1, "x,a,b,c,T,y", "t1,t2"},
        {2, "x,T,a,b,c,y", "t1,t2"},
        {3, "x,T,y", "a,b,c,t1,t2"},
        {4, "x,T,y", "t1,t2,a,b,c"},
    };
    for (const auto& c : cases) {
        CDorvXmlObject holder(u"set");
        holder.AddChild(Element(u"e", u"x"));
        CDorvXmlObject* target = Element(u"e", u"T");
        target->AddChild(Element(u"e", u"t1"));
        target->AddChild(Element(u"e", u"t2"));
        holder.AddChild(target);
        holder.AddChild(Element(u"e", u"y"));
        std::unique_ptr<CDorvXmlObject> a(Element(u"e", u"a")), b(Element(u"e", u"b")), d(Element(u"e", u"c"));
        EXPECT_TRUE(cc::InsertRun({a.get(), b.get(), d.get()}, c.position, *target, &holder));
        EXPECT_EQ(Ids(holder), c.parent) << c.position;
        EXPECT_EQ(Ids(*target), c.target) << c.position;
    }
    CDorvXmlObject stranger(u"s"), target(u"t");
    std::unique_ptr<CDorvXmlObject> a(Element(u"e", u"a"));
    EXPECT_FALSE(cc::InsertRun({a.get()}, 1, target, &stranger)) << "the target is not a child of the holder";
    EXPECT_EQ(stranger.GetChildCount(), 0u);
}

TEST(ConfigChangeItems, KindsWithoutTheirHostSideRefuse) {
    CDorvGenericXmlFile document;
    document.AddChild(new CDorvXmlObject(u"toolbarset"));
    const std::u16string before = [&] {
        std::u16string out;
        document.Children()[0]->Write(0, out);
        return out;
    }();
    std::unique_ptr<CDorvConfigChange> items[] = {
        std::make_unique<CDorvToolbarChangeInsert>(), std::make_unique<CDorvTagLibraryChangeInsert>(),
        std::make_unique<CDorvExtensionsChangeRemove>(), std::make_unique<CDorvMenuChangeInsert>()};
    for (auto& item : items) {
        EXPECT_GT(item->Apply(nullptr, &document, 0), cc::kLastSuccess);
        EXPECT_GT(item->Revert(nullptr, &document, 0), cc::kLastSuccess);
    }
    std::u16string after;
    document.Children()[0]->Write(0, after);
    EXPECT_EQ(after, before);
}

class ItemReading : public extension_test::ExtensionMachine {};

TEST_F(ItemReading, TheLastPositionAttributeWinsAndDomRequiredFalseIsKept) {
    CDorvExtension ext;
    ASSERT_EQ(read(ext, kti("<configuration-changes><menu-insert insertBefore=\"a\" appendTo=\"b\">"
                            "<menuitem id=\"i\" domRequired=\"false\" /></menu-insert>"
                            "</configuration-changes>")),
              0);
    auto* insert = dynamic_cast<CDorvMenuChangeInsert*>(ext.m_configChanges.at(0)->Children().at(0));
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->GetPosition(), 4);
    EXPECT_EQ(insert->GetReferenceId(), u"b");
    auto* item = dynamic_cast<CDorvExtensionMenuItem*>(insert->Children().at(0));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->IsDomRequired());
    EXPECT_EQ(Text(*item), "<menuitem id=\"i\" domRequired=\"false\" />\r\n");
}

}  // namespace
