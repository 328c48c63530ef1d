// The product model: token resolution, the configuration keys, the blocked extensions, the match
// test and the store and flag folders, on the tests' own product over the real base class.
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/tests/ProductFixture.h"
#include "kitharbor/zrfc/Unicode.h"

#include <optional>

namespace {

namespace fs = std::filesystem;
using product_test::ConfiguredProduct;

// Adds nothing to the base machine; it only gives the tests one suite name, so shared set-up
// belongs in the base fixture.
class ProductModel : public extension_test::ExtensionMachine {};

// ---- token resolution ----

struct TokenCase {
    const char* what;
    std::vector<std::pair<std::u16string, std::u16string>> variables;  // the file's variables
    std::vector<std::pair<std::u16string, std::u16string>> values;     // other values ("$locale" ...)
    // The name decides whether anything is resolved at all: a name outside the file's variables
    // returns success with the value untouched.
    std::u16string name, value;
    bool ok;
    // The value after the call. It is checked on failure too, because a failed resolution leaves
    // whatever it had replaced so far.
    std::u16string expected;
};

// The first pass replaces only names that are file variables, the second looks up every remaining
// "$" among all values. In the first case "$a\x" becomes "$b\y\x" and then "C:\y\x", both in the
// first pass. The empty "v" entries are there only to make "v" a file variable, without which its
// value would be skipped.
TEST_F(ProductModel, TokenValuesResolveInTwoPasses) {
    const TokenCase cases[] = {
        {"nested configuration tokens", {{u"$a", u"$b\\y"}, {u"$b", u"C:"}, {u"v", u""}}, {}, u"v", u"$a\\x", true,
         u"C:\\y\\x"},
        {"a token written in capitals", {{u"$a", u"C:\\A"}, {u"v", u""}}, {}, u"V", u"$A\\x", true, u"C:\\A\\x"},
        {"a name that is no file variable is left alone", {{u"$a", u"C:"}}, {}, u"other", u"$a\\x", true, u"$a\\x"},
        {"a token missing in the second pass", {{u"v", u""}}, {}, u"v", u"$nothere\\x", false, u"$nothere\\x"},
        {"$locale with two codes", {{u"v", u""}}, {{u"$locale", u"en_US,de_DE"}}, u"v", u"C:\\L\\$locale\\f.xml",
         true, u"C:\\L\\en_US\\f.xml\tC:\\L\\de_DE\\f.xml"},
        {"$locale with one code", {{u"v", u""}}, {{u"$locale", u"fr_FR"}}, u"v", u"C:\\$locale", true, u"C:\\fr_FR"},
        {"a global token in the second pass", {{u"v", u""}}, {{u"$root", u"D:\\R"}}, u"v", u"$root\\x", true,
         u"D:\\R\\x"},
    };
    for (const TokenCase& c : cases) {
        ConfiguredProduct product;
        for (const auto& [name, value] : c.variables)
            product.Set(name, value);
        // The false keeps the name out of the file's variables, so such a value can be found only
        // in the second pass.
        for (const auto& [name, value] : c.values)
            product.Set(name, value, false);
        // Resolution rewrites its argument in place, so each case works on a copy.
        std::u16string value = c.value;
        EXPECT_EQ(product.ResolveTokenValue(c.name, value), c.ok) << c.what;
        EXPECT_EQ(value, c.expected) << c.what;
    }
}

TEST_F(ProductModel, SelfReferringAndGrowingTokensStop) {
    ConfiguredProduct product;
    // Each replacement puts "$self" back in front and adds one "\z", so the number of "\z" in the
    // result counts the replacements made.
    product.Set(u"$self", u"$self\\z");
    std::u16string value = u"$self";
    EXPECT_FALSE(product.ResolveTokenValue(u"$self", value));
    EXPECT_EQ(value, u"$self\\z\\z\\z\\z\\z\\z\\z\\z\\z\\z") << "ten replacements, then the eleventh fails";

    // A value naming itself eight times would reach 8^10 copies within ten replacements.
    ConfiguredProduct growing;
    // Eight tokens, each ended by a backslash. Without the separator the run would be read as one
    // long token, since a token reaches to the next backslash.
    std::u16string eight;
    for (int i = 0; i < 8; ++i)
        eight += u"$g\\";
    growing.Set(u"$g", eight);
    std::u16string grown = u"$g";
    EXPECT_FALSE(growing.ResolveTokenValue(u"$g", grown));
    // Ten replacements alone would not hold the size down; the length limit has to stop the growth
    // before the count does.
    EXPECT_LE(grown.size(), CDorvProduct::kMaxResolvedLength);

    // ResolveTokens stops at the first failure with text 4185 and keeps what resolved before.
    ConfiguredProduct tokens;
    tokens.Set(u"$a", u"C:\\A");
    // The failing entry sits between two good ones, so the test sees both what is kept before it
    // and what is skipped after it.
    tokens.Set(u"$m", u"$m\\q");
    tokens.Set(u"$z", u"C:\\Z");
    CDorvStringMap target;
    EXPECT_FALSE(tokens.ResolveTokens(target));
    // The target's keys drop the leading "$": "$a" is stored as "a".
    EXPECT_EQ(target.count(u"a"), 1u);
    EXPECT_EQ(target.count(u"z"), 0u) << "later entries are not resolved";
    // Resolving starts from the entry's own value "$m\q", which already holds one "\q"; ten
    // replacements add ten more, which makes eleven.
    EXPECT_EQ(tokens.GetErrorText(), FormatResourceText(4185, {u"Tool Nv6", u"m", u"$m" + std::u16string(u"\\q\\q\\q\\q\\q\\q\\q\\q\\q\\q\\q")}))
        << "the value and its ten replacements";
}

// The resolution rule written out plainly, as the oracle for short texts: every "$" of the text
// tried in turn with its token copied and looked up, every occurrence found by repeated
// searches; a step that would grow the value beyond the longest length fails and keeps it.
bool resolvePlainly(const CDorvStringMap& values, const CDorvStringMap& names, const std::u16string& name,
                    std::u16string& value) {
    // A token runs from its "$" up to the next backslash or the end of the text, so a further "$"
    // does not end it: in "$a$\x" the token at 0 is "$a$" and the one at 2 is "$".
    auto token = [](const std::u16string& text, size_t at) {
        const size_t end = text.find(u'\\', at);
        return text.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
    };
    // Finds the first "$" whose token is a file variable. Tokens are lowered before the lookup, so
    // the maps must hold their keys in lower case.
    auto firstName = [&](const std::u16string& text) -> size_t {
        for (size_t p = text.find(u'$'); p != std::u16string::npos; p = text.find(u'$', p + 1))
            if (names.count(DorvLowerCase(token(text, p))))
                return p;
        return std::u16string::npos;
    };
    // Only values that belong to a file variable are resolved; others count as success, even with
    // tokens left in them.
    if (!names.count(DorvLowerCase(name)))
        return true;
    int count = 0;
    // First pass. The search starts from the front again after each replacement, so tokens brought
    // in by a replaced value are resolved here as well.
    for (size_t at = firstName(value); at != std::u16string::npos; at = firstName(value)) {
        // The count is tested before the step, so ten replacements are made and the eleventh fails
        // with the value as the tenth left it.
        if (++count > 10)
            return false;
        // The token keeps the case it has in the text. The lookup ignores case but the replacement
        // below does not, so "$A" and "$a" in one value take two steps.
        const std::u16string t = token(value, at);
        const auto found = values.find(DorvLowerCase(t));
        if (found == values.end())
            return false;
        std::u16string replaced;
        size_t from = 0;
        // This is a plain text search, not a token search, so it also hits the start of longer
        // tokens. With "$a" set to "C:" and no "$aa" known, "$aa\$a" becomes "C:a\C:" in one step.
        for (size_t hit = value.find(t); hit != std::u16string::npos; hit = value.find(t, from)) {
            replaced += value.substr(from, hit - from) + found->second;
            // Going on behind the hit keeps hits from overlapping: "$$" is found twice in "$$$$",
            // not three times.
            from = hit + t.size();
        }
        replaced += value.substr(from);
        // Tested on the new text before it is assigned, so a step that would be too long leaves
        // the value of the step before.
        if (replaced.size() > CDorvProduct::kMaxResolvedLength)
            return false;
        value = replaced;
    }
    // The second pass has ten steps of its own, however many the first one used.
    count = 0;
    for (size_t at = value.find(u'$'); at != std::u16string::npos;) {
        if (++count > 10)
            return false;
        const std::u16string t = token(value, at);
        // Here the lookup goes to all values, not just the file's variables, and a "$" without a
        // value is a failure rather than plain text.
        const auto found = values.find(DorvLowerCase(t));
        if (found == values.end())
            return false;
        // Only this one occurrence is replaced, unlike the first pass, which replaces all equal
        // ones in a step.
        const std::u16string before = value.substr(0, at), after = value.substr(at + t.size());
        // The whole value is repeated for each code, joined by tabs. For "C:\L\$locale\f.xml" the
        // parts are "C:\L\" and "\f.xml", so "en_US,de_DE" gives "C:\L\en_US\f.xml", a tab and
        // "C:\L\de_DE\f.xml".
        if (DorvLowerCase(t) == u"$locale") {
            CDorvStringVector codes;
            CDorvOS::SplitString(found->second, u",", codes);
            std::u16string joined;
            for (size_t i = 0; i < codes.size(); ++i)
                joined += (i ? u"\t" : u"") + before + codes[i] + after;
            value = joined;
        } else {
            value = before + found->second + after;
        }
        if (value.size() > CDorvProduct::kMaxResolvedLength)
            return false;
        // The search goes on behind the inserted text, so a "$" in a replaced value is not
        // resolved again. For "$locale" the step is the length of the code list, for instance 4
        // for "x,yy", not the length of the joined text.
        const size_t next = at + found->second.size();
        at = next > value.size() ? std::u16string::npos : value.find(u'$', next);
    }
    return true;
}

// Small configurations drawn at random from few letters, so tokens nest, repeat, overlap,
// differ in case and refer to themselves: the product resolves each value as the plain rule does.
TEST_F(ProductModel, ResolutionFollowsThePlainRule) {
    const std::u16string letters = u"$aAb\\";
    // Names chosen for the awkward spots: "$aa" begins with "$a", "$$" and "$a$" hold a second
    // "$", "a" has none, and "$b\" can never equal a token because a token stops before the
    // backslash.
    const std::u16string names[] = {u"$a", u"$$", u"$a$", u"$b\\", u"a", u"$aa", u"$locale"};
    // A fixed seed repeats the same draws on every run of a build, so the round number in a
    // failure message is enough to find the configuration again.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after short
        // periods; the unsigned multiplication is meant to wrap.
        return (seed >> 16) % below;
    };
    auto text = [&](size_t longest) {
        std::u16string out;
        // The length is drawn from 0 to longest inclusive, so empty texts occur too.
        for (size_t n = next(uint32_t(longest + 1)); n > 0; --n)
            out += letters[next(uint32_t(letters.size()))];
        return out;
    };
    int compared = 0, resolved = 0, failed = 0;
    for (int round = 0; round < 4000; ++round) {
        ConfiguredProduct product;
        // "$" must be set as a file variable, or resolution would return at once in every round.
        // It also makes a lone "$" before a backslash or at the end a token.
        product.Set(u"$", text(4));  // the name resolved below
        for (const std::u16string& name : names)
            if (next(2))
                product.Set(name, name == u"$locale" ? u"x,yy" : text(4), name != u"$locale" && next(4) != 0);
        const std::u16string start = text(8);
        std::u16string expected = start;
        // The plain rule reads the product's own maps, so both sides work from the same
        // configuration and can differ only in the resolving.
        const bool expectedOk = resolvePlainly(product.GetConfigurationValues(), product.GetConfigurationTokenNames(),
                                               u"$", expected);
        std::u16string value = start;
        const bool ok = product.ResolveTokenValue(u"$", value);
        ASSERT_EQ(ok, expectedOk) << "round " << round;
        ASSERT_EQ(value, expected) << "round " << round;
        ++compared;
        // Counts only successes that changed the value; a start without tokens succeeds as well
        // but shows nothing.
        resolved += ok && value != start;
        failed += !ok;
    }
    // Guards the test itself: with 4000 rounds more than 400 must resolve something and more than
    // 400 must fail, or the comparison would prove little.
    EXPECT_GT(resolved, compared / 10) << "the draws resolve tokens, not only leave values alone";
    EXPECT_GT(failed, compared / 10) << "and fail: missing tokens, ten replacements, the longest length";
}

