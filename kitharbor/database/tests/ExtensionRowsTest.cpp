// An extension's rows saved in one transaction and loaded back.
#include "kitharbor/database/tests/DatabaseFixture.h"
#include "platform/testsupport/InChild.h"

#include <sqlite3.h>

#include <atomic>
#include <new>

namespace {

using namespace db_test;

// An extension's five lists.
struct Lists {
    // The five lists stand in the order in which SaveExtension and LoadExtension take them, and
    // text() writes them in the same order.
    CDorvExtensionProducts products;
    CDorvExtensionFiles files;
    CDorvExtensionTokens tokens;
    CDorvExtensionSignInfos signatures;
    CDorvExtensionDeps deps;

    // The lists as the installation-file writer writes them: equal texts, equal lists.
    std::u16string text() const {
        // All five lists append to one string, so a single comparison shows a difference in any
        // element, attribute or order.
        std::u16string out;
        for (const CDorvXmlObject* list :
             std::initializer_list<const CDorvXmlObject*>{&products, &files, &tokens, &signatures, &deps})
            list->Write(0, out);
        return out;
    }
};

// Works with one product row and an extension record whose path decides the database: a path below
// the user's profile goes to the user database, another one to the machine database.
class ExtensionRows : public Database {
protected:
    // The base set-up comes first because addProduct already opens the databases through db().
    void SetUp() override {
        Database::SetUp();
        prodId = addProduct(u"Host");
    }

    // Gives most fields a value other than the usual default, so a column that gets lost or
    // swapped shows up on reading. Multilingual, NeedRestart and HasConfigChange are left alone,
    // and the tests count on them being false here.
    ExtBasicInfo record(const std::u16string& path) const {
        ExtBasicInfo info;
        info.FilePath = path;
        // Umlauts, an ampersand and single quotes check the conversion between UTF-16 and UTF-8
        // and that the name does not end an SQL string early.
        info.ExtName = u"Gr\u00fc\u00dfe & 'quotes'";
        info.ExtIDInFile = u"com.example.greet";
        info.ExtVersion = u"1.2.3";
        info.ProdID = prodId;
        info.ExtType = 26;
        info.ExtTypeLabel = u"utility";
        info.PkgType = 2;
        info.Locked = true;
        info.Enabled = true;
        info.ShowFiles = true;
        info.ForceCheck = true;
        info.ExtDestType = 1;
        info.ExtInstallPolicy = 4;
        info.PluginMgrTypeID = 2;
        info.UpdateMethod = 1;
        info.SignatureTypeID = 3;
        info.Encoding = 65001;
        info.XmlDecl = u"<?xml version=\"1.0\"?>";
        info.Icon = u"icon.png";
        info.DefaultLang = u"de_DE";
        info.TimeStamp = u"2012-3-7-14-5-9";
        info.AuthorName = u"Author";
        info.DescText = u"Text";
        info.DescHref = u"http://example.com";
        info.DescSource = u"source";
        info.UpdateURL = u"https://example.com/update";
        info.EULA = u"eula";
        info.UIAccess = u"menu";
        info.PluginExtInstalledUsers = u"dev;webdev";
        info.PluginExtEnabledUsers = u"dev";
        return info;
    }

