// The library's start-up as a host runs it: the predecessor checks, the node types it
// registers, every start-up kernel compiled against the blend-mode library and creatable for
// both targets, the failures of the embedded-library compile, the flag and AutoInitializer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/kernforge/api/Diagnostics.h"
#include "framework/kernforge/api/Library.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/sievelet/InitializeGlintworkLibrary.h"
#include "framework/sievelet/SieveletLibrary.h"
#include "framework/sievelet/filters/TwoPassGaussBlur.h"
#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"

using namespace sievelet_test;
using Qor::QorString;
using Qor::Tidewire::NodeLibrarian;

namespace {

using NodePtr = std::unique_ptr<Qor::Tidewire::Node, Qor::QorDeleter>;

// The caller owns the node through QorDeleter. The tests rely on a null result, not an exception,
// both for a client id that is not registered and for a type that does not serve the asked target.
NodePtr create(const std::string& clientID, Qor::Tidewire::NodeTargetType target) {
    return NodePtr(NodeLibrarian::Instance().createNodeByClientID(QorString(clientID.c_str()), target));
}

// Copies the ids in the librarian's iteration order and keeps repeats. The tests use the order as
// well as the count: entries present before a start-up must come first, so that the new ones can
// be cut off as a tail.
std::vector<std::string> registeredClientIDs() {
    std::vector<std::string> ids;
    for (const Qor::Tidewire::NodeMetaData* m : NodeLibrarian::Instance())
        ids.push_back(std::string(m->clientID().c_str()));
    return ids;
}

// The start-up kernels of the catalogue present in this build, in start-up order.
const std::vector<std::string> kStartupClientIDs = {
    "TLVO Qor SingleBlur",
    "TLVO Alpha Levels3",
    "TLVO Brightness & Contrast 2",
    "TLVO Bevel Alpha",
    "TLVO Qor ChannelThreshold",
    "TLVO Color Balance 2",
    "TLVO Color Balance (HLS)",
    "TLVO Color Difference Key",
    "TLVO Qor CompositeGlow",
    "TLVO Qor CompositeShadow",
    "TLVO Qor UnSharp",
    "TLVO CurvesCustom",
    "TLVO Qor Motion Blur",
    "TLVO Find Edges",
    "TLVO HUE SAT COL ENTRY NODE",
    "TLVO HUE SAT EXIT NODE",
    "TLVO HUE SAT EXIT NODE DEEP32",
    "TLVO HUE SAT ENTRY NODE",
    "TLVO HUE SAT REPEAT NODE",
    "TLVO Qor LiquifyKernel",
    "TLVO Noise Legacy",
    "TLVO Qor Radial Blur",
    "TLVO Qor Radial Blur Spin",
    "TLVO Qor Radial Blur Zoom",
    "TLVO Ramp",
    "TLVO Sharpen",
    "TLVO Qor SingleBoxBlur",
    "TLVO Qor SingleChannelBlur",
    "TLVO Qor SingleDefringe",
    "TLVO Qor SinglePassFastBlur",
    "TLVO Tint",
    "TLVO Exposure2",
    "Qor Choke Alpha Remap",
    "TLVO Qor CompositeGlow2",
    "Qor Simple 1D Gauss Blur",
    "TLVO Qor Simple Bilateral",
    "TLVO Qor SimpleComposite",
    "TLVO Qor Table Based Noise",
    "TLVO Qor Vantor Alpha Remap",
    "TLVO Qor Vantor Interp Mip",
    "TLVO Qor Vantor Choke1",
    "TLVO Qor Vantor Choke2",
    "TLVO Qor Vantor Composite",
    "TLVO Qor Keyer",
    "TLVO Qor Vantor Alpha Mip",
    "TLVO Identity",
    "TLVO Premultiply",
    "TLVO ScaleDown3Channel",
    "TLVO ScaleDown4Channel",
    "TLVO ScaleUp3Channel",
    "TLVO ScaleUp4Channel",
    "TLVO Swizzle",
    "TLVO Unpremultiply",
    "TLVO LinearColorTransformCw",
};

// Compared as a sequence, not as a set: these 16 ids come first and the 54 of kStartupClientIDs
// follow. A type registered in another place fails the test even when no id is missing, so a new
// type has to be inserted here at its registration position.
const std::vector<std::string> kNodeTypeClientIDs = {
    "TLVO ImageCPU Input", "TLVO Channel Blur",   "TLVO Gaussian Blur",      "TLVO Fast Blur",
    "TLVO Box Blur2",      "TLVO Radial Blur",    "TLVO Motion Blur",        "TLVO Drop Shadow",
    "TLVO Glo2",           "TLVO Invert",         "TLVO HUE SATURATION", "TLVO Linear Color Key2",  "TLVO Qor BlendMode",
    "TLVO Noise",          "TLVO Fractal Noise",  "TLVO Qor Perlin Noise 3D"};

// Brings up what Sievelet needs but not Sievelet itself, because start-up is what the tests
// exercise; each test calls it in its own way, or not at all.
class SieveletLibraryTest : public SieveletGlTest {
protected:
    void SetUp() override {
        SieveletGlTest::SetUp();
        // Comes after the base set-up and before a test body, since Sievelet's start-up refuses to
        // run without Loomrun ("Loomrun not initialized.").
        Qor::Loomrun::Library::initialize(false);
    }
    void TearDown() override {
        // Runs for every test of the fixture, including those that never initialised Sievelet or
        // have already terminated it, so terminate has to accept a library that is not running.
        // Shutdown goes in the reverse order of the start.
        Qor::Sievelet::Library::terminate();
        Qor::Loomrun::Library::terminate();
        SieveletGlTest::TearDown();
    }
};

TEST_F(SieveletLibraryTest, RegistersItsTypesThenEveryStartupKernel) {
    // Counted rather than taken as zero, so types registered by the fixture's own start-up do not
    // disturb the comparison.
    const std::size_t before = registeredClientIDs().size();
    Qor::Sievelet::Library::initialize();
    EXPECT_TRUE(Qor::Sievelet::Library::isInitialized());
    std::vector<std::string> added = registeredClientIDs();
    // Drops the entries that were there before. With 5 earlier ids and 75 now, the 70 left are the
    // 16 node types and 54 kernels expected below.
    added.erase(added.begin(), added.begin() + std::ptrdiff_t(before));
    std::vector<std::string> expected = kNodeTypeClientIDs;
    expected.insert(expected.end(), kStartupClientIDs.begin(), kStartupClientIDs.end());
    // None skipped: every start-up kernel compiled against the blend-mode library.
    EXPECT_EQ(added, expected);

    for (const std::string& id : kStartupClientIDs) {
        SCOPED_TRACE(id);
        NodePtr gpu = create(id, Qor::Tidewire::eNodeTargetGPU);
        NodePtr cpu = create(id, Qor::Tidewire::eNodeTargetCPU);
        // A dynamic_cast of a null node is null too, so this one check catches both a failed
        // creation and a node of the wrong class for the target.
        EXPECT_NE(dynamic_cast<Qor::GlintworkFilterGPU*>(gpu.get()), nullptr);
        EXPECT_NE(dynamic_cast<Qor::GlintworkFilterCPU*>(cpu.get()), nullptr);
    }
    // The kernels' own blocks give the descriptions.
    for (const Qor::Tidewire::NodeMetaData* m : NodeLibrarian::Instance()) {
        // The lookups in this loop are silent when an id is absent; the sequence comparison above
        // is what reports a missing one.
        if (m->clientID() == "TLVO LinearColorTransformCw") {
            EXPECT_EQ(m->name(), "LinearChannelSwizzle");
            EXPECT_EQ(m->nameSpace(), "Cinderwave");
        }
        if (m->clientID() == "TLVO Premultiply") {
            EXPECT_EQ(m->name(), "premultiply");
            EXPECT_EQ(m->description(), "Cinderwave Premultiply filter");
        }
        // This id belongs to the node types rather than the start-up kernels, so its name, vendor
        // and version come from the type's own registration.
        if (m->clientID() == "TLVO Gaussian Blur") {
            EXPECT_EQ(m->name(), "TwoPassGaussBlur");
            EXPECT_EQ(m->nameSpace(), "Cinderwave");
            EXPECT_EQ(m->vendor(), "Talvo");
            EXPECT_EQ(m->version(), 1u);
        }
    }
}

TEST_F(SieveletLibraryTest, NodeTypesServeTheirTargets) {
    Qor::Sievelet::Library::initialize();
    // The source node has to be created for whatever target is asked, so the list also holds a
    // target value given as a bare number.
    for (auto target : {Qor::Tidewire::eNodeTargetCPU, Qor::Tidewire::eNodeTargetGPU,
                        static_cast<Qor::Tidewire::NodeTargetType>(2)}) {
        NodePtr node = create("TLVO ImageCPU Input", target);
        EXPECT_NE(dynamic_cast<Qor::ImageCPUInput*>(node.get()), nullptr) << target;
    }
    // These two types are registered, yet asking for a CPU node gives null: being registered does
    // not mean serving both targets.
    EXPECT_EQ(create("TLVO Gaussian Blur", Qor::Tidewire::eNodeTargetCPU), nullptr);
    EXPECT_EQ(create("TLVO Box Blur2", Qor::Tidewire::eNodeTargetCPU), nullptr);
    // Its single-direction pass, "TLVO Qor SingleBlur", is a start-up kernel.
    NodePtr blur = create("TLVO Gaussian Blur", Qor::Tidewire::eNodeTargetGPU);
    EXPECT_NE(dynamic_cast<Qor::TwoPassGaussBlur*>(blur.get()), nullptr);
}

TEST_F(SieveletLibraryTest, InitializingTwiceMeetsTheDuplicateAtTheFirstType) {
    Qor::Sievelet::Library::initialize();
    Qor::Sievelet::Library::terminate();
    EXPECT_FALSE(Qor::Sievelet::Library::isInitialized());
    // terminate unregistered nothing.
    EXPECT_NE(create("TLVO Identity", Qor::Tidewire::eNodeTargetGPU), nullptr);
    // Taken after terminate, when the types of the first start-up are still registered. The second
    // start-up therefore fails on its very first registration, adds nothing and leaves the flag
    // false, which the three checks below confirm.
    const std::size_t registered = registeredClientIDs().size();
    EXPECT_EQ(thrownText([] { Qor::Sievelet::Library::initialize(); }), "!bDuplicate");
    EXPECT_FALSE(Qor::Sievelet::Library::isInitialized());
    EXPECT_EQ(registeredClientIDs().size(), registered);
}

TEST_F(SieveletLibraryTest, AutoInitializer) {
    {
        Qor::Sievelet::AutoInitializer guard;
        EXPECT_TRUE(Qor::Sievelet::Library::isInitialized());
        {
            // Already initialised: no second start-up (which would meet "!bDuplicate").
            Qor::Sievelet::AutoInitializer inner;
            EXPECT_TRUE(Qor::Sievelet::Library::isInitialized());
        }
        // The inner guard terminated the library; its types stay creatable.
        EXPECT_FALSE(Qor::Sievelet::Library::isInitialized());
        EXPECT_NE(create("TLVO Swizzle", Qor::Tidewire::eNodeTargetCPU), nullptr);
    }
    // The outer guard's destructor has now run on a library the inner one had already terminated;
    // the flag simply stays false.
    EXPECT_FALSE(Qor::Sievelet::Library::isInitialized());
}

TEST_F(SieveletLibraryTest, AReleasedGuardLeavesTheLibraryInitialized) {
    {
        Qor::Sievelet::AutoInitializer guard;
        // After release the guard's destructor no longer terminates the library, so the flag
        // outlives the scope. The fixture's TearDown does the termination instead.
        guard.release();
    }
    EXPECT_TRUE(Qor::Sievelet::Library::isInitialized());
}

// The start-up blend-mode library compiles without a single diagnostic (a warning would stop
// start-up).
TEST_F(SieveletLibraryTest, TheStartupBlendModeLibraryCompilesClean) {
    Qor::Kernforge::LibraryFrontEndCompiler compiler({std::string(Qor::Sievelet::KernelTexts::LqBlendModesStartup)}, {});
    std::ostringstream diagnostics;
    // The diagnostics are printed into a string rather than counted, so a failure shows their
    // text.
    for (const auto& d : compiler.functionLibrary()->errorsAndWarnings()) diagnostics << d << "\n";
    EXPECT_EQ(diagnostics.str(), "");
}

// A blend-mode library with an error, or with only a warning, stops start-up before any kernel.
TEST_F(SieveletLibraryTest, ABlendModeLibraryWithDiagnosticsStopsStartup) {
    const std::size_t before = registeredClientIDs().size();
    struct Case {
        const char* what;
        bool onlyWarnings;
        const char* text;
    };
    const Case cases[] = {
        {"an error", false, "<languageVersion : 1.0;>\nlibrary LqBlendModes\n{\nfloat4 normal(float4 S, float4 B) { return S + ; }\n}\n"},
        {"a warning", true,
         "<languageVersion : 1.0;>\nlibrary LqBlendModes\n{\nfloat4 normal(float4 S, float4 B) { float a__b = 1.0; return S * a__b; }\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto diagnostics = Qor::Kernforge::LibraryFrontEndCompiler({std::string(c.text)}, {}).functionLibrary()->errorsAndWarnings();
        // Guards the row itself: without a diagnostic the start-up below would have nothing to
        // stop on.
        ASSERT_FALSE(diagnostics.empty());
        // Tells the two rows apart: the warning row has 0 errors, so the left side is true; the
        // error row has at least 1, so it is false.
        EXPECT_EQ(Qor::Kernforge::nErrors(diagnostics) == 0, c.onlyWarnings);
        // Passes the usual kernel texts, so the blend-mode text alone makes the difference. As
        // nothing gets registered, the second row can start up again without meeting a duplicate.
        EXPECT_EQ(thrownText([&] { Qor::Sievelet::detail::initializeGlintworkLibrary(c.text, Qor::Sievelet::startupKernelTexts()); }),
                  "There were errors compiling the quenta import libraries");
        EXPECT_EQ(registeredClientIDs().size(), before);
    }
}

TEST_F(SieveletLibraryTest, AKernelThatDoesNotCompileIsLeftOut) {
    const std::string bad = "<languageVersion : 1.0;>\nkernel Bad\n<namespace : \"Qor\"; vendor : \"Talvo\"; version : 1; clientID : \"Bad\";>\n"
                            "{\noutput pixel4 dst;\nvoid evaluatePixel() { dst = undefinedName; }\n}\n";
    // The bad kernel stands between two good ones, so finding the third registered shows that the
    // loop went on past the failure. The call is not wrapped in thrownText: an exception here
    // fails the test.
    Qor::Sievelet::detail::initializeGlintworkLibrary(Qor::Sievelet::KernelTexts::LqBlendModesStartup,
                                                      {Qor::Sievelet::KernelTexts::identity, bad.c_str(),
                                                       Qor::Sievelet::KernelTexts::premultiply});
    EXPECT_EQ(create("Bad", Qor::Tidewire::eNodeTargetGPU), nullptr);
    EXPECT_NE(create("TLVO Identity", Qor::Tidewire::eNodeTargetGPU), nullptr);
    EXPECT_NE(create("TLVO Premultiply", Qor::Tidewire::eNodeTargetGPU), nullptr);
}

TEST_F(SieveletLibraryTest, ATextThatIsNotOneKernelStopsStartup) {
    // The identity text already holds one kernel; appending another gives the compiler 2. Unlike a
    // kernel that fails to compile, which is skipped, this count ends start-up with an exception.
    const std::string two = std::string(Qor::Sievelet::KernelTexts::identity) +
                            "kernel Second\n<namespace : \"Qor\"; vendor : \"Talvo\"; version : 1;>\n{\noutput pixel4 dst;\n"
                            "void evaluatePixel() { dst = float4(0.0); }\n}\n";
    EXPECT_EQ(thrownText([&] {
                  Qor::Sievelet::detail::initializeGlintworkLibrary(
                      Qor::Sievelet::KernelTexts::LqBlendModesStartup, {Qor::Sievelet::KernelTexts::premultiply, two.c_str()});
              }),
              "compiler.kernels().size() == 1");
    // What was registered before it stays.
    EXPECT_NE(create("TLVO Premultiply", Qor::Tidewire::eNodeTargetGPU), nullptr);
}

// Each missing predecessor, checked in order, with only the libraries before it started.
TEST(SieveletLibraryPredecessorsTest, EachMissingPredecessorIsNamed) {
    // Uses no fixture, because each row needs its own partial set of started libraries and must
    // shut them down before the next row.
    struct Case {
        int started;  // 0: core only; 1: + OpenGL layer; 2: + node graph core; 3: + kernel compiler
        const char* text;
    };
    const Case cases[] = {{0, "OGL not initialized."},
                          {1, "Tidewire not initialized."},
                          {2, "Kernforge not initialized."},
                          {3, "Loomrun not initialized."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Qor::Core::Library::initialize();
        std::unique_ptr<Qor::OGL::Context> context;
        if (c.started >= 1) {
            Qor::OGL::Library::initialize();
            context = std::make_unique<Qor::OGL::Context>();
            context->makeCurrent();
        }
        // Tidewire also runs in row 0, where OpenGL is missing; rows 2 and 3 start it as well, and
        // row 1 leaves it out to get its message.
        if (c.started >= 2 || c.started == 0) Qor::Tidewire::Library::initialize();
        if (c.started >= 3) {
            Nuk::install();
            Qor::Kernforge::Library::initialize();
        }
        std::size_t before = 0;
        // The librarian is walked only while Tidewire is initialised. In row 1 the count stays 0
        // and the comparison after the call is skipped under the same condition.
        if (Qor::Tidewire::Library::isInitialized())
            before = std::size_t(std::distance(NodeLibrarian::Instance().begin(), NodeLibrarian::Instance().end()));
        EXPECT_EQ(thrownText([] { Qor::Sievelet::Library::initialize(); }), c.text);
        EXPECT_FALSE(Qor::Sievelet::Library::isInitialized());
        if (Qor::Tidewire::Library::isInitialized()) {
            EXPECT_EQ(std::size_t(std::distance(NodeLibrarian::Instance().begin(), NodeLibrarian::Instance().end())), before);
        }
        if (c.started >= 3) Qor::Kernforge::Library::terminate();
        if (Qor::Tidewire::Library::isInitialized()) Qor::Tidewire::Library::terminate();
        // The context has to go before the OpenGL layer that it was created under is terminated.
        // In row 0 it is null and the reset does nothing.
        context.reset();
        if (c.started >= 1) Qor::OGL::Library::terminate();
        Qor::Core::Library::terminate();
    }
}

}  // namespace
