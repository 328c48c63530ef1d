// The records of an installation file: each record's line byte for byte, the lists around them,
// the validating setters and their messages, and the configuration-change containers.
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"

#include <functional>

namespace {

using extension_test::U8;

std::string Line(const CDorvXmlObject& record, int level = 1) {
    std::u16string out;
    record.Write(level, out);
    return U8(out);
}

class Records : public extension_test::ExtensionMachine {};

TEST_F(Records, EachRecordWritesItsLine) {
    CDorvExtensionDep depName, depVersions;
    depName.SetExtName(u"A<B>'s");
    depVersions.SetExtName(u"Dep & Co");
    depVersions.SetVersion(u"1.0");
    depVersions.SetMaxVersion(u"2.0");
    CDorvExtensionSignInfo emptySignature, fullSignature;
    fullSignature.SetSigName(u"sig");
    fullSignature.SetExtType(u"mxp");
    fullSignature.SetSigned(true);
    fullSignature.SetCertType(u"code");
    fullSignature.SetPublisher(u"Talvo");
    CDorvExtensionUpdateInfo none, urlOnly, both, webservice;
    urlOnly.SetUpdateUrl(u"http://x/u");
    both.SetUpdateMethod(1);
    both.SetUpdateUrl(u"https://x");
    webservice.SetUpdateMethod(2);
    CDorvExtensionToken token;
    token.SetTokenName(u"$T");
    token.SetTokenDefault(u"d");
    token.SetTokenValue(u"v");
    CDorvExtensionFile plain, full, fromDefault, invalid;
    plain.SetFileSrc(u"a.js");
    plain.SetFileDest(u"$q/Commands");
    full.SetFileSrc(u"x.bmv");
    full.SetFileDest(u"$q");
    full.SetShared(true);
    full.SetIsResFile(true);
    full.SetIsFolder(true);
    full.SetAddToTrustFile(true);
    full.SetPlatformId(2);
    full.SetFileTypeId(4);
    full.SetSysFile(true);
    full.SetActualPath(u"ap");
    full.SetWinExt(u"dll");
    full.SetFolder(u"f");
    full.SetLocale(u"de_DE");
    full.SetProducts(u"P");
    full.SetMinVersion(CDorvVersionNumber(u"1.2.3"));
    full.SetMaxVersion(CDorvVersionNumber(u"4.5.6.beta"));
    full.SetTmvrId(u"tid");
    full.SetTmvrVersion(u"tv");
    fromDefault.SetFileTypeId(2);
    fromDefault.SetTypeFromDefault(true);
    invalid.SetFileTypeId(-1);
    struct Case {
        const CDorvXmlObject& record;
        std::string line;
    } cases[] = {
        {depName, "\t<extension name=\"A&lt;B&gt;&apos;s\" />\r\n"},
        {depVersions, "\t<extension name=\"Dep & Co\" version=\"1.0\" maxversion=\"2.0\" />\r\n"},
        {emptySignature, "\t<signature name=\"\" extensiontype=\"\" />\r\n"},
        {fullSignature, "\t<signature name=\"sig\" extensiontype=\"mxp\" signed=\"true\" certificateType=\"code\" publisher=\"Talvo\" />\r\n"},
        {none, "\t<update  />\r\n"},
        {urlOnly, "\t<update  url=\"http://x/u\" />\r\n"},
        {both, "\t<update method=\"directlink\" url=\"https://x\" />\r\n"},
        {webservice, "\t<update method=\"webservice\" />\r\n"},
        {token, "\t<token name=\"$T\" default=\"d\" definition=\"v\" />\r\n"},
        {plain, "\t<file source=\"a.js\" destination=\"$q/Commands\" />\r\n"},
        {full, "\t<file source=\"x.bmv\" destination=\"$q\" shared=\"true\" isresourcefile=\"true\" isemptyfolder=\"true\""
               " addToTrustFile=\"true\" platform=\"win\" file-type=\"plugin\" systemfile=\"true\" actual-path=\"ap\""
               " win-extension=\"dll\" folder=\"f\" xml:lang=\"de_DE\" products=\"P\" minVersion=\"1.2.3\""
               " maxVersion=\"4.5.6.beta\" tmvrid=\"tid\" tmvrversion=\"tv\" />\r\n"},
        {fromDefault, "\t<file source=\"\" destination=\"\" />\r\n"},
        {invalid, "\t<file source=\"\" destination=\"\" file-type=\"invalid\" />\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Line(c.record), c.line);
    // Raw values stay raw, except what the reader could not take back.
    CDorvExtensionToken hostile;
    hostile.SetTokenName(u"a\"b<c<%d+<e&f/ >g>");
    EXPECT_EQ(Line(hostile, 0), "<token name=\"a&quot;b&lt;c<%d+<e&f/ &gt;g>\" />\r\n");
    EXPECT_EQ(Line(full, 0).find('\t'), std::string::npos);
    full.SetPlatformId(2);
    std::u16string ext = u"x";
    full.GetWinExt(ext);
    EXPECT_EQ(ext, u"");
}

TEST_F(Records, ListsWriteTheirRecordsBetweenTheirTags) {
    CDorvExtensionFiles files;
    EXPECT_EQ(Line(files), "\t<files />\r\n");
    for (const char16_t* name : {u"a", u"b"}) {
        auto* file = new CDorvExtensionFile;
        file->SetFileSrc(name);
        files.AddChild(file);
    }
    files.SetLocale(u"fr");  // the list's own fields are not written
    EXPECT_EQ(Line(files), "\t<files>\r\n\t\t<file source=\"a\" destination=\"\" />\r\n"
                           "\t\t<file source=\"b\" destination=\"\" />\r\n\t</files>\r\n");
    std::unique_ptr<CDorvXmlObject> copy(files.Clone());
    EXPECT_EQ(Line(*copy), Line(files));
    EXPECT_NE(copy->Children()[0], files.Children()[0]);
}

TEST_F(Records, ValidatingSettersStoreCodesAndExplainFailures) {
    std::u16string message;
    CDorvExtensionFile file;
    EXPECT_TRUE(file.SetFileType(u"Plugin", message));
    EXPECT_EQ(file.GetFileTypeId(), 4);
    EXPECT_FALSE(file.SetFileType(u"exe", message));
    EXPECT_EQ(file.GetFileTypeId(), -1);
    EXPECT_EQ(U8(message), "The attribute \"file-type\" of the element \"file\" has the value \"exe\", which is not one "
                           "of: tmvr,ordinary,plugin.");
    CDorvExtensionFiles files;
    EXPECT_TRUE(files.SetDefaultFileType(u"Plugin", message));
    EXPECT_EQ(files.GetDefaultFileType(), 4);
    CDorvExtensionFiles other;
    EXPECT_FALSE(other.SetDefaultFileType(u"exe", message));
    EXPECT_EQ(other.GetDefaultFileType(), -1);
    EXPECT_TRUE(other.IsDefaultTypeGiven());

    struct UrlCase {
        std::u16string url;
        bool ok;
        std::string message;
    } urls[] = {
        {u"http://", false, "The attribute \"url\" of the element \"update\" must be a web address that begins with http:// or https://."},
        {u"HTTPS://a", true, ""},
        {u"http://x", true, ""},
        {u"ftp://x", false, "The attribute \"url\" of the element \"update\" must be a web address that begins with http:// or https://."},
        {u"", false, "The attribute \"url\" must not be empty."},
    };
    for (const UrlCase& c : urls) {
        CDorvExtensionUpdateInfo update;
        message.clear();
        EXPECT_EQ(update.SetUrl(c.url, message), c.ok) << U8(c.url);
        EXPECT_EQ(U8(message), c.message);
        EXPECT_TRUE(update.IsUrlGiven());
        EXPECT_EQ(update.GetUpdateUrl(), c.url);
    }
    CDorvExtensionUpdateInfo update;
    EXPECT_TRUE(update.SetMethod(u"DirectLink", message));
    EXPECT_EQ(update.GetUpdateMethod(), 1);
    EXPECT_FALSE(update.SetMethod(u"webservice", message));
    EXPECT_EQ(update.GetUpdateMethod(), -1);
}

TEST_F(Records, WithoutTheResourceLibraryMessagesStillCarryTheirArguments) {
    ApplicationFolder() = u"C:\\elsewhere";
    EXPECT_EQ(LoadResourceText(4199), u"");
    EXPECT_EQ(FormatResourceText(4194, {u"a", u"b"}), u"Message 4194: a, b");
}

TEST_F(Records, ContainersKnowTheirHostFiles) {
    struct Case {
        std::function<CDorvConfigChanges*()> make;
        std::u16string path;
        bool fixed, ownToolbar, serverBehavior;
    } cases[] = {
        {[] { return new CDorvMasterConfigChanges; }, u"Menus\\Menus.xml", true, false, false},
        {[] { auto* c = new CDorvServerBehaviorChanges; c->SetServerModelFolder(u"PHP_MySQL"); return c; },
         u"ServerBehaviors\\PHP_MySQL\\ServerBehaviors.xml", true, false, true},
        {[] { return new CDorvServerBehaviorChanges; }, u"ServerBehaviors\\\\ServerBehaviors.xml", true, false, true},
        {[] { return new CDorvServerFormatDefinitionChanges; }, u"ServerFormats\\\\Formats.xml", true, false, false},
        {[] { return new CDorvSourceFormatChanges; }, u"\\SourceFormat.txt", false, false, false},
        {[] { return new CDorvFTPExtensionMapChanges; }, u"\\FTPExtensionMap.txt", false, false, false},
        {[] { return new CDorvDocumentTypeConfigChanges; }, u"DocumentTypes\\ZRDocumentTypes.xml", true, false, false},
        {[] { auto* c = new CDorvToolbarConfigChanges; c->SetToolbarFileName(u"TOOLBARS.XML"); return c; },
         u"Toolbars\\TOOLBARS.XML", false, false, false},
        {[] { auto* c = new CDorvToolbarConfigChanges; c->SetToolbarFileName(u"mine.xml"); return c; },
         u"Toolbars\\mine.xml", false, true, false},
        {[] { return new CDorvInsertbarConfigChanges; }, u"Objects\\insertbar.xml", false, false, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CDorvConfigChanges> container(c.make());
        std::u16string path;
        container->GetConfigFilePath(path);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(container->HasFixedXmlDocument(), c.fixed) << U8(path);
        EXPECT_EQ(container->HasOwnToolbarFile(), c.ownToolbar) << U8(path);
        EXPECT_EQ(container->IsServerBehaviorChange(), c.serverBehavior) << U8(path);
    }
    std::u16string text = u"kept";
    CDorvToolpanelConfigChanges panel;
    panel.GetConfigFilePath(text);
    EXPECT_EQ(text, u"kept");
    CDorvHelpBookChanges books;
    CDorvStandardHelpChanges standard;
    books.GetConfigFilePath(text);
    EXPECT_EQ(text, u"help.xml");
    standard.GetConfigFilePath(text);
    EXPECT_EQ(text, u"");
    CDorvMasterConfigChanges master;
    EXPECT_TRUE(master.GetMiscMenuId(text));
    EXPECT_EQ(text, u"QMMenu_Commands_Misc");

    CDorvServerBehaviorChanges server;
    server.SetServerModelFolder(u"PHP_MySQL");
    server.AddChild(new CDorvMenuChangeRemove);
    EXPECT_EQ(Line(server, 0), "<server-behavior-changes servermodelfolder=\"PHP_MySQL\">\r\n\t<menu-remove />\r\n"
                               "</server-behavior-changes>\r\n");
    CDorvToolbarConfigChanges toolbar;
    toolbar.SetToolbarFileName(u"Toolbars.XML");
    EXPECT_EQ(Line(toolbar, 0), "<toolbar-changes>\r\n</toolbar-changes>\r\n");
    std::unique_ptr<CDorvXmlObject> copy(server.Clone());
    EXPECT_EQ(Line(*copy, 0), Line(server, 0));
}

TEST_F(Records, ItemsWriteTheirPropertiesRawAndTheLanguageLast) {
    CDorvMenuChangeInsert insert;
    insert.SetLanguage(u"de_DE");
    insert.SetPosition(4, u"b&'>");
    insert.SetProperty(u"skipSeparator", u"true");
    auto* item = new CDorvExtensionMenuItem;
    item->SetProperty(u"name", u"Run");
    insert.AddChild(item);
    EXPECT_EQ(Line(insert, 0), "<menu-insert appendTo=\"b&'>\" skipSeparator=\"true\" xml:lang=\"de_DE\">\r\n"
                               "\t<menuitem name=\"Run\" />\r\n</menu-insert>\r\n");
    EXPECT_TRUE(insert.AppliesTo(u"DE_de"));
    EXPECT_FALSE(insert.AppliesTo(u"fr_FR"));
    EXPECT_TRUE(insert.AppliesTo(u""));
    CDorvExtensionButton button;
    button.SetAttribute(u"id", u"b1");
    button.SetLabelResId(u"lbl");
    EXPECT_EQ(Line(button, 2), "\t\t<button resid:label=\"lbl\" id=\"b1\" />\r\n");
    button.SetLabelResId(u"");
    EXPECT_EQ(Line(button, 2), "\t\t<button id=\"b1\" />\r\n");
}

}  // namespace