    // Fills each list with values the tests compare literally, so a change here must be carried
    // into the expected rows. Pass false for withReaderElement when building what a load should
    // return, since the extra element is not stored.
    static void fill(Lists& l, bool withReaderElement = true) {
        auto* p = new CDorvExtensionProduct;
        p->SetProductName(u"Host");
        p->SetVersion(u"11.5");
        p->SetMaxVersion(u"12");
        p->SetFamilyName(u"Family");
        p->SetPrimary(true);
        p->SetMaxVersionOpen(true);
        p->SetPlatform(2);
        p->SetBit(2);
        l.products.AddChild(p);
        // Only the name and the required flag are set, so this row shows the defaults and the
        // flags opposite to the first: "Other|0|1|0|0|0" against "Host|1|0|1|2|2".
        auto* second = new CDorvExtensionProduct;
        second->SetProductName(u"Other");
        second->SetRequired(true);
        l.products.AddChild(second);
        // The three files differ only in name and destination. The name c.png and its last place
        // matter to the test whose trigger refuses the third row.
        for (const char16_t* name : {u"a.js", u"b.htm", u"c.png"}) {
            auto* f = new CDorvExtensionFile;
            f->SetFileSrc(name);
            f->SetFileDest(u"$dreamweaver\\Configuration\\" + std::u16string(name));
            f->SetPlatformId(2);
            f->SetShared(true);
            f->SetIsResFile(true);
            f->SetFileTypeId(1);
            f->SetLocale(u"ja_JP");
            // The version carries a textual tail that must survive storing. No minimum version is
            // set, so its column is expected to be NULL.
            f->SetMaxVersion(CDorvVersionNumber(u"12.0.1.beta"));
            f->SetWinExt(u".js");
            f->SetTmvrId(u"tm");
            f->SetAddToTrustFile(true);
            l.files.AddChild(f);
        }
        if (withReaderElement)
            l.files.AddChild(new CDorvXmlObject(u"kept-by-the-reader"));  // not a record: not stored
        auto* t = new CDorvExtensionToken;
        t->SetTokenName(u"$tok");
        t->SetTokenPrompt(u"Where?");
        t->SetTokenDefault(u"C:\\");
        t->SetTokenValue(u"D:\\");
        l.tokens.AddChild(t);
        auto* s = new CDorvExtensionSignInfo;
        s->SetSigName(u"sig");
        s->SetExtType(u"utility");
        s->SetCertType(u"x509");
        s->SetPublisher(u"Talvo");
        s->SetSigned(true);
        l.signatures.AddChild(s);
        auto* d = new CDorvExtensionDep;
        d->SetExtName(u"Base");
        d->SetVersion(u"1");
        d->SetMinVersion(u"0.9");
        d->SetMaxVersion(u"2");
        l.deps.AddChild(d);
    }

    // Returns the id of the saved extension, or -1 when nothing was saved.
    int32_t save(const ExtBasicInfo& info, const Lists& l) {
        return db()->SaveExtension(info, l.products, l.files, l.tokens, l.signatures, l.deps);
    }
    // Returns false when no extension can be read for the path. The path also selects the database
    // that is searched.
    bool load(const std::u16string& path, ExtBasicInfo& info, Lists& l) {
        return db()->LoadExtension(path, info, l.products, l.files, l.tokens, l.signatures, l.deps);
    }

