// An extension saved into the real databases and restored from them.
#include "kitharbor/database/tests/DatabaseFixture.h"
#include "kitharbor/extension/DorvConfigChanges.h"

namespace {

using namespace db_test;

// Later expectations depend on the values here. The type "command" is stored as ExtType 1, the two
// products are counted after a reload, and the user "dev" is the list that the per-user tests
// extend. The dependency on "Base" version 1 becomes a link once an extension of that name is at
// hand.
const char* const kKti = R"(<?xml version="1.0" encoding="UTF-8"?>
<dorvantis-extension name="Greeter" version="1.2.3" id="com.example.greeter" type="command" requires-restart="true"
  plugin-manager-type="all-users" users-enabled-for-plugin-extension="dev" ismultilingual="true" name_resid="n.name">
<author name="Me" author_resid="n.author" />
<description href="http://example.com" resid="n.desc"><![CDATA[Says hello.]]></description>
<products>
<product name="Quill" version="9" maxversion="12" primary="true" />
<product name="Brush" required="true" />
</products>
<files>
<file source="a.js" destination="$q\Commands" />
<file source="b.htm" destination="$q\Commands" minversion="1.2" xml:lang="de_DE" />
</files>
<file-tokens><token name="$T" prompt="Where?" definition="C:\\t" /></file-tokens>
<signatures><signature name="sig" signed="true" certificatetype="0" publisher="Talvo" /></signatures>
<dependency><extension name="Base" version="1" /></dependency>
<update url="https://example.com/u" />
</dorvantis-extension>
)";

// Gives each test a product row for Quill, whose ID the saves take as prodId, and greeter.kti on
// the test disk. A test may overwrite that file, since SetUp writes it afresh for the next one.
class ExtensionDatabase : public Database {
protected:
    void SetUp() override {
        Database::SetUp();
        prodId = addProduct(u"Quill");
        suite::test::writeFile(onC("ext/greeter.kti"), kKti);
    }
    // The extension as the installer loads it from its file.
    std::unique_ptr<CDorvExtension> fromFile(const std::u16string& path = u"C:\\ext\\greeter.kti") {
        auto ext = std::make_unique<CDorvExtension>();
        EXPECT_EQ(ext->LoadFromFile(path.c_str(), false, nullptr, nullptr), 0);
        ext->SetEnabled(true);
        // The keys are "DefaultSet." followed by the resource IDs of the document: name_resid
        // "n.name" gives "DefaultSet.n.name", and the description's "n.desc" gives the second one.
        // They are set by hand because no resource files exist beside the document.
        ext->m_resources[u"DefaultSet.n.name"] = u"Gr\u00fc\u00dfer";
        ext->m_resources[u"DefaultSet.n.desc"] = u"Sagt hallo.";
        return ext;
    }
    // Writes the model back as a document, so that two extensions can be compared in one step
    // instead of field by field.
    static std::u16string text(const CDorvExtension& ext) {
        std::u16string out;
        ext.WriteKti(0, out, false);
        return out;
    }

    int32_t prodId = -1;
};

TEST_F(ExtensionDatabase, SavedAndRestoredWithoutReadingTheFileAgain) {
    auto saved = fromFile();
    ASSERT_TRUE(saved->SaveToDatabase(prodId));
    ASSERT_GT(saved->GetExtId(), 0);
    const std::string where = " where ExtID = " + std::to_string(saved->GetExtId());
    // From the fourth value on: restart and enabled are 1, there are no configuration changes (0),
    // the signature's certificate type is "0", and an update URL without a method is stored as 1.
    EXPECT_EQ(machine("select ExtName, ProdID, ExtType, NeedRestart, Enabled, HasConfigChange, SignatureTypeID, "
                      "UpdateMethod, TimeStamp from Tb_ExtBasicInfo" + where),
              "Greeter|" + std::to_string(prodId) + "|1|1|1|0|0|1|0-0-0-0-0-0");
    // The expected bytes are UTF-8: C3 BC and C3 9F for the two non-ASCII letters. The literal is
    // split after 9F because the "e" that follows is a hexadecimal digit and would otherwise be
    // taken into the escape.
    EXPECT_EQ(machine("select NameResId, NameResStr, DescResStr from Tb_ExtL10nInfo" + where),
              "n.name|Gr\xC3\xBC\xC3\x9F" "er|Sagt hallo.");

    // The file changes; the restored model comes from the rows.
    suite::test::writeFile(onC("ext/greeter.kti"), "not an installation file");
    CDorvExtension restored;
    // The file no longer holds XML, so a result of 0 with matching fields shows that the rows
    // alone are enough for an extension without configuration changes.
    ASSERT_EQ(restored.Load(u"C:\\ext\\greeter.kti", nullptr), 0);
    EXPECT_EQ(restored.GetExtId(), saved->GetExtId());
    EXPECT_EQ(restored.m_prodId, prodId);
    EXPECT_EQ(restored.m_versionNumber.ToString(), u"1.2.3");
    EXPECT_TRUE(restored.m_enabledInDatabase);
    EXPECT_EQ(restored.m_storedUsersEnabled, u"dev");
    restored.m_resources = saved->m_resources;  // localised texts come from the resources folder
    EXPECT_EQ(text(restored), text(*saved));
}

