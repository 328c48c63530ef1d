// Start-up and shut-down of the compiler library in its place in the framework's start-up, with
// a real headless EGL context and the broker stand-in.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/kernforge/api/Library.h"
#include "framework/kernforge/backend_vdx/VdxContextPools.h"
#include "framework/kernforge/backend_vdx/VdxMemoryCallbacks.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeContext.h"
#include "framework/kernforge/glintwork/GlintworkParameter.h"
#include "framework/kernforge/jit/core/JitMemory.h"
#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser_image_kernel/FrontEndServices.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/nukglue/CNukError.h"
#include "framework/nukglue/NukGlue.h"
#include "framework/pixelhost/Library.h"
#include "framework/tidewire/Library.h"
#include "framework/tidewire/Parameter.h"
#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Library.h"

namespace Qor::Kernforge {

// Library names this struct as a friend, which lets the tests replace the private service
// installer.
struct LibraryTestAccess {
    static void setInstallServices(void (*install)()) { Library::installServices_ = install; }
};

namespace {

struct Raised {
    std::string file;
    std::string text;
};
// Runs f and returns the source name and message of the LocatedException it throws. Other
// exception types pass through. When nothing is thrown, the text returned matches no expected
// condition, so the comparison fails visibly.
Raised raised(const std::function<void()>& f) {
    try {
        f();
    } catch (const LocatedException& e) {
        return {e.file(), e.text()};
    }
    return {"", "<nothing raised>"};
}

// Name of the one procedure that hidingGetAddress reports as not found; SetUp clears it before
// each test.
std::string gHidden;
void* hidingGetAddress(const char* interfaceName, const char* memberName, const char* procedureName) {
    if (gHidden == procedureName) return nullptr;
    return Nuk::getAddress(interfaceName, memberName, procedureName);
}

// The built-in declarations replaced by texts that do not parse.
void installBrokenBuiltIns() {
    // Starts from the real services and replaces only the declaration texts, so the compile driver
    // still has everything else it needs.
    CompileDriverServices services = makeCompileDriverServices();
    services.builtInDeclarationTexts = [] {
        std::array<std::vector<std::string>, 6> texts;
        for (auto& t : texts) t = {"float broken(;\n"};
        return texts;
    };
    setCompileDriverServices(services);
}

// The framework started up to just before the compiler library: core, OpenGL layer on a real
// headless EGL context, node graph library and image runtime, with the broker installed.
class LibraryTest : public ::testing::Test {
protected:
    // Each layer is started after those it builds on: the context is made current once the OpenGL
    // layer is up, and the image runtime is then given that context.
    void SetUp() override {
        Core::Library::initialize();
        OGL::Library::initialize();
        context_.makeCurrent();
        Tidewire::Library::initialize();
        Pixelhost::Library::initialize(&context_, VideoMemory::Configuration());
        Nuk::install();
        gHidden.clear();
        // Counted after the predecessors are up, so the comparison in TearDown leaves out the
        // blocks they allocated while starting.
        blocks_ = Memory::liveBlocks(kMemoryTypeObject);
    }
    void TearDown() override {
        // A test may end with the OpenGL layer down, and Library::terminate would then refuse to
        // run.
        if (!OGL::Library::isInitialized()) OGL::Library::initialize();
        // Tests may leave the library initialised; the checks below then also cover this
        // shut-down.
        if (Library::isInitialized()) Library::terminate();
        EXPECT_FALSE(Nuk_T_NMT::isNukBound());
        EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), blocks_);
        // The installer pointer is static, so a replacement would otherwise carry over into the
        // next test.
        LibraryTestAccess::setInstallServices(&installCompileDriverServices);
        Nuk::install();
        Pixelhost::Library::terminate();
        Tidewire::Library::terminate();
        OGL::Library::terminate();
    }
    // Checks the tables from outside. Some have a query for their existence; the type codes and
    // opcodes have none here, so they are used, and when absent the lookup raises its own check.
    static void expectTablesBuilt(bool built) {
        EXPECT_EQ(atomTableExists(), built);
        EXPECT_EQ(builtInSymbolTablesExist(), built);
        EXPECT_EQ(Nuk_T_NMT::isNukBound(), built);
        // Starts at a value other than the expected Float, so a match shows that getTypeCode wrote
        // the result.
        GlintworkType::BasicType code = GlintworkType::Void;
        bool isArray = false;
        auto check = [&] { GlintworkParameter::getTypeCode(Tidewire::Parameter<float>::create(1.0f, "f"), code, isArray); };
        if (built) {
            check();
            EXPECT_EQ(code, GlintworkType::Float);
            EXPECT_TRUE(ir::Instruction::isOpcodeMnemonic("add"));
        } else {
            EXPECT_EQ(raised(check).text, "pTypeidToTypeCode != 0");
            EXPECT_EQ(raised([] { ir::Instruction::isOpcodeMnemonic("add"); }).text, "isInstructionClassInitialized_");
        }
    }