// A value that holds its own token four times: each pass grows it fourfold until the next would
// pass the longest length. One search per pass keeps this quick; the result is the plain rule's.
TEST_F(ProductModel, ASelfMultiplyingValueStopsAtTheLongestLength) {
    ConfiguredProduct product;
    product.Set(u"$", u"$$$$");
    // The start already holds 4 signs, so six replacements reach 16384: 16, 64, 256, 1024, 4096,
    // 16384. The seventh is refused for its length, well before the limit of ten.
    std::u16string value = u"$$$$";
    EXPECT_FALSE(product.ResolveTokenValue(u"$", value));
    EXPECT_EQ(value, std::u16string(16384, u'$')) << "4^7 = 16384; the next pass would reach 65536";
    std::u16string plain = u"$$$$";
    EXPECT_FALSE(resolvePlainly(product.GetConfigurationValues(), product.GetConfigurationTokenNames(), u"$", plain));
    EXPECT_EQ(value, plain);

    // A long run of "$" in front of a chain of ten tokens.
    ConfiguredProduct chain;
    // Nine links from "$a" to "$j" and the last one to "C:" make ten replacements, exactly as many
    // as the first pass allows.
    for (char16_t c = u'a'; c < u'j'; ++c)
        chain.Set(std::u16string(u"$") + c, std::u16string(u"$") + char16_t(c + 1));
    chain.Set(u"$j", u"C:");
    // The run is one token up to the backslash and no known name, so the first pass must step over
    // 30000 signs to reach "$a" on each of its rounds.
    std::u16string longValue = std::u16string(30000, u'$') + u"\\$a";
    EXPECT_FALSE(chain.ResolveTokenValue(u"$a", longValue)) << "the run of \"$\" is no token in the second pass";
    EXPECT_EQ(longValue, std::u16string(30000, u'$') + u"\\C:");
}

