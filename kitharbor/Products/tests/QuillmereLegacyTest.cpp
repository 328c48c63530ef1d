// The web-page editor's update of extensions written for its older folder layout, on extension
// models built in the test: file destinations, generated insert-bar buttons and server
// containers.
#include "kitharbor/Products/DorvBrisel.h"
#include "kitharbor/Products/DorvCommonProduct.h"
#include "kitharbor/Products/DorvKitharborProduct.h"
#include "kitharbor/Products/DorvQuillmere.h"
#include "kitharbor/Products/DorvStelbrand.h"
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"

#include <memory>

namespace {

using extension_test::U8;

// Builds extension models in memory, runs the rewrite for the older folder layout on them and
// compares the lists it leaves behind. The helpers fill and empty the shared `ext`; a test adds
// products, files or containers first, runs the rewrite, then reads the lists back. The rewrite is
// reached in three ways: the static `UpdateLegacyExtension`, which takes a variant flag, and the
// product methods `UpdateLegacyConfiguration` and `AdjustFileDestinations`. Results are compared
// in list order, so the place of an added copy counts as much as its text.
class QuillmereLegacy : public extension_test::ExtensionMachine {
protected:
    // Appends without looking for an earlier entry, so a test that changes its products must clear
    // the list first. With `required` false the product is merely mentioned, which must not
    // trigger the doubling.
    void requireProduct(const char16_t* product, bool required = true) {
        auto* entry = new CDorvExtensionProduct;
        entry->SetProductName(product);
        entry->SetRequired(required);
        ext.GetProductList().AddChild(entry);
    }
    // The new entry goes to the extension's list, and the returned pointer is good until `clear`
    // deletes it. Platform 0 is the default; the tests use 1 for a mac-only entry.
    CDorvExtensionFile* file(const std::u16string& source, const std::u16string& destination, int32_t platform = 0) {
        auto* entry = new CDorvExtensionFile;
        entry->SetFileSrc(source);
        entry->SetFileDest(destination);
        entry->SetPlatformId(platform);
        ext.m_files.AddChild(entry);
        return entry;
    }
    // Keeps the list order, so a comparison also checks that copies follow their original. The
    // cast relies on `m_files` holding nothing but file entries.
    std::vector<std::u16string> destinations() const {
        std::vector<std::u16string> out;
        for (const CDorvXmlObject* node : ext.m_files.Children())
            out.push_back(static_cast<const CDorvExtensionFile*>(node)->GetFileDest());
        return out;
    }
    // The generated insert-bar change, or null.
    const CDorvXmlObject* insertbarChange() const {
        // Looks no further than the first insert-bar container. Null means either no such
        // container or an empty one, so a test that must tell them apart also checks the number of
        // containers.
        for (const CDorvConfigChanges* container : ext.m_configChanges)
            if (dynamic_cast<const CDorvInsertbarConfigChanges*>(container) != nullptr)
                return container->Children().empty() ? nullptr : container->Children().front();
        return nullptr;
    }
    // Detaches a child before deleting it, so the list doesn't keep a pointer to a freed node. The
    // list is read afresh on each turn because removing a child changes it.
    static void clear(CDorvXmlObject& list) {
        while (!list.Children().empty()) {
            CDorvXmlObject* child = list.Children().front();
            list.RemoveChild(child);
            delete child;
        }
    }
    // Doesn't look at the result of `GetAttribute`, so a comparison with the returned text can't
    // tell a missing attribute from an empty one.
    static std::u16string attribute(const CDorvXmlObject* node, const char16_t* name) {
        std::u16string value;
        node->GetAttribute(name, value);
        return value;
    }

