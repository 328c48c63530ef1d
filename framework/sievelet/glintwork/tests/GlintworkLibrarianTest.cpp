// The kernel librarian: descriptions read from metadata blocks (missing keys, overrides, wrong
// value types), kernels registered from compiled kernels and from text, and the factory's
// nodes for each target.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/Kernel.h"
#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include "framework/sievelet/glintwork/GlintworkLibrarian.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/Parameter.h"

using namespace sievelet_test;
using Qor::QorString;
using Qor::Kernforge::ParserMetadataEntries;
using Qor::Kernforge::ParserMetadataEntry;
using Qor::Sievelet::GlintworkLibrarian;
using Qor::Tidewire::NodeMetaData;

namespace {

using MetaPtr = std::unique_ptr<NodeMetaData, Qor::QorDeleter>;
using NodePtr = std::unique_ptr<Qor::Tidewire::Node, Qor::QorDeleter>;

// The value goes first and the key second in Parameter::create, the reverse of this helper's own
// order.
ParserMetadataEntry text(const char* key, const char* value) {
    return ParserMetadataEntry(Qor::Tidewire::Parameter<QorString>::create(QorString(value), QorString(key)));
}
// Stores the value as an int parameter, so the same key can be given with either type. Reading an
// entry back checks its stored type, which the wrong-type cases depend on.
ParserMetadataEntry number(const char* key, int value) {
    return ParserMetadataEntry(Qor::Tidewire::Parameter<int>::create(value, QorString(key)));
}

// name(..) namespace(..) vendor(..) version(..) description(..) clientID(..)
std::string describe(const NodeMetaData* m) {
    // A missing description becomes the word "null", so a table row can expect "no description"
    // with the same string comparison as any other result.
    if (m == nullptr) return "null";
    std::ostringstream os;
    os << *m;
    return os.str();
}

class GlintworkLibrarianTest : public SieveletGlTest {};

// Each row passes "K" as the kernel name, so name(K) comes from the argument and the rest from the
// entries. Once one known key is present, the absent string keys read as empty and an absent
// version reads as 1.
TEST_F(GlintworkLibrarianTest, MetadataFromParserEntries) {
    struct Case {
        const char* what;
        ParserMetadataEntries entries;
        std::string expected;
    };
    // In the override row the unknown key "other" is ignored and the second vendor wins, while
    // version(1) is the default. In the case row "Vendor" and "clientid" match no key, so the
    // result is the same null as for an empty list, not a description full of defaults.
    const Case cases[] = {
        {"all five keys",
         {text("namespace", "N"), text("vendor", "V"), number("version", 2), text("description", "D"),
          text("clientID", "C")},
         "name(K) namespace(N) vendor(V) version(2) description(D) clientID(C)"},
        {"only a version", {number("version", 3)}, "name(K) namespace() vendor() version(3) description() clientID()"},
        {"a later entry overrides", {text("vendor", "first"), text("other", "x"), text("vendor", "second")},
         "name(K) namespace() vendor(second) version(1) description() clientID()"},
        {"keys are case-sensitive", {text("Vendor", "V"), text("clientid", "C")}, "null"},
        {"no entries", {}, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The returned description belongs to the caller; the MetaPtr frees it at the end of each
        // row and accepts the null rows too.
        MetaPtr m(GlintworkLibrarian::GetMetaDataFromParserMetaData("K", c.entries));
        EXPECT_EQ(describe(m.get()), c.expected);
    }
    // A version given as a string (and a string key given a number) is the accessor's type error.
    for (const ParserMetadataEntries& wrong :
         {ParserMetadataEntries{text("version", "2")}, ParserMetadataEntries{number("clientID", 2)}}) {
        // The expected string is the text of the failed type check. Neither value is converted:
        // "2" isn't parsed into a version, and 2 isn't printed into a client ID.
        EXPECT_EQ(thrownText([&] { MetaPtr(GlintworkLibrarian::GetMetaDataFromParserMetaData("K", wrong)); }),
                  "strcmp(data_type_name(), type_name(typeid(T)))==0");
    }
}

TEST_F(GlintworkLibrarianTest, MetadataOfACompiledKernel) {
    // The block leaves out a description, so that field must come back empty, and the name must
    // come from the kernel declaration because no key holds it.
    auto k = kernel("<languageVersion : 1.0;>\nkernel Shade\n<namespace : \"N\"; vendor : \"V\"; version : 4; "
                    "clientID : \"Shade id\";>\n{\noutput pixel4 dst;\nvoid evaluatePixel() { dst = float4(1.0); }\n}\n");
    MetaPtr m(GlintworkLibrarian::GetMetaDataFromKernel(k));
    EXPECT_EQ(describe(m.get()), "name(Shade) namespace(N) vendor(V) version(4) description() clientID(Shade id)");
    EXPECT_EQ(thrownText([] { MetaPtr(GlintworkLibrarian::GetMetaDataFromKernel(nullptr)); }), "pKernel.get() != NULL");
}

// Shared by several tests. Its block gives the client ID "Tinted id", under which it is registered
// when the caller supplies no description.
const char* const kTinted =
    "<languageVersion : 1.0;>\nkernel Tinted\n<namespace : \"N\"; vendor : \"V\"; version : 1; clientID : \"Tinted id\";>\n"
    "{\ninput image4 src;\noutput pixel4 dst;\nparameter float gain;\n"
    "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * gain; }\n}\n";

TEST_F(GlintworkLibrarianTest, ARegisteredKernelMakesNodesForEachTarget) {
    // With a null description the librarian derives one from the kernel's own block, which is why
    // the lookups below use "Tinted id".
    GlintworkLibrarian::add(kernel(kTinted), nullptr);
    auto& registry = Qor::Tidewire::NodeLibrarian::Instance();
    NodePtr gpu(registry.createNodeByClientID(QorString("Tinted id"), Qor::Tidewire::eNodeTargetGPU));
    NodePtr cpu(registry.createNodeByClientID(QorString("Tinted id"), Qor::Tidewire::eNodeTargetCPU));
    // The value 2 is a target for which the factory makes no node; the lookup then yields null
    // instead of throwing.
    NodePtr other(registry.createNodeByClientID(QorString("Tinted id"), static_cast<Qor::Tidewire::NodeTargetType>(2)));
    auto* g = dynamic_cast<Qor::GlintworkFilterGPU*>(gpu.get());
    // This must be an ASSERT, since g is dereferenced further down.
    ASSERT_NE(g, nullptr);
    EXPECT_NE(dynamic_cast<Qor::GlintworkFilterCPU*>(cpu.get()), nullptr);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(g->kernel()->name(), "Tinted");
    // The registered description came from the kernel's block; registering it again is a duplicate.
    EXPECT_EQ(thrownText([] { GlintworkLibrarian::add(kTinted, nullptr, nullptr); }), "!bDuplicate");
}

TEST_F(GlintworkLibrarianTest, AddFromText) {
    // A caller's description replaces the kernel's.
    GlintworkLibrarian::add(kTinted,
                            QOR_NEW NodeMetaData(QorString("Mine"), QorString("N"), QorString("V"), 7, QorString(),
                                                 QorString("mine")),
                            nullptr);
    // The lookup uses the caller's client ID "mine". This registration isn't a duplicate of the
    // one made from the kernel's own block, because its name and client ID differ.
    NodePtr node(Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(QorString("mine"),
                                                                               Qor::Tidewire::eNodeTargetGPU));
    EXPECT_NE(dynamic_cast<Qor::GlintworkFilterGPU*>(node.get()), nullptr);

    // The second kernel is appended without a language version line, as the one that opens kTinted
    // serves the whole text. Both compile, giving two kernels where add takes exactly one.
    const std::string two = std::string(kTinted) + "kernel Other\n<namespace : \"N\"; vendor : \"V\"; version : 1;>\n"
                                                   "{\noutput pixel4 dst;\nvoid evaluatePixel() { dst = float4(0.0); }\n}\n";
    EXPECT_EQ(thrownText([&] { GlintworkLibrarian::add(two, nullptr, nullptr); }), "compiler.kernels().size() == 1");
    // The missing expression after "dst =" is the only error. The text still yields one kernel, so
    // it passes the count check and is refused at the validity check instead.
    const std::string syntax = "<languageVersion : 1.0;>\nkernel Broken\n<namespace : \"N\"; vendor : \"V\"; version : 1;>\n"
                               "{\noutput pixel4 dst;\nvoid evaluatePixel() { dst = ; }\n}\n";
    EXPECT_EQ(thrownText([&] { GlintworkLibrarian::add(syntax, nullptr, nullptr); }), "pKernel->isValid()");
}

// A caller's description handed with a text that is refused is freed, not leaked: the registry
// would have owned it, so nobody else can.
TEST_F(GlintworkLibrarianTest, ARefusedTextFreesTheCallersDescription) {
    // The two texts fail at different checks, the kernel count and the validity, so the
    // description must be freed on both paths.
    const std::string two = std::string(kTinted) + "kernel Other\n<namespace : \"N\"; vendor : \"V\"; version : 1;>\n"
                                                   "{\noutput pixel4 dst;\nvoid evaluatePixel() { dst = float4(0.0); }\n}\n";
    const std::string syntax = "<languageVersion : 1.0;>\nkernel Broken\n<namespace : \"N\"; vendor : \"V\"; version : 1;>\n"
                               "{\noutput pixel4 dst;\nvoid evaluatePixel() { dst = ; }\n}\n";
    for (const std::string& text : {two, syntax}) {
        // A first compile of the text, so that whatever the compiler keeps for the process exists.
        EXPECT_NE(thrownText([&] { GlintworkLibrarian::add(text, nullptr, nullptr); }), "");
        const std::size_t before = Qor::Memory::liveBlocks(Qor::kMemoryTypeObject);
        // Only the fact that an error was raised matters here; AddFromText checks the exact
        // messages.
        EXPECT_NE(thrownText([&] {
                      GlintworkLibrarian::add(text,
                                              QOR_NEW NodeMetaData(QorString("Mine"), QorString("N"), QorString("V"), 7,
                                                                   QorString(), QorString("mine")),
                                              nullptr);
                  }),
                  "");
        // The description is the extra allocation of this second call, so if it were kept the
        // count would end above the earlier one.
        EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypeObject), before);
    }
}

// A valid kernel whose block names none of the keys (the compiler requires namespace, vendor and
// version, so one is made by hand): no description, and the registry refuses the registration.
TEST_F(GlintworkLibrarianTest, AKernelWithoutKeysIsRefusedByTheRegistry) {
    auto bare = Qor::makeShared<Qor::Kernforge::Kernel>(Qor::Kernforge::KernelInterface(), nullptr, nullptr, nullptr,
                                                        std::vector<Qor::Kernforge::ErrorWarningInfo>(), nullptr);
    // Confirms that the hand-made kernel passes the validity check, so the refusal below can only
    // come from its lack of a description.
    ASSERT_TRUE(bare->isValid());
    EXPECT_EQ(GlintworkLibrarian::GetMetaDataFromKernel(bare), nullptr);
    // The null description derived from the kernel is passed on, and the registry's own check
    // raises the error.
    EXPECT_EQ(thrownText([&] { GlintworkLibrarian::add(bare, nullptr); }), "Enforce pMetaData != NULL");
}

}  // namespace