    // Set anew by SetUp for each test, because record() puts it into every extension it makes.
    int32_t prodId = -1;
};

// Checks the stored rows with the sqlite3 tool first and the loader second, so an error made alike
// in writing and reading cannot hide.
TEST_F(ExtensionRows, AMachineWideExtensionIsWrittenWholeAndReadsBackEqual) {
    Lists saved;
    fill(saved);
    const std::u16string path = u"C:\\Program Files\\Host\\Extensions\\greet.kti";
    const int32_t extId = save(record(path), saved);
    // An assertion that stops the test, since the queries below are built from this id.
    ASSERT_GT(extId, 0);
    const std::string id = std::to_string(extId);
    const std::string where = " where ExtID = " + id;

    // The values follow the column order: "2|0|1|1|4|1|0|1" runs from PkgType 2 and Multilingual 0
    // to NeedRestart 0 and ShowFiles 1. The language is stored as a dictionary id, de_DE as 3, and
    // PosixPath equals FilePath. The expected literal is split before the "e" because that letter
    // would otherwise be read as part of the hex escape.
    EXPECT_EQ(machine("select ExtName, ExtIDInFile, ExtVersion, ProdID, ExtType, ExtTypeLabel, PkgType, Multilingual, "
                      "Locked, ExtDestType, ExtInstallPolicy, Enabled, NeedRestart, ShowFiles, Icon, PluginMgrTypeID, "
                      "DefaultLangID, PosixPath = FilePath, FilePath, SignatureTypeID, PluginExtInstalledUsers from "
                      "Tb_ExtBasicInfo" + where),
              "Gr\xC3\xBC\xC3\x9F" "e & 'quotes'|com.example.greet|1.2.3|" + std::to_string(prodId) +
                  "|26|utility|2|0|1|1|4|1|0|1|icon.png|2|3|1|C:\\Program Files\\Host\\Extensions\\greet.kti|3|dev;webdev");
    // Ordering by rowid gives the order of insertion, which must be the order of the list.
    EXPECT_EQ(machine("select ProdName, IsPrimary, Required, RightOpen, PlatformID, Bit from Tb_ExtProductInfo" + where +
                      " order by rowid"),
              "Host|1|0|1|2|2\nOther|0|1|0|0|0");
    // quote() prints NULL as a word; without it the tool would show NULL and an empty text alike.
    // The locale ja_JP is stored as the dictionary id 6.
    EXPECT_EQ(machine("select FileSrc, quote(MinVersion), MaxVersion, LocaleID from Tb_ExtFileInfo" + where +
                      " order by rowid"),
              "a.js|NULL|12.0.1.beta|6\nb.htm|NULL|12.0.1.beta|6\nc.png|NULL|12.0.1.beta|6");
    EXPECT_EQ(machine("select count(*) from Tb_ExtL10nInfo"), "0") << "not multilingual";
    EXPECT_EQ(machine("select TokenName, TokenValue from Tb_CustomTokenInfo" + where), "$tok|D:\\");
    EXPECT_EQ(machine("select SigName, Publisher, Signed from Tb_ExtSignatureInfo" + where), "sig|Talvo|1");
    EXPECT_EQ(machine("select ExtName, MinVersion from Tb_ExtDependencyInfo" + where), "Base|0.9");
    // The path lies outside the profile, so the user database must not get a row.
    EXPECT_EQ(user("select count(*) from Tb_ExtBasicInfo"), "0");

    ExtBasicInfo info;
    Lists loaded;
    ASSERT_TRUE(load(path, info, loaded));
    EXPECT_EQ(info.ExtID, extId);
    EXPECT_EQ(info.ExtName, record(path).ExtName);
    EXPECT_EQ(info.DefaultLang, u"de_DE");
    EXPECT_EQ(info.PluginExtEnabledUsers, u"dev");
    EXPECT_EQ(info.ExtInstallPolicy, 4);
    EXPECT_TRUE(info.Locked && info.Enabled && info.ShowFiles && info.ForceCheck && !info.NeedRestart);
    EXPECT_EQ(info.Encoding, 65001);
    EXPECT_EQ(info.XmlDecl, u"<?xml version=\"1.0\"?>");
    Lists expected;
    // Built without the reader element: the loaded list holds records only, and the texts would
    // differ otherwise.
    fill(expected, false);
    EXPECT_EQ(loaded.text(), expected.text());

    // Starts at -1 so that a call which reports success without setting the id is noticed.
    int32_t found = -1;
    EXPECT_TRUE(db()->GetExtIdByFilePath(path, found));
    EXPECT_EQ(found, extId);
}

// Per-user ids count down from -2, which keeps them apart from the positive machine-wide ids and
// from -1, the failure value of a save.
TEST_F(ExtensionRows, PerUserExtensionsLiveInTheUserDatabaseWithIdsBelowMinusOne) {
    const std::u16string first = u"C:\\Users\\dev\\AppData\\Roaming\\Host\\one.kti";
    const std::u16string second = u"C:\\Users\\dev\\AppData\\Roaming\\Host\\two.kti";
    Lists lists;
    fill(lists);
    ExtBasicInfo info = record(first);
    // This flag is what brings a row into Tb_ExtL10nInfo; the machine-wide test leaves it off and
    // finds that table empty.
    info.Multilingual = true;
    info.NameResId = u"name.id";
    info.ExtResStrings[0] = u"Localised name";
    EXPECT_EQ(save(info, lists), -2);
    EXPECT_EQ(save(record(second), Lists()), -3);
    // Descending order lists -2 before -3, that is, in the order of saving.
    EXPECT_EQ(user("select ExtID || ':' || ExtName from Tb_ExtBasicInfo order by ExtID desc"),
              "-2:Gr\xC3\xBC\xC3\x9F" "e & 'quotes'\n-3:Gr\xC3\xBC\xC3\x9F" "e & 'quotes'");
    EXPECT_EQ(user("select ExtID, NameResId, NameResStr from Tb_ExtL10nInfo"), "-2|name.id|Localised name");
    // fill() adds four children to the file list, but only the three file records become rows.
    EXPECT_EQ(user("select count(*) from Tb_ExtFileInfo where ExtID = -2"), "3");
    EXPECT_EQ(machine("select count(*) from Tb_ExtBasicInfo"), "0");

    int32_t found = -1;
    EXPECT_FALSE(db()->GetExtIdByFilePath(first, found)) << "machine-wide rows only";
    ExtBasicInfo back;
    Lists loaded;
    ASSERT_TRUE(load(first, back, loaded));
    EXPECT_EQ(back.ExtID, -2);
    EXPECT_EQ(back.NameResId, u"name.id");
    EXPECT_EQ(back.ExtResStrings[0], u"") << "the resource strings are not read";
    EXPECT_EQ(loaded.files.GetChildCount(), 3u);
    EXPECT_EQ(loaded.deps.GetChildCount(), 1u);
}

TEST_F(ExtensionRows, AGivenIdIsKept) {
    ExtBasicInfo info = record(u"C:\\ext\\a.kti");
    // An id set beforehand is used as it stands, while record() leaves the default, for which a
    // save picks a new one.
    info.ExtID = 41;
    EXPECT_EQ(save(info, Lists()), 41);
    EXPECT_EQ(save(record(u"C:\\ext\\b.kti"), Lists()), 42) << "new ids continue above";
    info = record(u"C:\\Users\\dev\\x.kti");
    info.ExtID = -17;
    EXPECT_EQ(save(info, Lists()), -17);
    // The counter of the user database moves past the given id: -17 leaves -18.
    EXPECT_EQ(user("select NextID from GenerateExtensionID"), "-18");
    EXPECT_EQ(machine("select ExtID from Tb_ExtBasicInfo order by ExtID"), "41\n42");
    EXPECT_EQ(machine("select count(*) from Tb_ExtProductInfo"), "0") << "no products: no rows, still committed";
}

TEST_F(ExtensionRows, AFailingThirdFileRowLeavesNoRowAtAll) {
    db();
    // The trigger refuses only c.png, so a.js and b.htm have been inserted when the save fails.
    // The zero counts below therefore show a rollback, not a save that never began.
    sql(machineDb(), "create trigger NoThird before insert on Tb_ExtFileInfo when new.FileSrc = 'c.png' "
                     "begin select raise(abort, 'refused'); end;");
    Lists lists;
    fill(lists);
    EXPECT_EQ(save(record(u"C:\\ext\\x.kti"), lists), -1);
    for (const char* table : {"Tb_ExtBasicInfo", "Tb_ExtProductInfo", "Tb_ExtFileInfo"})
        EXPECT_EQ(machine(std::string("select count(*) from ") + table), "0") << table;
    // The first line is the program's own message, the second the text SQLite reports, here the
    // one given to raise().
    EXPECT_EQ(logLines("ERROR"),
              (std::vector<std::string>{"Failed to save extension file info to database, returned error message is: ",
                                        "refused"}));
    // The connection is not left inside the transaction.
    sql(machineDb(), "drop trigger NoThird");
    EXPECT_GT(save(record(u"C:\\ext\\x.kti"), lists), 0);
    // Three rows and not five: the two file rows of the failed attempt did not come back with this
    // commit.
    EXPECT_EQ(machine("select count(*) from Tb_ExtFileInfo"), "3");
}

TEST_F(ExtensionRows, DictionaryJoinsAndChangedExtensions) {
    Lists lists;
    fill(lists);
    // Added after the reader element, which is not stored, so this fifth child loads as the
    // fourth, at index 3.
    auto* unknown = new CDorvExtensionFile;
    unknown->SetFileSrc(u"unknown-locale");
    unknown->SetLocale(u"xx_YY");
    lists.files.AddChild(unknown);
    const int32_t extId = save(record(u"C:\\ext\\x.kti"), lists);
    ASSERT_GT(extId, 0);
    // An unknown locale is stored as the empty one and reads back empty.
    ExtBasicInfo info;
    Lists loaded;
    ASSERT_TRUE(load(u"C:\\ext\\x.kti", info, loaded));
    ASSERT_EQ(loaded.files.GetChildCount(), 4u);
    // The list hands out its children as general XML objects, so the file's own getters need a
    // cast.
    const auto* last = dynamic_cast<const CDorvExtensionFile*>(loaded.files.Children()[3]);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetFileSrc(), u"unknown-locale");
    EXPECT_EQ(last->GetLocale(), u"");
    EXPECT_TRUE(last->GetMinVersion().IsEmpty());