TEST_F(ProductModel, LocaleDisplayNameAndFolderLists) {
    ConfiguredProduct product;
    std::u16string locale;
    product.GetLocale(locale);
    EXPECT_EQ(locale, u"");
    // Set in capitals and outside the file's variables; the lookup must still find it.
    product.Set(u"$LOCALE", u"ja_JP", false);
    product.GetLocale(locale);
    EXPECT_EQ(locale, u"ja_JP") << "found whatever its case";

    product.Set(u"$brand", u"Brand");
    // The display name goes through token resolution before it becomes the product's name.
    product.Set(u"displayname", u"$brand");
    EXPECT_TRUE(product.ReadDisplayName());
    EXPECT_EQ(product.GetName(), u"Brand");

    // A tab-separated folder list. Each folder must be absolute and gets one trailing backslash; a
    // single bad entry empties the whole list, while an empty list is valid.
    struct FolderCase {
        std::u16string path;
        bool ok;
        std::u16string expected;
    };
    const FolderCase folders[] = {
        {u"C:\\a", true, u"C:\\a\\"},
        {u"C:\\a\\\tD:\\b", true, u"C:\\a\\\tD:\\b\\"},
        {u"\\\\server\\share", true, u"\\\\server\\share\\"},
        {u"C:\\a\trelative", false, u""},
        {u"C:\\a|b", false, u""},
        {u"C:\\" + std::u16string(300, u'x'), false, u""},
        {u"", true, u""},
    };
    for (const FolderCase& c : folders) {
        ConfiguredProduct p;
        // The path is validated and rewritten in place, so the copy keeps the case's own text for
        // the failure message.
        std::u16string path = c.path;
        EXPECT_EQ(p.ValidateFolderList({path, u"Tool Nv6", u"key", u"raw"}), c.ok) << talvo::utf16_to_utf8(c.path);
        EXPECT_EQ(path, c.expected);
        // The message quotes the unresolved text handed in as "raw", not the path that was
        // refused.
        EXPECT_EQ(p.GetErrorText(), c.ok ? u"" : FormatResourceText(4185, {u"Tool Nv6", u"key", u"raw"}));
    }
}

