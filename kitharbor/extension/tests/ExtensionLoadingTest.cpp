// Loading with its checks, matching host products, destination tokens, destination type and
// install policy.
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/extension/tests/TestProduct.h"
#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvXMLParser.h"
#include "kitharbor/zrfc/Unicode.h"

namespace {

using namespace extension_test;
using zrfc_test::W;

// Adds a user profile to the extension machine. Whether a destination counts as per user depends
// on its lying below C:\Users\dev, so the tests place their token values on one side or the other
// of that folder.
class Loading : public ExtensionMachine {
protected:
    void SetUp() override {
        ExtensionMachine::SetUp();
        // The user's profile, so that paths below it count as per user.
        auto key = platform::registry::Key::create(platform::registry::Hive::LocalMachine,
                                                   "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1001");
        ASSERT_TRUE(key && key->setString("ProfileImagePath", u"C:\\Users\\dev"));
        std::filesystem::create_directories(onC("Users/dev"));
    }

    // Unlike read() of the base class, this goes through LoadFromFile and so includes the model's
    // own checks. A result of 0 does not mean that there were no messages: several tests below
    // load with 0 and then find entries in errors. The file is overwritten by each call, so a test
    // that needs an earlier document has to write it again.
    int32_t load(CDorvExtension& ext, const std::string& text) {
        suite::test::writeFile(onC("ext/x.kti"), text);
        errors.clear();
        warnings.clear();
        return ext.LoadFromFile(u"C:\\ext\\x.kti", false, &errors, &warnings);
    }
    static std::vector<std::string> texts(const CDorvStringVector& list) {
        std::vector<std::string> out;
        for (const CDorvString& s : list)
            out.push_back(talvo::utf16_to_utf8(s));
        return out;
    }
    static std::string files(const std::string& body) { return "<files>\n" + body + "\n</files>"; }
};

// Token names are found without regard to case, as "$App" and "$APP" show. A token with an empty
// value is treated like one that is missing and gives -6.
TEST_F(Loading, DestinationTokens) {
    CDorvStringMap tokens;
    tokens.SetAt(u"app", u"C:\\Program Files\\App");
    tokens.SetAt(u"empty", u"");
    tokens.SetAt(u"user", u"C:\\Users\\dev\\AppData\\");
    // Builds a chain to test the limit on nested tokens. Starting at $t2, the values of t2, t3,
    // t4, t5 and t6 are put in, which makes five substitutions and is still allowed. Starting at
    // $t1 takes six and fails.
    for (int i = 1; i <= 6; ++i)  // t1 -> $t2\ ... -> t6 -> C:\end
        tokens.SetAt(u"t" + W(std::to_string(i)), i < 6 ? u"$t" + W(std::to_string(i + 1)) : u"C:\\end");
    struct Case {
        const char* in;
        int32_t result;
        const char* out;
    };
    // Successful paths use backslashes and end in exactly one, even where the input is empty. The
    // value of "user" already ends in a backslash, and joining it to "/Menus" does not double it.
    // A single leading backslash is dropped, while the two of a server path stay.
    const Case cases[] = {
        {"$App\\Commands", 0, "C:\\Program Files\\App\\Commands\\"},
        {"$APP", 0, "C:\\Program Files\\App\\"},
        {"$user/Menus\\x.xml", 0, "C:\\Users\\dev\\AppData\\Menus\\x.xml\\"},
        {"$missing\\x", -6, nullptr},
        {"$empty\\x", -6, nullptr},
        {"$t2\\x", 0, "C:\\end\\x\\"},  // five substitutions
        {"$t1\\x", -6, nullptr},        // a sixth one
        {"C:/dir/f", 0, "C:\\dir\\f\\"},
        {"\\single\\lead", 0, "single\\lead\\"},
        {"\\\\server\\share", 0, "\\\\server\\share\\"},
        {"", 0, "\\"},
    };
    for (const Case& c : cases) {
        std::u16string path = W(c.in);
        EXPECT_EQ(CDorvExtension::ExpandDestinationTokens(tokens, path), c.result) << c.in;
        // After a failure the table makes no statement about the contents of path.
        if (c.out != nullptr) {
            EXPECT_EQ(talvo::utf16_to_utf8(path), c.out) << c.in;
        }
    }
}

// The types are 0 for files that go to machine folders, 2 for files below the user's profile and 4
// for a mixture. Records that do not count, such as those for the Mac, must not turn a 0 into a 4.
TEST_F(Loading, DestinationTypeFollowsWhereTheFilesGo) {
    TestProduct host(u"Quill", u"12.0");
    host.table.SetAt(u"q", u"C:\\Program Files\\Quill");
    host.table.SetAt(u"userconfig", u"C:\\Users\\dev\\AppData\\Roaming\\Quill");
    // Two paths in one value, separated by a tab. The first lies in the profile and the second
    // does not, so the result shows which of them is used.
    host.table.SetAt(u"locale", u"C:\\Users\\dev\\a\tC:\\Program Files\\b");
    struct Case {
        const char* name;
        std::string files;
        int32_t type;
    };
    const Case cases[] = {
        {"machine only", R"(<file source="a" destination="$q\Commands" />)", 0},
        {"user only", R"(<file source="a" destination="$userconfig\Commands" />)", 2},
        {"both", R"(<file source="a" destination="$q" /><file source="b" destination="C:\Users\dev\x" />)", 4},
        {"only tmvr files", R"(<file source="a" destination="$userconfig" file-type="tmvr" />)", 0},
        {"a mac file is not counted", R"(<file source="a" destination="$q" /><file source="b" destination="$userconfig" platform="mac" />)", 0},
        {"the first of tab-separated paths decides", R"(<file source="a" destination="$locale\x" />)", 2},
        {"the extension store token is not examined", R"(<file source="a" destination="$ExtensionSpecificKHStore\x" />)", 0},
    };
    for (const Case& c : cases) {
        CDorvExtension ext;
        ASSERT_EQ(load(ext, kti("<products><product name=\"Quill\" /></products>" + files(c.files))), 0) << c.name;
        int32_t type = -1;
        // The type is asked for in two ways, with a result code here and as a plain value below,
        // and both have to give the same answer.
        EXPECT_EQ(ext.CheckPerMachineOrPerUserExtensionForOneProduct(&host, type, false), 0) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(ext.GetDestinationType(&host), c.type) << c.name;
    }
    // A missing token leaves the record's kind as it was and logs the record.
    CDorvExtension missing;
    ASSERT_EQ(load(missing, kti(files(R"(<file source="a" destination="$nothing\x" />)"))), 0);
    // Starts at -1, so the 0 expected below must have been set by the call, although the one file
    // record could not be placed.
    int32_t type = -1;
    EXPECT_EQ(missing.CheckPerMachineOrPerUserExtensionForOneProduct(&host, type, false), 0);
    EXPECT_EQ(type, 0);
    const auto* file = dynamic_cast<const CDorvExtensionFile*>(missing.m_files.Children().at(0));
    ASSERT_NE(file, nullptr);
    // Kind 9 is the value of a record whose destination was not determined. The same number
    // appears as type and policy in the other tests where nothing could be decided.
    EXPECT_EQ(file->GetDestinationKind(), 9);
    EXPECT_EQ(host.asked.back(), u"$nothing\\x|C:\\Program Files\\Quill\\") << "the tokens are asked per destination";
}

// The policy combines two facts: where the files go and which store holds the installation file.
// Files per user give 2 from the machine store and 3 from the user's store; a mixture gives 4 and
// 5 in the same order. Files per machine with the machine store give 0.
TEST_F(Loading, InstallPolicyFollowsWhereTheInstallationFileLies) {
    TestProduct host(u"Quill", u"12.0");
    host.table.SetAt(u"user", u"C:\\Users\\dev\\Quill");
    host.table.SetAt(u"q", u"C:\\Program Files\\Quill");
    // One folder is given without a closing backslash and one with it, so both forms have to work.
    host.SetStoreFolders(u"C:\\Store\\Machine", u"C:\\Users\\dev\\Store\\");
    suite::test::writeFile(onC("Store/Machine/m.kti"), "");
    suite::test::writeFile(zrfc_test::folder() / "home" / "Store" / "u.kti", "");  // C:\Users\dev is the profile
    struct Case {
        const char* file;
        std::string files;
        int32_t result;
        int32_t policy;
    };
    const Case cases[] = {
        {"m.kti", R"(<file source="a" destination="$q" />)", 0, 0},
        {"m.kti", R"(<file source="a" destination="$user" />)", 0, 2},
        {"u.kti", R"(<file source="a" destination="$user" />)", 0, 3},
        {"m.kti", R"(<file source="a" destination="$user" /><file source="b" destination="$q" />)", 0, 4},
        {"u.kti", R"(<file source="a" destination="$user" /><file source="b" destination="$q" />)", 0, 5},
        {"elsewhere.kti", R"(<file source="a" destination="$user" />)", -1, 9},
    };
    for (const Case& c : cases) {
        CDorvExtension ext;
        ASSERT_EQ(load(ext, kti(files(c.files))), 0);
        // The folder in this path does not exist on the test disk. The file is found by its name
        // in one of the two stores, so m.kti leads to the machine store and u.kti to the user's.
        // The name elsewhere.kti is in neither, which gives -1 and policy 9.
        ext.SetFilePath(u"C:\\somewhere\\" + W(c.file));
        int32_t policy = -1;
        EXPECT_EQ(ext.ComputeInstallPolicy(&host, policy), c.result) << c.file << c.files;
        EXPECT_EQ(policy, c.policy) << c.file << c.files;
        // Has no result code, so a failed computation shows up here as the value 9.
        EXPECT_EQ(ext.GetInstallPolicy(&host), c.policy);
    }
}

// The host "Quill" 12.0 fits the first entry: names compare without case, and version "10" admits
// 12.0 but not 9.0. Brush fits through its family, "GRAPHICS", although the entry with its own
// name is for the Mac and does not apply.
TEST_F(Loading, SeveralProductEntriesTakeEveryMatchedHost) {
    TestProduct quill(u"Quill", u"12.0", u"Web", 2);
    TestProduct old(u"Quill", u"9.0", u"Web");
    TestProduct other(u"Brush", u"12.0", u"Graphics");
    // The same token leads to the profile for Brush and to Program Files for Quill, so a single
    // file record can have both destinations.
    other.table.SetAt(u"home", u"C:\\Users\\dev\\Brush");
    quill.table.SetAt(u"home", u"C:\\Program Files\\Quill");
    old.table.SetAt(u"home", u"C:\\Program Files\\Quill9");
    CDorvExtension ext;
    ASSERT_EQ(load(ext, kti(R"(<products>
<product name="quill" version="10" bit="64" />
<product familyname="GRAPHICS" />
<product name="Brush" platform="mac" />
</products>)" + files(R"(<file source="a" destination="$home" />)"))),
              0);
    // Must run before the comparison below, as it fills m_supportedProducts. The matches stand in
    // the order of the hosts passed in.
    ext.MatchSupportedProducts({&quill, &old, &other});
    ASSERT_EQ(ext.m_supportedProducts, (std::vector<CDorvProduct*>{&quill, &other}));
    int32_t type = -1;
    // Takes in the matched hosts and not just the first argument: Quill alone would give 0 and
    // Brush alone 2, which together make 4.
    EXPECT_EQ(ext.ComputeDestinationType(&quill, {&quill, &old, &other}, type), 0);
    EXPECT_EQ(type, 4) << "per machine for one host, per user for the other";
    EXPECT_EQ(ext.GetPrimaryProductEntry(&other), nullptr) << "the first entry was made primary, for quill only";
    EXPECT_NE(ext.GetPrimaryProductEntry(&quill), nullptr);
    EXPECT_TRUE(ext.HasProductConstraints());

    CDorvExtension none;
    ASSERT_EQ(load(none, kti("")), 0);
    // A document without product entries matches no host, so there is nothing to compute from. The
    // 4 left in type by the call above is replaced by 9.
    EXPECT_EQ(none.ComputeDestinationType(&quill, {&quill}, type), -1);
    EXPECT_EQ(type, 9);
    EXPECT_FALSE(none.HasProductConstraints());
}

TEST_F(Loading, ChecksOfProductEntriesFilesAndUpdates) {
    const std::string two = R"(<products><product name="A" primary="true" /><product name="B" primary="true" /></products>)";
    CDorvExtension plugin;
    // The complaint does not stop the load: the result is 0 and the message is in the list. The
    // same products cause no error below, where the root has no plugin-manager-type.
    ASSERT_EQ(load(plugin, kti(two, "name=\"X\" version=\"1\" plugin-manager-type=\"all-users\"")), 0);
    EXPECT_EQ(texts(errors), std::vector<std::string>{"The extension names more than one primary product."});
    CDorvExtension ordinary;
    ASSERT_EQ(load(ordinary, kti(two)), 0);
    EXPECT_TRUE(errors.empty()) << "not a plug-in extension";

    CDorvExtension promoted;
    ASSERT_EQ(load(promoted, kti(R"(<products><product name="A" /><product name="B" /></products>)")), 0);
    const auto* first = dynamic_cast<const CDorvExtensionProduct*>(promoted.m_products.Children()[0]);
    ASSERT_NE(first, nullptr);
    // Neither entry was marked as primary in the document, so loading has marked the first one.
    EXPECT_TRUE(first->IsPrimary());

    CDorvExtension update;
    const std::string product = R"(<products><product name="A" /></products>)";
    ASSERT_EQ(load(update, kti(product + R"(<update url="https://example.com/u" />)")), 0);
    // The document names no method; a URL alone leads to method 1. The reverse case follows, where
    // a method without a URL is an error.
    EXPECT_EQ(update.m_updateInfo.GetUpdateMethod(), 1);
    CDorvExtension noUrl;
    ASSERT_EQ(load(noUrl, kti(product + R"(<update method="directlink" />)")), 0);
    EXPECT_EQ(texts(errors), std::vector<std::string>{"The attribute \"url\" of the element \"update\" is missing."});

    CDorvExtension tmvr;
    ASSERT_EQ(load(tmvr, kti(R"(<products><product name="tmvr" /></products><files default-file-type="ordinary">
<file source="a" destination="$q" /></files>)")),
              0);
    // A single default-file-type attribute leads to two messages. The second is about file-type,
    // which the file element itself does not carry.
    EXPECT_EQ(texts(errors), (std::vector<std::string>{
                                 "The attribute \"default-file-type\" cannot be used by an extension for this product.",
                                 "The attribute \"file-type\" cannot be used by an extension for this product."}));
    CDorvExtension tmvrFiles;
    ASSERT_EQ(load(tmvrFiles, kti(R"(<products><product name="Tmvr" /></products>)" + files(R"(<file source="a" destination="$q" />)"))), 0);
    // With no type given in the document, the product decides: its name, matched without case,
    // makes the record a tmvr file. The extension's m_fileKinds then shows that kind as well.
    EXPECT_EQ(dynamic_cast<const CDorvExtensionFile*>(tmvrFiles.m_files.Children()[0])->GetFileTypeId(), kFileTypeTmvr);
    EXPECT_EQ(tmvrFiles.m_fileKinds, kFileTypeTmvr);

    // ".." stops the walk: later records keep their type.
    CDorvExtension climbing;
    EXPECT_EQ(load(climbing, kti("<products><product name=\"A\" /></products>" +
                                 files(R"(<file source="a" destination="$q" /><file source="..\b" destination="$q" /><file source="c" destination="$q" />)"))),
              -5);
    const auto records = climbing.m_files.Children();
    // The first record was handled before the walk met the ".." and has its type. The third was
    // not reached and still has 0, so after a result of -5 the records are only partly filled in.
    EXPECT_EQ(dynamic_cast<const CDorvExtensionFile*>(records[0])->GetFileTypeId(), kFileTypeOrdinary);
    EXPECT_EQ(dynamic_cast<const CDorvExtensionFile*>(records[2])->GetFileTypeId(), 0);

    // Only the reader's first error reaches the caller, after the model's own; every warning.
    CDorvExtension many;
    ASSERT_EQ(load(many, kti(two + R"(<update method="nothing" /><signatures><signature signed="maybe" /></signatures>)",
                             "name=\"X\" version=\"1\" plugin-manager-type=\"all-users\" colour=\"red\" size=\"2\"")),
              0);
    // The document has two invalid values, the update method and "signed", and two unknown root
    // attributes. With the model's own complaint about the primary products, the errors come to
    // two, as just one of the reader's is passed on. Both warnings arrive.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(talvo::utf16_to_utf8(errors[0]), "The extension names more than one primary product.");
    EXPECT_EQ(warnings.size(), 2u);

    CDorvExtension notKti;
    // Well-formed XML with another root element is refused with -2.
    EXPECT_EQ(load(notKti, "<?xml version=\"1.0\"?>\n<other />\n"), -2);
}

TEST_F(Loading, AnExtensionRestoredWithoutChangesIsNotParsedAgain) {
    CDorvExtension ext;
    // An ID marks the extension as restored from the database. The first load then returns 0
    // without reading the products from the file.
    ext.SetExtId(5);
    suite::test::writeFile(onC("ext/x.kti"), kti("<products><product name=\"A\" /></products>"));
    EXPECT_EQ(ext.LoadFromFile(u"C:\\ext\\x.kti", false, nullptr, nullptr), 0);
    EXPECT_EQ(ext.m_products.GetChildCount(), 0u);
    // A flag for changes that the rows do not hold makes the next load read the file after all,
    // and the product of the document appears.
    ext.m_hasHelpChanges = true;
    EXPECT_EQ(ext.LoadFromFile(u"C:\\ext\\x.kti", false, nullptr, nullptr), 0);
    EXPECT_EQ(ext.m_products.GetChildCount(), 1u);
}

// Documents the reader refuses as a whole, each with its cause as the first error, and the same
// documents just inside the limits, which load. A cut-off document fails only where errors are
// collected (an installation); read for an installed extension it stays as it was read.
TEST_F(Loading, RefusedDocumentsFailWithTheirCause) {
    // Has to come before the first load, or the Latin-1 case below could not count on its declared
    // encoding.
    InitMultiLanguage();  // as the program does: declared encodings are honoured
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string root = "<dorvantis-extension name=\"X\" version=\"1.0.0\">\n";
    const std::string end = "</dorvantis-extension>\n";
    auto nameOf = [](size_t length) { return "name=\"" + std::string(length, 'n') + "\" version=\"1.0.0\""; };
    // Four characters of the length are for ".txt": source(261) has 257 letters and the ending,
    // one more than the 260 allowed. A length below 4 would wrap around, as size_t has no sign.
    auto source = [](size_t length) {
        return files("<file source=\"" + std::string(length - 4, 's') + ".txt\" destination=\"$q\" />");
    };
    auto description = [](size_t length) { return "<description>" + std::string(length, 'd') + "</description>"; };
    struct Case {
        const char* what;
        std::string text;
        int32_t result;
        std::string error;  // the first error; a text ending in "..." is compared by its start
    };
    // The limits are tested on both sides: 1024 characters for names, 260 for paths and 65536 for
    // texts and other values. The attribute x with 2000 characters passes because it falls under
    // the larger limit and not the one for names. The byte cases cover a lone E9, an encoded
    // surrogate (ED A0 80 for U+D800) and a slash written in two bytes (C0 AF). The last case has
    // valid UTF-8 outside the basic plane, which must load.
    const Case cases[] = {
        {"document type", declaration + "<!DOCTYPE x [<!ENTITY e \"lol\">]>\n" + root + end, -2,
         "The installation file has a document type declaration, which installation files may not have."},
        {"bytes that are not UTF-8", declaration + root + "<description>caf\xE9</description>\n" + end,
         CDorvXMLParser::kIllFormedText, "The installation file holds text that is not valid UTF-8 (line 3)."},
        {"an encoded surrogate", declaration + root + end + "<!-- \xED\xA0\x80 -->\n", CDorvXMLParser::kIllFormedText,
         "The installation file holds text that is not valid UTF-8 (line 4)."},
        {"an overlong form", kti("", "name=\"\xC0\xAF\" version=\"1.0.0\""), CDorvXMLParser::kIllFormedText,
         "The installation file holds text that is not valid UTF-8 (line 2)."},
        {"a value over its limit", kti("", nameOf(1025)), -2,
         "The value of the attribute \"name\" of the element \"dorvantis-extension\" in the installation file is "
         "longer than 1024 characters."},
        {"a path over its limit", kti(source(261)), -2,
         "The value of the attribute \"source\" of the element \"file\" in the installation file is longer than 260 "
         "characters."},
        {"a text over its limit", kti(description(65537)), -2,
         "The text of the element \"description\" in the installation file is longer than 65536 characters."},
        {"another value over its limit", kti("<author name=\"Me\" x=\"" + std::string(65537, 'v') + "\" />"), -2,
         "The value of the attribute \"x\" of the element \"author\" in the installation file is longer than 65536 "
         "characters."},
        {"a name over its limit", kti("<" + std::string(1025, 'e') + " />"), -2,
         "A name in the installation file is longer than 1024 characters."},
        {"cut off", declaration + root + "<author name=\"Me\" />\n<files>\n<file source=\"a.txt\" destin", -6,
         "The installation file cannot be read as XML: ..."},
        {"a value at its limit", kti("", nameOf(1024)), 0, ""},
        {"another value longer than a name", kti("<author name=\"Me\" x=\"" + std::string(2000, 'v') + "\" />"), 0, ""},
        {"a path at its limit", kti(source(260)), 0, ""},
        {"a text at its limit", kti(description(65536)), 0, ""},
        {"Latin-1 as declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<dorvantis-extension name=\"Caf\xE9\" "
                                "version=\"1.0.0\">\n" + end,
         0, ""},
        {"UTF-8 of four bytes", kti("", "name=\"\xF0\x9F\x8E\xB5\" version=\"1.0.0\""), 0, ""},
    };
    for (const Case& c : cases) {
        CDorvExtension ext;
        // A fresh extension for each case, and EXPECT rather than ASSERT, so that one failure does
        // not hide the cases after it.
        EXPECT_EQ(load(ext, c.text), c.result) << c.what;
        const std::vector<std::string> found = texts(errors);
        // An empty expectation means that the list has to be empty too, not merely that the load
        // succeeded.
        if (c.error.empty()) {
            EXPECT_EQ(found, std::vector<std::string>{}) << c.what;
        } else if (found.empty()) {
            // This branch also protects the ones below, which read found[0].
            ADD_FAILURE() << c.what << ": no error";
        } else if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0) {
            // The part after the colon comes from the XML reader, so just the fixed beginning is
            // compared. A position of 0 means that the message starts with it.
            EXPECT_EQ(0u, found[0].find(c.error.substr(0, c.error.size() - 3))) << found[0];
        } else {
            EXPECT_EQ(found[0], c.error) << c.what;
        }
    }
    // Fetches a document from the table by its description. A description that is not there gives
    // an empty text, so the strings used below have to stay the same as those in the table.
    const auto text = [&](const std::string& what) {
        for (const Case& c : cases)
            if (what == c.what)
                return c.text;
        return std::string();
    };
    CDorvExtension latin;
    ASSERT_EQ(load(latin, text("Latin-1 as declared")), 0);
    // The single byte E9 has become U+00E9, which shows that the declared encoding was applied and
    // the byte was not read as UTF-8.
    EXPECT_EQ(latin.m_name, u"Caf\u00E9");

    CDorvExtension installed;
    suite::test::writeFile(onC("ext/x.kti"), text("cut off"));
    // Calls LoadFromFile directly, because load() passes its lists every time. The same document
    // that gave -6 with them gives 0 with null pointers.
    EXPECT_EQ(installed.LoadFromFile(u"C:\\ext\\x.kti", false, nullptr, nullptr), 0);
}

}  // namespace