TEST_F(ExtensionDatabase, WithChangeContainersTheFileIsReadForTheRest) {
    std::string withChanges = kKti;
    // The changes go in just before the closing tag, which keeps the document well formed. The tag
    // has to be found: with npos as the position, insert would throw std::out_of_range.
    withChanges.insert(withChanges.find("</dorvantis-extension>"),
                       "<configuration-changes><menu-insert insertAfter=\"x\"><menuitem name=\"Hi\" id=\"hi\" /></menu-insert>"
                       "</configuration-changes>\n");
    suite::test::writeFile(onC("ext/changes.kti"), withChanges);
    auto saved = fromFile(u"C:\\ext\\changes.kti");
    ASSERT_TRUE(saved->HasStoredConfigChanges());
    ASSERT_TRUE(saved->SaveToDatabase(prodId));
    // No where clause is needed, as this test saves a single extension. The stored 1 is what tells
    // a later Load that the rows do not hold the whole model.
    EXPECT_EQ(machine("select HasConfigChange from Tb_ExtBasicInfo"), "1");

    CDorvExtension restored;
    ASSERT_EQ(restored.Load(u"C:\\ext\\changes.kti", nullptr), 0);
    EXPECT_EQ(restored.GetExtId(), saved->GetExtId());
    EXPECT_TRUE(restored.IsEnabled());
    EXPECT_EQ(restored.m_configChanges.size(), 1u);
    EXPECT_EQ(restored.m_products.GetChildCount(), 2u) << "read from the file, not added twice";

    // One container without items is no configuration change.
    CDorvExtension empty;
    // A lone container counts only if it has items, as in the document above with its one menu
    // insert. Two containers count even when both are empty.
    empty.m_configChanges.push_back(new CDorvMasterConfigChanges);
    EXPECT_FALSE(empty.HasStoredConfigChanges());
    empty.m_configChanges.push_back(new CDorvMasterConfigChanges);
    EXPECT_TRUE(empty.HasStoredConfigChanges());
}

// Covers two ways to get an earlier ID back. A preinstalled extension takes m_previousExtId at
// each insert, while m_reuseIdOnce is used up by the first.
TEST_F(ExtensionDatabase, EarlierIdsAreReused) {
    auto preinstalled = fromFile();
    preinstalled->m_preInstalled = true;
    preinstalled->m_previousExtId = 40;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(preinstalled->SaveToDatabase(prodId));
        EXPECT_EQ(preinstalled->GetExtId(), 40);
        // The row goes and the ID returns to -1, so the next round inserts again instead of
        // updating, and must arrive at 40 a second time.
        ASSERT_TRUE(db()->DeleteExtension(40, false, true));
        preinstalled->SetExtId(-1);
    }
    auto once = fromFile();
    once->m_reuseIdOnce = true;
    once->m_previousExtId = 50;
    ASSERT_TRUE(once->SaveToDatabase(prodId));
    EXPECT_EQ(once->GetExtId(), 50);
    once->SetExtId(-1);
    ASSERT_TRUE(once->SaveToDatabase(prodId));
    // Row 50 is still in the table, so the new ID is the one after it, 51.
    EXPECT_EQ(once->GetExtId(), 51) << "the second insert takes a new id";
}