// The name is compared without case, both version bounds are inclusive and an empty bound is open.
// The product here counts as 12.0: the range 12.0 to 12.0 holds it, a minimum of 12.0.1 or a
// maximum of 11.9 does not.
TEST_F(ProductModel, MatchesProductByNameVersionAndBit) {
    struct MatchCase {
        std::u16string name, minimum, maximum;
        // A 0 on either side matches any bit value; two values other than 0 must be equal, so 1
        // against 2 fails.
        int32_t bit, productBit;
        bool matches;
    };
    const MatchCase cases[] = {
        {u"tool", u"", u"", 0, 0, true},        {u"TOOL", u"", u"", 0, 2, true},
        {u"Other", u"", u"", 0, 0, false},      {u"Tool", u"12.0", u"12.0", 0, 0, true},
        {u"Tool", u"12.0.1", u"", 0, 0, false}, {u"Tool", u"", u"11.9", 0, 0, false},
        {u"Tool", u"", u"", 1, 2, false},       {u"Tool", u"", u"", 2, 2, true},
        {u"Tool", u"", u"", 1, 0, true},
    };
    for (const MatchCase& c : cases) {
        ConfiguredProduct product;
        product.SetBit(c.productBit);
        EXPECT_EQ(product.MatchesProduct(c.name, c.minimum, c.maximum, c.bit), c.matches)
            << talvo::utf16_to_utf8(c.name) << " " << c.bit << "/" << c.productBit;
    }
}

// ---- configuration keys ----

struct KeyCase {
    const char* what;
    std::vector<std::pair<std::u16string, std::u16string>> keys;
    // The quit argument: "-quit" for the standard message, the script's own text for a script, and
    // empty when a quit key is refused.
    std::u16string quit;
    std::u16string error;  // expected error text, formatted
    // Key "32" gives 1 and "64" gives 2; 0 stands for an absent or refused key.
    int32_t bit = 0;
    bool notification = false;
};