    OGL::Context context_;
    size_t blocks_ = 0;
};

TEST_F(LibraryTest, InitializeBuildsTheTablesAndTerminateFreesThem) {
    expectTablesBuilt(false);
    Library::initialize();
    EXPECT_TRUE(Library::isInitialized());
    expectTablesBuilt(true);
    // Comparing function addresses shows that the JIT's memory callbacks now point at the
    // framework's functions.
    EXPECT_EQ(WGFShaderCompiler::GetJitMemoryCallbacks().allocate, &vdxAllocate);
    EXPECT_EQ(WGFShaderCompiler::GetJitAlignedMemoryCallbacks().allocate, &vdxAllocateAligned);
    EXPECT_EQ(WGFShaderCompiler::GetJitExecutableMemoryCallbacks().release, &vdxFreeExecutable);

    // A second initialize is refused and leaves everything as it was.
    const Raised second = raised([] { Library::initialize(); });
    EXPECT_EQ(second.file, "KernforgeLibrary");
    EXPECT_EQ(second.text, "!bInitialized_");
    expectTablesBuilt(true);
    // The flag is tested before the binder is constructed, so the refused call takes no second
    // binding.
    EXPECT_EQ(Nuk_T_NMT::nukBindingCount(), 1);

    // Pooled contexts (made with the JIT's memory, now the framework's) go at terminate.
    returnPooledContext(new (kMemoryTypeObject, __FILE__, __LINE__) VdxRuntimeContext(4, VdxContextInfo()));
    returnPooledContext(new (kMemoryTypeObject, __FILE__, __LINE__) VdxRuntimeContext(1, VdxContextInfo()));
    Library::terminate();
    EXPECT_FALSE(Library::isInitialized());
    expectTablesBuilt(false);
    // Asks for the same counts, 1 and 4, that the two contexts were made with.
    EXPECT_EQ(pooledContextCount(1) + pooledContextCount(4), 0);
    // Back at the baseline: the contexts were deleted, not just dropped from their pools.
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), blocks_);

    // Every table is built anew.
    Library::initialize();
    expectTablesBuilt(true);
    Library::terminate();
}