TEST_F(ExtensionDatabase, LaterSavesOnlyUpdate) {
    auto ext = fromFile();
    ASSERT_TRUE(ext->SaveToDatabase(prodId));
    const std::string where = " from Tb_ExtBasicInfo where ExtID = " + std::to_string(ext->GetExtId());

    // Enabled state, user lists, localised texts.
    ext->SetEnabled(false);
    // The stored lists are what the current lists are compared with. Setting them equal first
    // leaves "webdev" as the one difference, and that makes the save write "dev;webdev".
    ext->m_storedUsersEnabled = ext->m_usersEnabled;
    ext->m_storedUsersInstalled = ext->m_usersInstalled;
    ext->AddUserEnabled(u"webdev");
    ext->m_resources[u"DefaultSet.n.name"] = u"Greeter 2";
    ASSERT_TRUE(ext->SaveToDatabase(prodId));
    EXPECT_EQ(machine("select Enabled, PluginExtEnabledUsers" + where), "0|dev;webdev");
    EXPECT_FALSE(ext->m_enabledInDatabase);
    EXPECT_EQ(machine("select NameResStr from Tb_ExtL10nInfo"), "Greeter 2");
    EXPECT_EQ(machine("select count(*) from Tb_ExtBasicInfo"), "1");

    // Unchanged lists are not written; a plug-in for the current user never sends them.
    ext->m_storedUsersEnabled = u"DEV;WEBDEV";
    EXPECT_FALSE(ext->UpdatePerUserInfo()) << "equal without letter case";
    ext->m_pluginManagerType = 1;
    ext->AddUserEnabled(u"third");
    EXPECT_FALSE(ext->UpdatePerUserInfo());
    EXPECT_EQ(machine("select PluginExtEnabledUsers" + where), "dev;webdev");

    CDorvExtension unsaved;
    // An extension that has no ID yet has no row to update, so the call reports false.
    EXPECT_FALSE(unsaved.UpdateEnabledState());
    unsaved.SetFilePath(u"C:\\ext\\greeter.kti");
    // Starts at -1 so that the comparison below can hold only if the lookup by path has set it.
    int32_t id = -1;
    EXPECT_TRUE(unsaved.FindExtIdByPath(id));
    EXPECT_EQ(id, ext->GetExtId());
}

TEST_F(ExtensionDatabase, PerUserExtensionsAndDynamicDependencies) {
    suite::test::writeFile(folder() / "home" / "ext" / "mine.kti", kKti);
    auto mine = fromFile(std::u16string(db()->GetProfileFolder()) + u"ext\\mine.kti");
    // Destination type 2 means per user, 0 per machine. It decides the database that receives the
    // row: this one is read back through user() and gets the negative ID -2.
    mine->m_destinationType = 2;
    ASSERT_TRUE(mine->SaveToDatabase(prodId));
    EXPECT_EQ(mine->GetExtId(), -2);
    EXPECT_EQ(user("select ExtName from Tb_ExtBasicInfo"), "Greeter");

    auto base = fromFile();
    // The dependency in the document asks for the name "Base", so the second copy of Greeter has
    // to be renamed before it can be linked.
    base->m_name = u"Base";
    base->m_destinationType = 0;
    ASSERT_TRUE(base->SaveToDatabase(prodId));
    EXPECT_FALSE(mine->SaveDependencies()) << "no links yet";
    std::vector<CDorvExtension*> all = {mine.get(), base.get()};
    base->m_versionNumber.Parse(u"1.0");
    // Has to come before SaveDependencies, which writes the links and not the dependency records
    // of the document; without links it returns false, as just seen.
    mine->ResolveDependencies(all, true);
    ASSERT_TRUE(mine->SaveDependencies());
    // Both ends are stored as a pair of user and extension: 1 and -2 for the per-user extension,
    // -1 and a positive ID for the one per machine.
    EXPECT_EQ(machine("select UserID, ExtID, NecessaryUserID, NecessaryExtID from Tb_ExtDependency"),
              "1|-2|-1|" + std::to_string(base->GetExtId()));

    // Knows nothing but its ID. The link comes from the saved row, and the list passed in turns
    // the stored ID into the pointer to base.
    CDorvExtension again;
    again.SetExtId(-2);
    again.ResolveDependenciesFromDatabase(all);
    ASSERT_NE(again.GetNecessaryExtensions(), nullptr);
    EXPECT_EQ(*again.GetNecessaryExtensions(), std::vector<CDorvExtension*>{base.get()});
}

}  // namespace