// The accepted words are compared with case, which is why "TRUE" is refused. A refused key leaves
// its field at the default.
TEST_F(ProductModel, ConfigurationKeysFillFieldsOrRecordOneError) {
    const std::u16string d = u"Tool Nv6";
    const KeyCase cases[] = {
        {"no keys", {}, u"", u""},
        {"standard quit message", {{u"canacceptstandardquitmessage", u"true"}}, u"-quit", u""},
        {"no standard quit message", {{u"canacceptstandardquitmessage", u"false"}}, u"", u""},
        {"capital TRUE", {{u"canacceptstandardquitmessage", u"TRUE"}}, u"",
         FormatResourceText(4218, {u"CanAcceptStandardQuitMessage", d, u"TRUE", u"true,false"})},
        {"a quit script", {{u"quitscript", u"quit.jsx"}}, u"quit.jsx", u""},
        {"an empty quit script", {{u"quitscript", u""}}, u"", FormatResourceText(4211, {u"QuitScript", d})},
        {"both quit keys", {{u"quitscript", u"q"}, {u"canacceptstandardquitmessage", u"true"}}, u"",
         FormatResourceText(4212, {u"CanAcceptStandardQuitMessage", u"QuitScript", d})},
        {"bit 64", {{u"bit", u"64"}}, u"", u"", 2},
        {"bit 32", {{u"bit", u"32"}}, u"", u"", 1},
        {"bit x86", {{u"bit", u"x86"}}, u"", FormatResourceText(4218, {u"Bit", d, u"x86", u"32,64"}), 0},
        {"notification on", {{u"needoperationnotification", u"true"}}, u"", u"", 0, true},
        {"notification yes", {{u"needoperationnotification", u"yes"}}, u"",
         FormatResourceText(4218, {u"NeedOperationNotification", d, u"yes", u"true,false"})},
        {"empty host name", {{u"hostnamefortmvr", u""}}, u"", FormatResourceText(4211, {u"HostNameForTmvr", d})},
        {"the last faulty key wins", {{u"needoperationnotification", u"x"}, {u"bit", u"16"}}, u"",
         FormatResourceText(4218, {u"Bit", d, u"16", u"32,64"})},
    };
    for (const KeyCase& c : cases) {
        ConfiguredProduct product;
        for (const auto& [name, value] : c.keys)
            product.Set(name, value);
        // The order of the reads matters for the last case: the product holds one error text and a
        // later fault overwrites it, so the bit must be read after the notification key.
        product.ReadNeedOperationNotification();
        product.ReadQuitSettings();
        product.ReadShowInstalledFiles();
        product.ReadNeedLockableExtension();
        product.ReadHostNameForTmvr();
        product.ReadPluginConfigFile();
        product.ReadGlobalProductName();
        product.ReadBit();
        EXPECT_EQ(product.GetQuitArgument(), c.quit) << c.what;
        EXPECT_EQ(product.GetErrorText(), c.error) << c.what;
        EXPECT_EQ(product.GetBit(), c.bit) << c.what;
        EXPECT_EQ(product.NeedsOperationNotification(), c.notification) << c.what;
    }
}

TEST_F(ProductModel, SuiteSupport) {
    struct SuiteCase {
        // No value means the key is not set at all, which must report "Nv4" and support neither
        // suite.
        std::optional<std::u16string> value;
        bool nv6, nv55;
    };
    const SuiteCase cases[] = {
        {std::nullopt, false, false}, {u"Nv6", true, false}, {u"nv6", false, false}, {u"Nv5.5", false, true}};
    // The suite names are compared with case: "nv6" is returned as written but does not count as
    // "Nv6".
    for (const SuiteCase& c : cases) {
        ConfiguredProduct product;
        if (c.value)
            product.Set(u"supportedinsuite", *c.value);
        EXPECT_EQ(product.IsSupportedInSuite(), c.nv6);
        EXPECT_EQ(product.IsSupportedByNv55(), c.nv55);
        EXPECT_EQ(product.GetSupportedInSuite(), c.value.value_or(u"Nv4"));
    }
}

TEST_F(ProductModel, PluginConfigurationFile) {
    ConfiguredProduct unresolved;
    unresolved.Set(u"pluginconfigfile", u"$nope\\plugins\\p.xml");
    unresolved.ReadPluginConfigFile();
    EXPECT_EQ(unresolved.GetPluginConfigFile(), u"$nope\\plugins\\p.xml") << "the partly resolved path stays";
    EXPECT_EQ(unresolved.GetErrorText(), FormatResourceText(4185, {u"Tool Nv6", u"pluginconfigfile", u"$nope\\plugins\\p.xml"}));

    ConfiguredProduct empty;
    empty.Set(u"pluginconfigfile", u"");
    // An empty path is accepted without an error, unlike an empty quit script or host name.
    empty.ReadPluginConfigFile();
    EXPECT_EQ(empty.GetPluginConfigFile(), u"");
    EXPECT_EQ(empty.GetErrorText(), u"");

    ConfiguredProduct resolved;
    resolved.Set(u"$cfg", u"C:\\cfg");
    resolved.Set(u"pluginconfigfile", u"$cfg\\plugins\\p.xml");
    resolved.ReadPluginConfigFile();
    EXPECT_EQ(resolved.GetPluginConfigFile(), u"C:\\cfg\\plugins\\p.xml");
    EXPECT_TRUE(resolved.HasPluginConfigFile());
    // Reading the key has a side effect on the disk: the folder that is to hold the file is
    // created, the file itself is not needed.
    EXPECT_TRUE(fs::is_directory(onC("cfg/plugins"))) << "its folder is made";

    // A "$locale" list names no single folder: nothing is made for it.
    ConfiguredProduct list;
    list.Set(u"$locale", u"en_US,de_DE", false);
    list.Set(u"pluginconfigfile", u"C:\\loc\\$locale\\p.xml");
    list.ReadPluginConfigFile();
    EXPECT_EQ(list.GetErrorText(), u"");
    EXPECT_FALSE(fs::exists(onC("loc")));
}