TEST_F(LibraryTest, PredecessorsAreCheckedInOrderBeforeAnythingChanges) {
    // All three predecessors are up here, so only the flag can be the reason for the refusal.
    const Raised alone = raised([] { Library::terminate(); });
    EXPECT_EQ(alone.file, "KernforgeLibrary");
    EXPECT_EQ(alone.text, "bInitialized_");

    Tidewire::Library::terminate();
    EXPECT_EQ(raised([] { Library::initialize(); }).text, "Tidewire::Library::isInitialized()");
    OGL::Library::terminate();
    Core::Library::terminate();
    // All three predecessors are down now, and only the first in the order is reported. Bringing
    // them back one at a time moves the report on to Tidewire and then to OGL.
    EXPECT_EQ(raised([] { Library::initialize(); }).text, "Core::Library::isInitialized()");
    Core::Library::initialize();
    EXPECT_EQ(raised([] { Library::initialize(); }).text, "Tidewire::Library::isInitialized()");
    Tidewire::Library::initialize();
    EXPECT_EQ(raised([] { Library::initialize(); }).text, "OGL::Library::isInitialized()");
    EXPECT_FALSE(Library::isInitialized());
    expectTablesBuilt(false);
    OGL::Library::initialize();

    // terminate after the OpenGL layer went: refused, nothing freed.
    Library::initialize();
    OGL::Library::terminate();
    const Raised late = raised([] { Library::terminate(); });
    EXPECT_EQ(late.file, "KernforgeLibrary");
    EXPECT_EQ(late.text, "OGL::Library::isInitialized()");
    EXPECT_TRUE(Library::isInitialized());
    OGL::Library::initialize();
    // The tables are looked at once the OpenGL layer is back; TearDown then terminates the library
    // normally.
    expectTablesBuilt(true);
}

TEST_F(LibraryTest, AutoInitializerTerminatesUnlessReleasedAndNeverThrows) {
    {
        AutoInitializer scoped;
        EXPECT_TRUE(Library::isInitialized());
    }
    EXPECT_FALSE(Library::isInitialized());
    {
        AutoInitializer kept;
        kept.release();
    }
    EXPECT_TRUE(Library::isInitialized());
    Library::terminate();

    // A terminate that throws is swallowed by the destructor; the library stays initialised.
    {
        AutoInitializer failing;
        // The layer goes down while failing is still alive, so the terminate in its destructor is
        // refused.
        OGL::Library::terminate();
    }
    EXPECT_TRUE(Library::isInitialized());
    // The library itself is still initialised, which is why the next constructor fails on
    // "!bInitialized_".
    OGL::Library::initialize();

    // A failing initialize leaves the constructor.
    EXPECT_THROW(AutoInitializer twice, InternalException);
}

TEST_F(LibraryTest, ErrorsOfTheBuiltInDeclarationsNeverReachTheCaller) {
    // Must be set before initialize, which calls through the pointer.
    LibraryTestAccess::setInstallServices(&installBrokenBuiltIns);
    // The parse errors go into a list local to initialize and are dropped with it.
    EXPECT_NO_THROW(Library::initialize());
    EXPECT_TRUE(Library::isInitialized());
    Library::terminate();
}

TEST_F(LibraryTest, ABrokerThatCannotBeBoundLeavesTheLibraryUninitialised) {
    SetNukGetAddressProc(&hidingGetAddress);
    // Without this procedure the binding reports a failure code, which the scoped binder turns
    // into an InternalException.
    gHidden = "NukIsMultiThreaded";
    const Raised unbound = raised([] { Library::initialize(); });
    EXPECT_EQ(unbound.file, "ScopedNukInitializer");
    EXPECT_EQ(unbound.text, "nResult != 0");
    EXPECT_FALSE(Library::isInitialized());
    expectTablesBuilt(false);

    // Without this one the failure arrives as a CNukError instead, so it is caught here and
    // compared by its what().
    gHidden = "NukMemFreeProc";
    try {
        Library::initialize();
        // Reached only if initialize returns; it records the failure and lets the test go on.
        ADD_FAILURE() << "no exception";
    } catch (const Nuk_T_NMT::CNukError& e) {
        EXPECT_STREQ(e.what(), "Missing Interface");
    }
    EXPECT_FALSE(Library::isInitialized());
    expectTablesBuilt(false);

    // With no address procedure at all, the result is the same check as in the first case.
    SetNukGetAddressProc(nullptr);
    EXPECT_EQ(raised([] { Library::initialize(); }).text, "nResult != 0");

    SetNukGetAddressProc(&hidingGetAddress);
    gHidden.clear();
    // Succeeds after three failed attempts, so none of them left a state that blocks a later
    // start.
    Library::initialize();
    expectTablesBuilt(true);
}

}  // namespace
}  // namespace Qor::Kernforge