    // A row whose locale id the dictionary lacks is not read back (the readers join it).
    sql(machineDb(), "update Tb_ExtFileInfo set LocaleID = 999 where FileSrc = 'a.js'");
    // A fresh set of lists, so the four files loaded before cannot enter the count. Only a.js
    // drops out, which leaves three.
    Lists again;
    ASSERT_TRUE(load(u"C:\\ext\\x.kti", info, again));
    EXPECT_EQ(again.files.GetChildCount(), 3u);
    // Here the join concerns the extension's main row, so an unknown id makes the whole load fail
    // instead of leaving out one file.
    sql(machineDb(), "update Tb_ExtBasicInfo set DefaultLangID = 999");
    EXPECT_FALSE(load(u"C:\\ext\\x.kti", info, again));

    // With configuration changes only the record is filled.
    ExtBasicInfo changed = record(u"C:\\ext\\changed.kti");
    // Saved after the update above, so its own language id is still a known one. The save is given
    // full lists, yet the load must leave them empty.
    changed.HasConfigChange = true;
    ASSERT_GT(save(changed, lists), 0);
    ExtBasicInfo back;
    Lists none;
    ASSERT_TRUE(load(u"C:\\ext\\changed.kti", back, none));
    EXPECT_TRUE(back.HasConfigChange);
    EXPECT_EQ(none.text(), Lists().text());
    EXPECT_FALSE(load(u"C:\\ext\\missing.kti", back, none));
}

}  // namespace