// ---- blocked extensions ----

class ScriptedBlockList : public CGetBlockExtensions_Impl {
public:
    void Query(const std::u16string& path, const std::u16string& queryName,
               std::vector<CDorvBlockedExtension>& entries) override {
        // Path and query name are kept in one string so that a single comparison checks both.
        asked.push_back(path + u"|" + queryName);
        // Appends to the caller's list and leaves what is already in it.
        entries.insert(entries.end(), answer.begin(), answer.end());
    }
    std::vector<CDorvBlockedExtension> answer;
    std::vector<std::u16string> asked;
};

// An entry blocks when every field it gives matches: the name without case, the author with case,
// and the version as the highest one blocked, so "2.0.0" blocks 1.5.0 but not 2.0.1. An empty
// version or author matches all, but an empty name blocks nothing.
TEST_F(ProductModel, BlockEntriesByNameVersionAndAuthor) {
    struct BlockCase {
        CDorvBlockedExtension entry;
        std::u16string version, author;
        bool blocked;
    };
    const BlockCase cases[] = {
        {{u"Ext", u"", u""}, u"9.9.9", u"Anyone", true},
        {{u"EXT", u"", u""}, u"1.0.0", u"", true},
        {{u"Other", u"", u""}, u"1.0.0", u"", false},
        {{u"", u"", u""}, u"1.0.0", u"", false},
        {{u"Ext", u"2.0.0", u""}, u"2.0.0", u"A", true},
        {{u"Ext", u"2.0.0", u""}, u"1.5.0", u"A", true},
        {{u"Ext", u"2.0.0", u""}, u"2.0.1", u"A", false},
        {{u"Ext", u"", u"Maker"}, u"3.0.0", u"Maker", true},
        {{u"Ext", u"", u"Maker"}, u"3.0.0", u"maker", false},
        {{u"Ext", u"2.0.0", u"Maker"}, u"1.0.0", u"Other", false},
        {{u"Ext", u"2.0.0", u"Maker"}, u"3.0.0", u"Maker", false},
    };
    for (const BlockCase& c : cases)
        EXPECT_EQ(CDorvProduct::IsBlockedBy({c.entry}, u"Ext", CDorvVersionNumber(c.version), c.author), c.blocked)
            << talvo::utf16_to_utf8(c.entry.name + u"/" + c.entry.version + u"/" + c.entry.author + u" vs " +
                                    c.version + u"/" + c.author);

    // Through the product: the list comes from the query for the file beside the configuration.
    ScriptedBlockList query;
    query.answer = {{u"Ext", u"", u""}};
    // The instance is shared by the whole program, so it has to be in place before the product
    // processes its list.
    CGetBlockExtensions_Impl::SetInstance(&query);
    ConfiguredProduct product;
    product.processBlockExtensionList(u"C:\\apps\\Tool\\");
    EXPECT_TRUE(query.asked.empty()) << "no file, no query";
    suite::test::writeFile(onC("apps/Tool/Configuration/BlockExtensions.xml"), "<x/>");
    // The same call again, now with the file on the disk: its presence is looked up on each call,
    // not remembered from the first.
    product.processBlockExtensionList(u"C:\\apps\\Tool\\");
    ASSERT_EQ(query.asked.size(), 1u);
    EXPECT_EQ(query.asked[0], u"C:\\apps\\Tool\\Configuration\\BlockExtensions.xml|extension.blockextensions");
    CDorvExtension extension;
    // Lower case against the entry "Ext"; the message then shows the extension's own spelling.
    extension.m_name = u"ext";
    extension.m_versionNumber.Parse(u"1.0.0");
    std::u16string message;
    EXPECT_TRUE(product.IsBlockedExtension(&extension, message));
    EXPECT_EQ(message, FormatResourceText(4178, {u"ext", u"Tool Nv6"}));
    extension.m_fileKinds = 2;
    // Cleared so that the check below shows that an extension that is not blocked leaves the
    // message alone.
    message.clear();
    EXPECT_FALSE(product.IsBlockedExtension(&extension, message)) << "framework files only";
    EXPECT_EQ(message, u"");
    EXPECT_FALSE(product.IsBlockedExtension(nullptr, message));
    // The query is a local object, so the shared pointer must be reset before it goes out of
    // scope.
    CGetBlockExtensions_Impl::SetInstance(nullptr);
}

// ---- store and flag folders ----