    CDorvExtension ext;
    CDorvQuillmere12 product;
};

TEST_F(QuillmereLegacy, FileDestinations) {
    const struct {
        // Adds "PelMark" as a required product. Other tests spell it "pelmark" and "Pelmark", so
        // the name must match whatever its case.
        bool pelmark;
        // Goes to the rewrite as its second argument. The two Ombrique rows differ in this flag
        // alone: with it a `PK4-Ombrique` copy is added, without it the entry stays single.
        bool variant;
        const char16_t* destination;
        // The expected list, original first, then the copies with `ASP_Vbs` before `ASP_Js`.
        // Folder names match whole and in any case: `reference` moves but `References` doesn't,
        // and `aspx` isn't taken for `ASP`. The inserted `Content\` has a backslash even in a path
        // written with forward slashes.
        std::vector<std::u16string> after;
    } cases[] = {
        {false, false, u"$quillmere/Configuration/Reference/HTML", {u"$quillmere/Configuration/Content\\Reference/HTML"}},
        {false, false, u"$quillmere\\configuration\\reference", {u"$quillmere\\configuration\\Content\\reference"}},
        {false, false, u"$quillmere/Configuration/References", {u"$quillmere/Configuration/References"}},
        {false, false, u"$quillmere/Commands/Reference", {u"$quillmere/Commands/Reference"}},
        {true, false, u"$quillmere/Configuration/ServerBehaviors/ASP/x.htm",
         {u"$quillmere/Configuration/ServerBehaviors/ASP/x.htm", u"$quillmere/Configuration/ServerBehaviors/ASP_Vbs/x.htm",
          u"$quillmere/Configuration/ServerBehaviors/ASP_Js/x.htm"}},
        {true, false, u"$quillmere\\Configuration\\Connections\\Scripts\\ASP",
         {u"$quillmere\\Configuration\\Connections\\Scripts\\ASP", u"$quillmere\\Configuration\\Connections\\Scripts\\ASP_Vbs",
          u"$quillmere\\Configuration\\Connections\\Scripts\\ASP_Js"}},
        {true, false, u"$quillmere/Configuration/DataSources/aspx/x.htm", {u"$quillmere/Configuration/DataSources/aspx/x.htm"}},
        {false, false, u"$quillmere/Configuration/ServerBehaviors/ASP/x.htm", {u"$quillmere/Configuration/ServerBehaviors/ASP/x.htm"}},
        {true, true, u"$quillmere/Configuration/ServerFormats/Ombrique/x.htm",
         {u"$quillmere/Configuration/ServerFormats/Ombrique/x.htm", u"$quillmere/Configuration/ServerFormats/PK4-Ombrique/x.htm"}},
        {true, false, u"$quillmere/Configuration/ServerFormats/Ombrique/x.htm", {u"$quillmere/Configuration/ServerFormats/Ombrique/x.htm"}},
    };
    // The rows share one extension, so products and files left by the row before would change the
    // result; both lists are emptied first.
    for (const auto& c : cases) {
        clear(ext.GetProductList());
        clear(ext.m_files);
        if (c.pelmark)
            requireProduct(u"PelMark");
        file(u"x.htm", c.destination);
        // Called directly because `UpdateLegacyConfiguration` takes no variant flag.
        CDorvQuillmere6::UpdateLegacyExtension(&ext, c.variant);
        EXPECT_EQ(destinations(), c.after) << U8(c.destination);
    }

    // A Pelmark that is only mentioned, not required, doubles nothing; nor do mac-only entries.
    clear(ext.GetProductList());
    clear(ext.m_files);
    requireProduct(u"pelmark", false);
    file(u"x.htm", u"$quillmere/Configuration/ServerBehaviors/ASP/x.htm");
    product.UpdateLegacyConfiguration(&ext);
    EXPECT_EQ(destinations().size(), 1u);
    clear(ext.GetProductList());
    clear(ext.m_files);
    // The same name as before, this time required, so the platform of the entries is the one thing
    // left that can stop the doubling.
    requireProduct(u"pelmark");
    file(u"x.htm", u"$quillmere/Configuration/ServerBehaviors/ASP/x.htm", 1);
    // With platform 0 this destination would gain the `Content` folder, as the table above shows;
    // for a mac-only entry it must stay.
    file(u"r.htm", u"$quillmere/Configuration/Reference", 1);
    product.UpdateLegacyConfiguration(&ext);
    EXPECT_EQ(destinations(), (std::vector<std::u16string>{u"$quillmere/Configuration/ServerBehaviors/ASP/x.htm",
                                                            u"$quillmere/Configuration/Reference"}));
}

TEST_F(QuillmereLegacy, ObjectPagesBecomeInsertbarButtons) {
    // Becomes the prefix of the button ids, with the space turned into an underscore: "Shop Tools"
    // and `cart.htm` give `Shop_Tools_cart`.
    ext.m_name = u"Shop Tools";
    file(u"cart.htm", u"$quillmere/Configuration/Objects/Common");
    // Pairs with `cart.htm` by base name and folder, although this destination uses backslashes
    // and ends in one.
    file(u"cart.gif", u"$quillmere\\Configuration\\Objects\\Common\\");
    // The destination already ends in the file name, which must not be taken for a folder or added
    // twice: the button's file is `My Stuff\list.html`.
    file(u"list.html", u"$quillmere/Configuration/Objects/My Stuff/list.html");
    file(u"form.htm", u"$quillmere/Configuration/Objects/forms");
    // Neither a page nor an icon, so it must yield no button; the forms category ends up with one.
    file(u"form.txt", u"$quillmere/Configuration/Objects/forms");
    // Comes after two other folders, yet must join the Common category opened by `cart.htm`. It
    // has no icon of its own and gets `generic.gif`.
    file(u"more.htm", u"$quillmere/Configuration/Objects/Common");
    product.UpdateLegacyConfiguration(&ext);

    ASSERT_EQ(ext.m_configChanges.size(), 2u);
    EXPECT_NE(dynamic_cast<CDorvMasterConfigChanges*>(ext.m_configChanges[0]), nullptr) << "a master container first";
    const CDorvXmlObject* change = insertbarChange();
    ASSERT_NE(change, nullptr);
    EXPECT_NE(dynamic_cast<const CDorvInsertbarChangeInsert*>(change), nullptr);
    const struct {
        const char16_t* id;
        // Taken from the first page found in the folder, not from the folder itself: Common is
        // named "cart".
        const char16_t* name;
        const char16_t* folder;
        std::vector<std::vector<std::u16string>> buttons;  // id, name, image, file
    } categories[] = {
        {u"QM_Insertbar_Common", u"cart", u"Common",
         {{u"Shop_Tools_cart", u"cart", u"Common\\cart.gif", u"Common\\cart.htm"},
          {u"Shop_Tools_more", u"more", u"generic.gif", u"Common\\more.htm"}}},
        {u"QM_Inserbar_My_Stuff", u"list", u"My Stuff", {{u"Shop_Tools_list", u"list", u"generic.gif", u"My Stuff\\list.html"}}},
        {u"QM_Insertbar_Forms", u"form", u"forms", {{u"Shop_Tools_form", u"form", u"generic.gif", u"forms\\form.htm"}}},
    };
    // Categories follow the order in which their folders first appear among the files. The check
    // has to be an assertion because the loop indexes the children by the table's size.
    ASSERT_EQ(change->GetChildCount(), std::size(categories));
    for (size_t i = 0; i < std::size(categories); ++i) {
        const CDorvXmlObject* category = change->Children()[i];
        const auto& expected = categories[i];
        EXPECT_EQ(attribute(category, u"id"), expected.id);
        EXPECT_EQ(attribute(category, u"name"), expected.name);
        EXPECT_EQ(attribute(category, u"folder"), expected.folder);
        ASSERT_EQ(category->GetChildCount(), expected.buttons.size()) << U8(expected.id);
        for (size_t b = 0; b < expected.buttons.size(); ++b) {
            const CDorvXmlObject* button = category->Children()[b];
            std::u16string element;
            // The element's own name, which is not the same thing as its `name` attribute checked
            // below.
            button->GetName(element);
            EXPECT_EQ(element, u"button");
            EXPECT_EQ(attribute(button, u"id"), expected.buttons[b][0]);
            EXPECT_EQ(attribute(button, u"name"), expected.buttons[b][1]);
            EXPECT_EQ(attribute(button, u"image"), expected.buttons[b][2]);
            EXPECT_EQ(attribute(button, u"file"), expected.buttons[b][3]);
        }
    }
}

TEST_F(QuillmereLegacy, NoButtonsWithoutIconsOrWithInsertbarChangesOfItsOwn) {
    file(u"cart.htm", u"$quillmere/Configuration/Objects/Common");
    product.UpdateLegacyConfiguration(&ext);
    EXPECT_TRUE(ext.m_configChanges.empty()) << "no icon at all";

    // With this icon the extension would qualify for buttons, so what stops them in the second run
    // is its own insert-bar container, even though that is empty. The first run left no container
    // behind, so both start alike.
    file(u"cart.gif", u"$quillmere/Configuration/Objects/Common");
    ext.m_configChanges.push_back(new CDorvInsertbarConfigChanges);
    product.UpdateLegacyConfiguration(&ext);
    EXPECT_EQ(ext.m_configChanges.size(), 1u);
    EXPECT_EQ(insertbarChange(), nullptr);
}

TEST_F(QuillmereLegacy, ServerContainersOfAPelmarkExtension) {
    auto server = [this](const char16_t* model) {
        auto* container = new CDorvServerBehaviorChanges;
        container->SetServerModelFolder(model);
        // Gives the container an item, so that the test can see whether a clone takes its items
        // along.
        container->AddChild(new CDorvMenuChangeRemove);
        ext.m_configChanges.push_back(container);
        return container;
    };
    server(u"php mysql");
    server(u"asp");
    server(u"Other");
    requireProduct(u"Pelmark");
    file(u"a.htm", u"$quillmere/Commands");
    product.UpdateLegacyConfiguration(&ext);

    ASSERT_EQ(ext.m_configChanges.size(), 4u);
    std::vector<std::u16string> models;
    for (const CDorvConfigChanges* container : ext.m_configChanges)
        models.push_back(static_cast<const CDorvServerConfigChanges*>(container)->GetServerModelFolder());
    // Names are replaced in place: "php mysql" becomes `PHP_MySQL` and "asp" becomes `ASP_Vbs`,
    // while "Other" is kept. The `ASP_Js` clone goes to the end of the list, not next to its
    // original.
    EXPECT_EQ(models, (std::vector<std::u16string>{u"PHP_MySQL", u"ASP_Vbs", u"Other", u"ASP_Js"}));
    const CDorvConfigChanges* clone = ext.m_configChanges[3];
    EXPECT_NE(dynamic_cast<const CDorvServerBehaviorChanges*>(clone), nullptr);
    ASSERT_EQ(clone->GetChildCount(), 1u) << "the clone carries the items";
    EXPECT_NE(dynamic_cast<const CDorvMenuChangeRemove*>(clone->Children()[0]), nullptr);

    // Without a required Pelmark the containers stay as they are.
    CDorvExtension plain;
    auto* container = new CDorvServerBehaviorChanges;
    container->SetServerModelFolder(u"asp");
    plain.m_configChanges.push_back(container);
    product.UpdateLegacyConfiguration(&plain);
    ASSERT_EQ(plain.m_configChanges.size(), 1u);
    EXPECT_EQ(container->GetServerModelFolder(), u"asp");
}

// An installed extension's stored model was saved after the rewrite, and removing it rewrites
// it again: the second rewrite must leave it as the first one did, with no entry, container or
// insert-bar change added twice.
TEST_F(QuillmereLegacy, ASecondRewriteAddsNothing) {
    const struct {
        const char* name;
        bool variant;
    } cases[] = {{"version 6", true}, {"later versions", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDorvExtension model;
        auto* pelmark = new CDorvExtensionProduct;
        pelmark->SetProductName(u"Pelmark");
        pelmark->SetRequired(true);
        model.GetProductList().AddChild(pelmark);
        for (const char16_t* destination :
             {u"$quillmere/Configuration/Reference/HTML", u"$quillmere/Configuration/ServerBehaviors/ASP/x.htm",
              u"$quillmere/Configuration/ServerFormats/Ombrique/y.htm", u"$quillmere/Configuration/Objects/Common",
              u"$quillmere/Configuration/Objects/Common"}) {
            auto* entry = new CDorvExtensionFile;
            // The first four entries get the page and the fifth, added when the list holds four,
            // gets the icon. The last two thus form a page and icon in Objects/Common, which leads
            // to an insert-bar button.
            entry->SetFileSrc(model.m_files.GetChildCount() == 4 ? u"cart.gif" : u"cart.htm");
            entry->SetFileDest(destination);
            model.m_files.AddChild(entry);
        }
        auto* server = new CDorvServerBehaviorChanges;
        server->SetServerModelFolder(u"asp");
        server->AddChild(new CDorvMenuChangeRemove);
        model.m_configChanges.push_back(server);

        // Flattens the model into strings: one per file entry with source and destination, one per
        // container with its whole written text. A change inside a container therefore shows up,
        // not just a change in the counts.
        auto state = [&model] {
            std::vector<std::u16string> out;
            for (const CDorvXmlObject* node : model.m_files.Children()) {
                const auto* entry = static_cast<const CDorvExtensionFile*>(node);
                out.push_back(entry->GetFileSrc() + u" -> " + entry->GetFileDest());
            }
            for (const CDorvConfigChanges* container : model.m_configChanges) {
                std::u16string text;
                container->Write(0, text);
                out.push_back(text);
            }
            return out;
        };
        CDorvQuillmere6::UpdateLegacyExtension(&model, c.variant);
        const std::vector<std::u16string> once = state();
        // The model starts with five files and one container, six strings in all. Without this
        // check a rewrite that did nothing would pass the comparison below.
        ASSERT_GT(once.size(), 6u) << "the first rewrite added copies and containers";
        CDorvQuillmere6::UpdateLegacyExtension(&model, c.variant);
        const std::vector<std::u16string> twice = state();
        EXPECT_EQ(twice, once);
    }
}

// The installer's file stage hands the model to its product through `AdjustFileDestinations`:
// the web-page editor's versions move reference content to its "Content" folder, every other
// host line leaves the entries as they were.
TEST_F(QuillmereLegacy, DestinationHookOfEveryHostLine) {
    const std::u16string legacy = u"$quillmere/Configuration/Reference/HTML";
    const std::u16string moved = u"$quillmere/Configuration/Content\\Reference/HTML";
    // Holds its product by `unique_ptr` and so can't be copied, which is why the loop takes the
    // cases by reference.
    struct Case {
        const char* name;
        std::unique_ptr<CDorvProduct> product;
        std::u16string after;
    };
    Case cases[] = {
        {"Quillmere 11.5", std::make_unique<CDorvQuillmere11_5>(), moved},
        {"Quillmere 12", std::make_unique<CDorvQuillmere12>(), moved},
        {"Stelbrand 12", std::make_unique<CDorvStelbrand12>(), legacy},
        {"Brisel 12", std::make_unique<CDorvBrisel12>(), legacy},
        {"common product", std::make_unique<CDorvCommonProduct>(u"host-1.0", u""), legacy},
        {"the installer", std::make_unique<CDorvKitharborProduct>(), legacy},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear(ext.m_files);
        file(u"page.htm", legacy);
        // Called through the base type, as the installer's file stage does. No product is required
        // here, so the list keeps its one entry and just the destination may differ.
        c.product->AdjustFileDestinations(&ext);
        EXPECT_EQ(destinations(), std::vector<std::u16string>{c.after});
    }
}

}  // namespace