namespace {

// SQLite's allocator in a child process of the test's own, made to fail on demand.
std::atomic<bool> g_failAllocations{false};
// Holds SQLite's own allocator. It must be filled before the failing functions are installed, as
// they pass each request on to it while the flag is off.
sqlite3_mem_methods g_systemAllocator{};
// A null result is how an allocator tells SQLite that memory has run out.
void* failingMalloc(int size) { return g_failAllocations ? nullptr : g_systemAllocator.xMalloc(size); }
// On failure the old block stays as it was, as SQLite expects of a realloc.
void* failingRealloc(void* memory, int size) {
    return g_failAllocations ? nullptr : g_systemAllocator.xRealloc(memory, size);
}

// A text SQLite cannot give for want of memory (here the conversion out of a UTF-16 database
// fails) is not read as an empty one, which would lose it where the row is used or saved back:
// its read throws std::bad_alloc, as an allocation that fails, and resets the statement, so that
// it holds no read open. Stepped again, the text is read once there is memory again, and NULL is
// read as empty.
TEST(ColumnText, AValueThatCannotBeHadForWantOfMemoryIsNotReadAsEmpty) {
    // The allocator is set for the whole process, so the change is kept to a child. The child
    // answers with a text naming what went wrong, and an empty one means success.
    const std::string answer = suite::test::inChild([] {
        // SQLite accepts a new allocator only while it is not initialised.
        sqlite3_shutdown();
        sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_systemAllocator);
        // Starting from a copy keeps the remaining functions, such as xFree, so memory can be
        // released even while allocations fail.
        sqlite3_mem_methods failing = g_systemAllocator;
        failing.xMalloc = failingMalloc;
        failing.xRealloc = failingRealloc;
        if (sqlite3_config(SQLITE_CONFIG_MALLOC, &failing) != SQLITE_OK || sqlite3_initialize() != SQLITE_OK)
            return std::string("SQLite's allocator cannot be set");
        sqlite3* db = nullptr;
        sqlite3_stmt* select = nullptr;
        // The encoding must be set before the first table is made, or it has no effect. The second
        // column is a constant NULL for the last check.
        if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
            sqlite3_exec(db, "PRAGMA encoding = 'UTF-16le'; CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('1.0.0');",
                         nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "SELECT v, NULL FROM t", -1, &select, nullptr) != SQLITE_OK ||
            sqlite3_step(select) != SQLITE_ROW)
            return std::string("the table cannot be made: ") + sqlite3_errmsg(db);
        std::string result;
        std::u16string out;
        // Switched on only once the row is ready, so the read of the text is the one SQLite step
        // that can fail. C++ strings do not use this allocator and keep working.
        g_failAllocations = true;
        try {
            DBWrapper::GetColumnText(select, 0, out);
            result = "without memory the value was read as \"" + talvo::utf16_to_utf8(out) + "\"; ";
        } catch (const std::bad_alloc&) {
        }
        // Switched off before the further SQLite calls, which need memory again.
        g_failAllocations = false;
        // A statement counts as busy from its first row until it finishes or is reset, so this
        // shows whether the failed read reset it.
        if (sqlite3_stmt_busy(select)) result += "the statement still runs; ";
        // After the reset the query starts over and gives its single row again; without it this
        // step would report the end.
        if (sqlite3_step(select) != SQLITE_ROW) return result + "no row when stepped again";
        DBWrapper::GetColumnText(select, 0, out);
        if (out != u"1.0.0") result += "then read as \"" + talvo::utf16_to_utf8(out) + "\"; ";
        // out still holds "1.0.0" from the read before, so the NULL has to clear it, not merely
        // leave it alone.
        DBWrapper::GetColumnText(select, 1, out);
        if (!out.empty()) result += "NULL read as \"" + talvo::utf16_to_utf8(out) + "\"";
        sqlite3_finalize(select);
        sqlite3_close(db);
        return result;
    });
    EXPECT_EQ(answer, "");
}

}  // namespace