TEST_F(ProductModel, Nv6FoldersWithThreeUserProfiles) {
    CDorvPath roaming, shared;
    ASSERT_TRUE(CDorvOS::GetAppDataFolder(roaming));
    ASSERT_TRUE(CDorvOS::GetSharedDataFolder(shared));
    // The expected folders are built by joining strings, which needs the backslash at the end of
    // both roots.
    roaming.AddTrailingBackslash();
    shared.AddTrailingBackslash();
    // Two more users: the system lists their application-data folders from the folders beside
    // the current user's (here the fixture's home folder holds only these two).
    fs::remove_all(zrfc_test::folder() / "home" / "Desktop");
    fs::create_directories(zrfc_test::folder() / "home" / "ann");
    fs::create_directories(zrfc_test::folder() / "home" / "bob");
    CDorvStringVector others;
    CDorvOS::GetAllUsersAppDataFolders(others);
    std::vector<std::u16string> otherRoots;
    // The system's list includes the current user, who is taken out here without regard to case;
    // the others keep the system's order, which the product's list must follow.
    for (const CDorvString& other : others)
        if (DorvLowerCase(other) != DorvLowerCase(roaming))
            otherRoots.push_back(other);
    // An assertion that ends the test, because the first two entries are indexed below.
    ASSERT_EQ(otherRoots.size(), 2u) << "the fixture's machine has three profiles";

    ConfiguredProduct product;
    product.Set(u"supportedinsuite", u"Nv6");
    EXPECT_TRUE(product.SetUpStorePaths());
    EXPECT_TRUE(product.SetUpFlagPaths());
    const std::u16string store = u"Talvo\\Kitharbor Nv6\\KH Store\\Tool Nv6\\";
    const std::u16string flag = u"Talvo\\Kitharbor Nv6\\Kti Flag\\Tool Nv6\\";
    EXPECT_EQ(product.GetMachineStoreFolder(), shared + store);
    EXPECT_EQ(product.GetUserStoreFolder(), roaming + store);
    EXPECT_EQ(product.GetMachineConfigFolder(), shared + flag);
    EXPECT_EQ(product.GetUserConfigFolder(), roaming + flag);
    // The current user's folder comes first, then the other profiles.
    const std::vector<CDorvString> userStores{roaming + store, otherRoots[0] + store, otherRoots[1] + store};
    EXPECT_EQ(std::vector<CDorvString>(product.GetUserStoreFolders().begin(), product.GetUserStoreFolders().end()),
              userStores);
    // The list of all stores puts the machine's folder in front of the user folders.
    std::vector<CDorvString> allStores{shared + store};
    allStores.insert(allStores.end(), userStores.begin(), userStores.end());
    EXPECT_EQ(std::vector<CDorvString>(product.GetAllStoreFolders().begin(), product.GetAllStoreFolders().end()),
              allStores);
    // One machine folder and three user folders.
    EXPECT_EQ(product.GetAllFlagFolders().size(), 4u);
    EXPECT_EQ(product.GetAllFlagFolders()[0], shared + flag);
    EXPECT_FALSE(fs::exists(onC("ProgramData/Talvo"))) << "the set-up creates no folder";
}

TEST_F(ProductModel, Nv55FoldersAndUnsupportedProducts) {
    CDorvPath roaming;
    ASSERT_TRUE(CDorvOS::GetAppDataFolder(roaming));
    roaming.AddTrailingBackslash();

    ConfiguredProduct nv55;
    nv55.Set(u"supportedinsuite", u"Nv5.5");
    EXPECT_TRUE(nv55.SetUpStorePaths());
    // For this suite machine and user share one folder, and it lies under the current user's
    // application data.
    const std::u16string folder = roaming + u"Talvo\\Kitharbor Nv5.5\\Configuration\\Extensions\\";
    EXPECT_EQ(nv55.GetMachineStoreFolder(), folder);
    EXPECT_EQ(nv55.GetUserStoreFolder(), folder);
    // Flag folders are not set up for this suite: the call reports false, the folder stays empty
    // and no list of all stores is filled.
    EXPECT_FALSE(nv55.SetUpFlagPaths());
    EXPECT_TRUE(nv55.GetMachineConfigFolder().empty());
    EXPECT_TRUE(nv55.GetAllStoreFolders().empty());

    ConfiguredProduct configured;
    configured.Set(u"supportedinsuite", u"Nv5.5");
    // The key takes the place of the default folder. Its token is not set by this test, so the
    // product has to supply that value itself.
    configured.Set(u"khstorepath", u"$sharedtarndatafolder\\Store");
    EXPECT_TRUE(configured.SetUpStorePaths());
    CDorvPath profile;
    ASSERT_TRUE(CDorvOS::GetAllUsersProfileFolder(profile));
    EXPECT_EQ(configured.GetMachineStoreFolder(), profile + u"Store\\");

    ConfiguredProduct invalid;
    invalid.Set(u"supportedinsuite", u"Nv5.5");
    // A relative path is refused with the same error text 4185 as a value that cannot be resolved.
    invalid.Set(u"khstorepath", u"relative\\store");
    EXPECT_FALSE(invalid.SetUpStorePaths());
    EXPECT_EQ(invalid.GetErrorText(), FormatResourceText(4185, {u"Tool Nv6", u"khstorepath", u"relative\\store"}));

    // With no suite key set, neither set-up has a folder to choose and both report false.
    ConfiguredProduct none;
    EXPECT_FALSE(none.SetUpStorePaths());
    EXPECT_FALSE(none.SetUpFlagPaths());
}

