/*
 * Checks the parsing of locale codes, the facts derived from Windows locale identifiers, and the
 * static table that joins the two. A tag is parsed into language, script and region, from which it
 * builds a full code and a shorter match code. The table is filled from the system's locales and
 * keyed by match code; a lookup tries the requested code and then falls back to its match code.
 * Table and catalog are shared by the whole process, so the fixture clears both after each table
 * test.
 */
#include <gtest/gtest.h>

#include "kitharbor/zrfc/DorvLocale.h"
#include "kitharbor/zrfc/SystemLocales.h"

#include <string>

namespace {

struct ParseCase {
    const char* code;
    bool ok;
    const char* language;
    const char* script;
    const char* region;
    const char* full;
    const char* match;
};

TEST(DorvLocaleTag, ParsesCodes) {
    // For some languages the region settles the script and overrides the one given: zh-Hant-CN
    // becomes Hans, mn-Cyrl-CN becomes Mong. For languages such as sr the script's place is kept
    // even when it is unknown, giving "sr--RS" and the match code "sr-". For en a script is stored
    // but left out of both codes.
    const ParseCase cases[] = {
        {"en_US", true, "en", "", "US", "en-US", "en"},
        {"zh-Hant-CN", true, "zh", "Hans", "CN", "zh-CN", "zh-Hans"},  // the region decides
        {"zh_hk", true, "zh", "Hant", "HK", "zh-HK", "zh-Hant"},
        {"zh-Hant-TW", true, "zh", "Hant", "TW", "zh-TW", "zh-Hant"},
        {"ZH", true, "zh", "", "", "zh-", "zh-"},
        {"zh-hans", true, "zh", "Hans", "", "zh-Hans", "zh-Hans"},
        {"en--US", true, "en", "", "", "en", "en"},  // the walk stops at the second "-"
        {"en-", true, "en", "", "", "en", "en"},
        {"", true, "", "", "", "", ""},
        {"en-Latn", true, "en", "Latn", "", "en", "en"},
        {"sr-RS", true, "sr", "", "RS", "sr--RS", "sr-"},
        {"SR-latn-rs", true, "sr", "Latn", "RS", "sr-Latn-RS", "sr-Latn"},
        {"mn-Cyrl-CN", true, "mn", "Mong", "CN", "mn-CN", "mn"},
        {"mn-SG", true, "mn", "Cyrl", "SG", "mn-SG", "mn"},
        {"pa-PK", true, "pa", "Arab", "PK", "pa-PK", "pa"},
        {"pa-IN", true, "pa", "Guru", "IN", "pa-IN", "pa"},
        {"ha-NE", true, "ha", "Latn", "NE", "ha-Latn-NE", "ha-Latn"},
        {"es-419", true, "es", "", "419", "es-419", "es"},
        {"en US", true, "en", "", "US", "en-US", "en"},
        {"english", false, "", "", "", "", ""},
        {"e", false, "", "", "", "", ""},
        {"en-US-POSIX", false, "", "", "", "", ""},
        {"en-Latn-US-x", false, "", "", "", "", ""},
        {"en-Latn-Cyrl", false, "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        CDorvLocaleTag tag;
        // Parse must reset the tag before filling it, so the old region may not show through,
        // neither for codes without a region nor for rejected ones, which leave the three fields
        // empty.
        tag.region = "stale";
        EXPECT_EQ(tag.Parse(c.code), c.ok) << c.code;
        EXPECT_EQ(tag.language, c.language) << c.code;
        EXPECT_EQ(tag.script, c.script) << c.code;
        EXPECT_EQ(tag.region, c.region) << c.code;
        EXPECT_EQ(tag.GetFullCode(), c.full) << c.code;
        EXPECT_EQ(tag.GetMatchCode(), c.match) << c.code;
    }
    CDorvLocaleTag none;
    none.language = "x";
    EXPECT_FALSE(none.Parse(nullptr));
    EXPECT_TRUE(none.language.empty());

    // Comparison works on the normalized codes, so separator and letter case do not matter: both
    // sides become "en-US".
    EXPECT_TRUE(CDorvLocaleTag("en_US").IsSameFullCode(CDorvLocaleTag("EN-us")));
    EXPECT_TRUE(CDorvLocaleTag("en_US").IsSameMatchCode(CDorvLocaleTag("en-GB")));
    EXPECT_FALSE(CDorvLocaleTag("zh-TW").IsSameMatchCode(CDorvLocaleTag("zh-CN")));
    EXPECT_TRUE(CDorvLocaleTag("uz").RequiresScript());
    EXPECT_FALSE(CDorvLocaleTag("zh").RequiresScript());
    EXPECT_TRUE(CDorvLocaleTag("zh").ShowsScript());
}

TEST(DorvLocaleIdentifiers, GiveLanguageRegionScriptAndCodePage) {
    struct Case { uint32_t lcid; const char* language; const char* region; const char* script; uint32_t cp; bool isDefault; };
    // The low ten bits alone do not settle the language: 0x081A and 0x201A share 0x1A there, yet
    // are sr and bs. A language can have a default for each script, as zh has TW for Hant and CN
    // for Hans. Code page 0 stands for a locale without an ANSI code page.
    const Case cases[] = {
        {0x0409, "en", "US", "Latn", 1252, true},
        {0x0809, "en", "GB", "Latn", 1252, false},
        {0x0404, "zh", "TW", "Hant", 950, true},
        {0x0804, "zh", "CN", "Hans", 936, true},
        {0x1004, "zh", "SG", "Hans", 936, false},
        {0x0411, "ja", "JP", "Jpan", 932, true},
        {0x043F, "kk", "KZ", "Cyrl", 0, true},     // fixed: no code page, Cyrillic
        {0x201A, "bs", "BA", "Cyrl", 1251, true},  // fixed code page
        {0x081A, "sr", "CS", "Latn", 1250, true},  // Serbia and Montenegro
        {0x0C1A, "sr", "CS", "Cyrl", 1251, true},
        {0x2409, "en", "029", "Latn", 1252, false},
        {0x0465, "dv", "MV", "Thaa", 0, true},
        {0x0C6B, "quz", "PE", "Latn", 1252, false},
        {0x0439, "hi", "IN", "Deva", 0, true},
        {0x0408, "el", "GR", "Grek", 1253, true},
        {0x042B, "hy", "AM", "Armn", 0, true},
        {0x0453, "km", "KH", "Khmr", 0, true},
        {0x0481, "mi", "NZ", "Latn", 0, true},
        {0x7777, "und", "ZZ", "Zyyy", 0, false},  // unknown to the system
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageFromLcid(c.lcid), c.language) << std::hex << c.lcid;
        EXPECT_EQ(RegionFromLcid(c.lcid), c.region) << std::hex << c.lcid;
        EXPECT_EQ(ScriptFromLcid(c.lcid), c.script) << std::hex << c.lcid;
        EXPECT_EQ(AnsiCodePageFromLcid(c.lcid), c.cp) << std::hex << c.lcid;
        EXPECT_EQ(IsDefaultLocaleOfLanguage(c.lcid), c.isDefault) << std::hex << c.lcid;
        const CDorvLocaleTag tag = CDorvLocaleTable::TagFromLcid(c.lcid);
        EXPECT_EQ(tag.language, c.language);
        EXPECT_EQ(tag.script, c.script);
    }
    // The bits above the low 16 hold a sort order. 0x10437 is Georgian, 0x0437, with sort order 1,
    // and the script must come out the same.
    EXPECT_EQ(ScriptFromLcid(0x10437), "Geor");
}

class LocaleTable : public ::testing::Test {
protected:
    // A table built from one catalog would otherwise answer the next test's lookups. An empty list
    // puts the default catalog back.
    void TearDown() override {
        kitharbor::nls::SetLocaleCatalog({});
        CDorvLocaleTable::Destroy();
    }
};

TEST_F(LocaleTable, MatchesCodesAgainstTheSystemLocales) {
    CDorvLocaleTable::Create();
    const size_t count = CDorvLocaleTable::Build();
    ASSERT_GT(count, 50u);
    const auto* entries = CDorvLocaleTable::Entries();
    EXPECT_EQ(entries->size(), count);
    EXPECT_EQ(entries->count("qps"), 0u);  // pseudo-locales are passed over
    // Lookups rely on this rule: an entry is always stored under its own match code.
    for (const auto& [key, info] : *entries)
        EXPECT_EQ(info.GetMatchCode(), key);

    struct Case { const char* code; bool found; const char* language; const char* script; const char* region; uint32_t cp; };
    // The result describes the entry that matched, not the request. "zh-HK" falls back to
    // "zh-Hant", whose entry carries the region TW, and "en_GB" gets the entry for "en" with US.
    const Case cases[] = {
        {"en_GB", true, "en", "Latn", "US", 1252},  // no "en-GB" key: the match code "en"
        {"de-CH", true, "de", "Latn", "DE", 1252},
        {"zh-SG", true, "zh", "Hans", "CN", 936},
        {"zh-TW", true, "zh", "Hant", "TW", 950},
        {"zh-HK", true, "zh", "Hant", "TW", 950},
        {"sr-Latn-RS", true, "sr", "Latn", "CS", 1250},
        {"sr-Cyrl", true, "sr", "Cyrl", "CS", 1251},
        {"ja", true, "ja", "Jpan", "JP", 932},
        {"sr-RS", false, "", "", "", 0},  // match code "sr-" is never a key
        {"xx", false, "", "", "", 0},
        {"english", false, "", "", "", 0},
    };
    for (const auto& c : cases) {
        CDorvLocaleInfo info;
        // A failed lookup must leave the caller's structure untouched, which this value makes
        // visible.
        info.language = "unchanged";
        EXPECT_EQ(CDorvLocaleTable::Find(c.code, info), c.found) << c.code;
        if (!c.found) {
            EXPECT_EQ(info.language, "unchanged") << c.code;
            continue;
        }
        EXPECT_EQ(info.language, c.language) << c.code;
        EXPECT_EQ(info.script, c.script) << c.code;
        EXPECT_EQ(info.region, c.region) << c.code;
        EXPECT_EQ(info.ansiCodePage, c.cp) << c.code;
    }
    CDorvLocaleInfo info;
    // The third argument switches off the match-code step, so "en-GB" fails here although "en_GB"
    // was found above.
    EXPECT_FALSE(CDorvLocaleTable::Find("en-GB", info, true));  // no fallback asked
}

TEST_F(LocaleTable, KeepsTheFirstLocaleWithTheRegionOfTheLastDefault) {
    // A system whose Simplified Chinese locales come in this order.
    kitharbor::nls::SetLocaleCatalog({
        {0x1004, "zh", "SG", 936},   // first for zh-Hans, not a default
        {0x0804, "zh", "CN", 936},   // a default: its region wins
        {0x0501, "qps", "XA", 1252}, // pseudo-locale
        {0x0C09, "en", "AU", 1252},  // first for en, not a default
        {0x0809, "en", "GB", 1252},  // not a default either
    });
    // Five locales give two keys, "zh-Hans" and "en": the pseudo-locale is skipped and the others
    // share a key.
    EXPECT_EQ(CDorvLocaleTable::Build(), 2u);
    CDorvLocaleInfo info;
    ASSERT_TRUE(CDorvLocaleTable::Find("zh-Hans", info));
    // The entry is created by 0x1004 with SG. 0x0804 then replaces only the region, because it is
    // a default; the rest of the first entry stays.
    EXPECT_EQ(info.region, "CN");
    EXPECT_FALSE(info.isDefault);  // the first locale's flag stays
    ASSERT_TRUE(CDorvLocaleTable::Find("en-US", info));
    // No English locale here is a default, so the first one's region stays and GB is ignored.
    EXPECT_EQ(info.region, "AU");

    // The enumeration's callback reads hexadecimal identifiers.
    EXPECT_TRUE(CDorvLocaleTable::EnumLocaleProc(u"00000411"));
    EXPECT_TRUE(CDorvLocaleTable::EnumLocaleProc(u"000005FE"));
    EXPECT_TRUE(CDorvLocaleTable::EnumLocaleProc(nullptr));
    EXPECT_EQ(CDorvLocaleTable::Entries()->size(), 3u);  // ja (unknown to this catalog: "und")
    EXPECT_EQ(CDorvLocaleTable::Entries()->count("und"), 1u);
}

TEST_F(LocaleTable, BuildsOnFirstFind) {
    CDorvLocaleTable::Destroy();
    EXPECT_EQ(CDorvLocaleTable::Entries(), nullptr);
    CDorvLocaleInfo info;
    // Neither Create nor Build was called; Find builds the table itself when there is none.
    EXPECT_TRUE(CDorvLocaleTable::Find("fr_FR", info));
    EXPECT_EQ(info.language, "fr");
    EXPECT_NE(CDorvLocaleTable::Entries(), nullptr);
}

}  // namespace
