// Links to needed and dependent extensions, version matching and signature status.
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/extension/tests/TestProduct.h"

#include <memory>

namespace {

using namespace extension_test;
using zrfc_test::W;

// Fills both the version text and its parsed form, because no file is read here that would set
// them. Matching a dependency needs the parsed number.
std::unique_ptr<CDorvExtension> extension(const std::u16string& name, const std::u16string& version) {
    auto ext = std::make_unique<CDorvExtension>();
    ext->m_name = name;
    ext->m_version = version;
    ext->m_versionNumber.Parse(version.c_str());
    return ext;
}

// An empty version, minimum or maximum sets no condition. The caller receives a raw pointer and
// either hands it to AddChild or wraps it in a unique_ptr.
CDorvExtensionDep* dependency(const std::u16string& name, const std::u16string& version = u"",
                              const std::u16string& minimum = u"", const std::u16string& maximum = u"") {
    auto* dep = new CDorvExtensionDep;
    dep->SetExtName(name);
    dep->SetVersion(version);
    dep->SetMinVersion(minimum);
    dep->SetMaxVersion(maximum);
    return dep;
}

TEST(ExtensionDependencies, VersionMatching) {
    struct Case {
        const char* have;
        const char* version;
        const char* minimum;
        const char* maximum;
        bool matches;
    };
    // A wanted version is compared only as far as it is written: "1.2" takes 1.2.7 but not 1.3.0,
    // and "1.2.5" takes 1.2.5.b. Both limits are inclusive, and missing parts count as zero: a
    // maximum of "2.0" admits 2.0.0 and refuses 2.0.1.
    const Case cases[] = {
        {"1.5.0", "1", "", "", true},     {"2.0.0", "1", "", "", false},   {"0.9", "1", "", "", false},
        {"1.2.7", "1.2", "", "", true},   {"1.3.0", "1.2", "", "", false}, {"1.2.7", "1.2.5", "", "", false},
        {"1.2.5.b", "1.2.5", "", "", true}, {"1.2.5", "1.2.5", "", "", true},
        {"1.0", "", "", "2.0", true},     {"2.0.0", "", "", "2.0", true},  {"2.0.1", "", "", "2.0", false},
        {"1.0", "", "1.0", "", true},     {"0.9", "", "1.0", "", false},   {"1.5", "", "1.0", "2.0", true},
        {"2.5", "", "1.0", "2.0", false}, {"7", "", "", "", true},
    };
    for (const Case& c : cases) {
        // The names are equal throughout the table, so the versions alone decide the result.
        const auto ext = extension(u"Base", W(c.have));
        std::unique_ptr<CDorvExtensionDep> dep(dependency(u"Base", W(c.version), W(c.minimum), W(c.maximum)));
        EXPECT_EQ(CDorvExtension::DependencyMatches(*ext, *dep), c.matches)
            << c.have << " for " << c.version << "/" << c.minimum << "/" << c.maximum;
    }
    const auto lower = extension(u"base", u"1");
    std::unique_ptr<CDorvExtensionDep> dep(dependency(u"Base"));
    EXPECT_FALSE(CDorvExtension::DependencyMatches(*lower, *dep)) << "names compare with their case";
}

TEST(ExtensionDependencies, LinksAndQuestions) {
    const auto user = extension(u"User", u"1");
    user->m_dependencies.AddChild(dependency(u"Base", u"1"));
    user->m_dependencies.AddChild(dependency(u"Tools", u"", u"", u"3"));
    user->m_dependencies.AddChild(dependency(u"Missing", u"2", u"1", u""));
    const auto base1 = extension(u"Base", u"1.4");
    const auto base2 = extension(u"Base", u"1.9");
    const auto tools = extension(u"Tools", u"2");
    base1->SetEnabled(false);
    tools->SetEnabled(false);
    // The order matters: where several extensions match, the first in this list is linked, here
    // base1 and not the newer base2.
    std::vector<CDorvExtension*> all = {user.get(), base1.get(), base2.get(), tools.get()};

    ASSERT_TRUE(user->ResolveDependencies(all, true));
    ASSERT_NE(user->GetNecessaryExtensions(), nullptr);
    EXPECT_EQ(*user->GetNecessaryExtensions(), (std::vector<CDorvExtension*>{base1.get(), tools.get()}))
        << "the first of two matching extensions is linked";
    EXPECT_EQ(*base1->GetDependentExtensions(), std::vector<CDorvExtension*>{user.get()});
    EXPECT_EQ(base2->GetDependentExtensions(), nullptr);

    std::vector<std::u16string> missing;
    EXPECT_FALSE(user->CollectMissingDependencies(missing));
    // A missing dependency adds four strings in the order name, minimum, version, maximum. An
    // absent limit stays as an empty string, so that the groups keep their length.
    EXPECT_EQ(missing, (std::vector<std::u16string>{u"Missing", u"1", u"2", u""}));
    std::vector<std::u16string> names;
    // Three records but two links, as "Missing" has no partner. The call reports false at this
    // point and names nobody, even though both linked extensions are disabled.
    EXPECT_FALSE(user->CollectDisabledNecessaryExtensions(names)) << "fewer links than dependency records";
    EXPECT_TRUE(names.empty());

    // Copying an empty list clears the records but leaves the links to base1 and tools. With two
    // new records the numbers agree again, and the disabled extensions are named.
    user->m_dependencies.CopyFrom(CDorvExtensionDeps());
    user->m_dependencies.AddChild(dependency(u"Base", u"1"));
    user->m_dependencies.AddChild(dependency(u"Tools"));
    tools->m_dependencies.AddChild(dependency(u"Base"));
    ASSERT_TRUE(tools->ResolveDependencies(all, false));
    EXPECT_FALSE(user->CollectDisabledNecessaryExtensions(names));
    // Base is reached twice, directly and through Tools, but is listed once.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Base", u"Tools"}));

    // A newer Base replaces the linked one where an extension needs it.
    const auto base3 = extension(u"Base", u"1.7");
    all.push_back(base3.get());
    EXPECT_FALSE(base3->ProcessNecessaryExtensionList(nullptr));
    ASSERT_TRUE(base3->ProcessNecessaryExtensionList(&all));
    // The link to base1 is taken out and base3 is added at the end, so Tools now comes first. That
    // base2 has a higher version plays no part, since it was not linked.
    EXPECT_EQ(*user->GetNecessaryExtensions(), (std::vector<CDorvExtension*>{tools.get(), base3.get()}));
    EXPECT_EQ(*tools->GetNecessaryExtensions(), std::vector<CDorvExtension*>{base3.get()});
    // None of these extensions was saved, so they share the ID -1 and the search returns the first
    // of them.
    EXPECT_EQ(CDorvExtension::FindExtensionById(all, -1), user.get());
}

// A needs B and B needs A. Each walk along the links has to notice where it has already been, or
// it would not end.
TEST(ExtensionDependencies, ACycleEndsTheWalks) {
    const auto a = extension(u"A", u"1");
    const auto b = extension(u"B", u"1");
    a->m_dependencies.AddChild(dependency(u"B"));
    b->m_dependencies.AddChild(dependency(u"A"));
    a->SetEnabled(false);
    b->SetEnabled(false);
    a->AddSignatureInfo(u"s", true, u"0", u"p", u"t");
    b->AddSignatureInfo(u"s", true, u"0", u"p", u"t");
    const std::vector<CDorvExtension*> all = {a.get(), b.get()};
    a->ResolveDependencies(all, true);
    b->ResolveDependencies(all, true);
    std::vector<std::u16string> missing, names;
    EXPECT_TRUE(a->CollectMissingDependencies(missing));
    EXPECT_FALSE(a->CollectDisabledNecessaryExtensions(names));
    // The walk comes back to its start, so A is named among the disabled extensions as well as B.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B"}));
    EXPECT_FALSE(a->HasSignatureProblemInNecessary());
    TestProduct host(u"Quill", u"12");
    a->m_installPolicy = 0;
    b->m_installPolicy = 0;
    EXPECT_FALSE(a->HasUserPolicyNecessary(&host));
    // Policy 3 stands for a per-user extension whose installation file lies in the user's store.
    // Setting it on B alone changes the answer for A, which needs B.
    b->m_installPolicy = 3;
    EXPECT_TRUE(a->HasUserPolicyNecessary(&host));
}

TEST(ExtensionDependencies, SignatureStatus) {
    struct Case {
        std::vector<std::pair<bool, const char16_t*>> records;
        int32_t status;
    };
    // Unsigned records do not spoil a signed one: an unsigned record followed by type "1" gives 1,
    // and type "0" gives 0 whatever follows it here. No records at all give 4, and a type that is
    // not a number gives 3.
    const Case cases[] = {
        {{}, 4},
        {{{true, u"2"}, {false, u""}}, 4},
        {{{true, u"0"}, {false, u""}, {true, u"2"}}, 0},
        {{{false, u""}, {true, u"1"}}, 1},
        {{{true, u"x"}}, 3},
    };
    for (const Case& c : cases) {
        CDorvExtension ext;
        for (const auto& [isSigned, type] : c.records)
            ext.AddSignatureInfo(u"s", isSigned, type, u"p", u"t");
        EXPECT_EQ(ext.ComputeSignatureStatus(), c.status);
        // The result is also kept in the extension, and both have to agree.
        EXPECT_EQ(ext.m_signatureStatus, c.status);
    }
    const auto a = extension(u"A", u"1");
    const auto b = extension(u"B", u"1");
    a->m_dependencies.AddChild(dependency(u"B"));
    // Links B directly, without ResolveDependencies. A has no signature in either check, so the
    // answer depends on the needed extension and not on A itself.
    a->AddNecessaryExtension(b.get());
    EXPECT_TRUE(a->HasSignatureProblemInNecessary()) << "B has no signature";
    b->AddSignatureInfo(u"s", true, u"0", u"p", u"t");
    EXPECT_FALSE(a->HasSignatureProblemInNecessary());
}

}  // namespace