TEST_F(ProductModel, PreferredExtensionFolderAndDataFolders) {
    ConfiguredProduct product;
    product.Set(u"preextensionfolder", u"C:\\pre\\ext");
    // On success the folder gets its trailing backslash and is created; a refused path leaves the
    // field empty.
    EXPECT_TRUE(product.ReadPreferredExtensionFolder());
    EXPECT_EQ(product.GetPreferredExtensionFolder(), u"C:\\pre\\ext\\");
    EXPECT_TRUE(fs::is_directory(onC("pre/ext")));

    ConfiguredProduct invalid;
    invalid.Set(u"preextensionfolder", u"nowhere");
    EXPECT_FALSE(invalid.ReadPreferredExtensionFolder());
    EXPECT_EQ(invalid.GetPreferredExtensionFolder(), u"");

    std::u16string data;
    EXPECT_TRUE(product.GetSharedProductDataFolder(data));
    CDorvPath shared;
    CDorvOS::GetSharedDataFolder(shared);
    // Append places the separators between the parts, so only the closing backslash is added by
    // hand in the comparison.
    shared.Append(u"Dorvantis");
    shared.Append(u"Tool");
    EXPECT_EQ(data, shared + u"\\");
}

}  // namespace

namespace {

TEST_F(ProductModel, ExecutableSearchFamilyAndErrorText) {
    ConfiguredProduct product;
    suite::test::writeFile(onC("apps/Tool/Tool.exe"), "");
    std::filesystem::create_directories(onC("apps/Tool/bin/sub"));
    std::u16string found = u"unchanged";
    // The search climbs from "sub" over "bin" to "Tool", where the program lies, and returns that
    // folder rather than the path of the program.
    EXPECT_TRUE(product.FindExecutablePath(u"C:\\apps\\Tool\\bin\\sub\\", found));
    EXPECT_EQ(found, u"C:\\apps\\Tool\\") << "the nearest folder up that holds the program";
    found = u"unchanged";
    // With a name that exists nowhere the climb runs out of parents; the result must then keep its
    // old text.
    product.executableName = u"Missing.exe";
    EXPECT_FALSE(product.FindExecutablePath(u"C:\\apps\\Tool\\bin", found));
    EXPECT_EQ(found, u"unchanged");
    // A trailing backslash does not count as a level of its own, and a bare drive has no parent.
    EXPECT_EQ(CDorvFolder::GetParent(u"C:\\a\\b\\"), u"C:\\a");
    EXPECT_EQ(CDorvFolder::GetParent(u"C:"), u"");

    ConfiguredProduct other(u"Other", u"1.0", u"other-1.0");
    EXPECT_TRUE(product.IsSameFamily(other)) << "both are of the family \"Family\"";

    std::u16string error = u"unchanged";
    // Without a recorded error the call returns false and does not touch the caller's text.
    EXPECT_FALSE(product.GetErrorMessage(error));
    EXPECT_EQ(error, u"unchanged");
    product.SetConfigFileError(u"C:\\apps\\Tool\\");
    EXPECT_TRUE(product.GetErrorMessage(error));
    EXPECT_EQ(error, FormatResourceText(4193, {u"C:\\apps\\Tool\\KhbxConfig.xml"}));
}

}  // namespace

#include "kitharbor/DorvProductLog.h"

namespace {

TEST_F(ProductModel, OutsideTextThatIsNotValidUnicodeIsLoggedNotThrown) {
    suite::test::writeFile(onC("app/KhbLog.YES"), "");
    ConfiguredProduct product;
    // A high surrogate with no partner is not valid UTF-16. The unknown token after it makes
    // resolution fail, so the bad text also has to pass through the error handling.
    product.Set(u"$bad", std::u16string(u"C:\\") + char16_t(0xD800) + u"\\$missing");
    CDorvStringMap target;
    EXPECT_FALSE(product.ResolveTokens(target));
    EXPECT_NE(product.GetErrorText(), u"");
    // The lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8. The literal is split before
    // "b" because a hex escape would otherwise take the "b" as a further digit.
    EXPECT_EQ(ProductLogText(std::u16string(u"a") + char16_t(0xDC00) + u"b"), "a\xEF\xBF\xBD" "b");
    // The byte FF occurs nowhere in valid UTF-8, so it is replaced while its neighbours stay.
    EXPECT_EQ(ProductWideText("a\xFF" "b"), u"a\uFFFDb");
    // A valid pair for contrast: C3 A9 carries the bits 00011 and 101001, which make E9.
    EXPECT_EQ(ProductWideText("\xC3\xA9"), u"\u00E9");
}

}  // namespace
