// Loading OpenCL and binding its entry points by version and extension.
#include <cstring>

#include "framework/ferrant/ExtensionQuery.h"
#include "framework/ferrant/tests/FerrantTestSupport.h"

namespace ferrant_test {
namespace {

// Reads the table as an array of pointers, which relies on FunctionTable holding nothing but
// function pointers in a fixed order. The range excludes first + count: (82, 7) covers slots 82 to
// 88.
bool slotsOfGroupAllNull(const FunctionTable& t, std::size_t first, std::size_t count) {
    auto slots = reinterpret_cast<void* const*>(&t);
    for (std::size_t i = first; i < first + count; ++i)
        if (slots[i] != nullptr) return false;
    return true;
}

TEST_F(PoclTest, BindsEveryOpenCL10EntryPointAndThe11GroupOfANewerPlatform) {
    auto slots = reinterpret_cast<void* const*>(&cl());
    // Slots 0 to 73 are the OpenCL 1.0 entry points. The eight of 1.1 follow in 74 to 81, which is
    // why the extension groups below start at 82.
    for (std::size_t i = 0; i < 74; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    // pocl reports OpenCL 3.0: the 1.1 group is loaded too.
    EXPECT_NE(cl().clCreateSubBuffer, nullptr);
    EXPECT_NE(cl().clEnqueueCopyBufferRect, nullptr);
    // Extension groups wait for a request.
    EXPECT_TRUE(slotsOfGroupAllNull(cl(), 82, 7));
}

TEST_F(PoclTest, InitializingTwiceIsRefusedAndLeavesTheFirstStartUp) {
    EXPECT_EQ(internalText([] { Library::initialize(); }), "!bInitialized_");
    EXPECT_TRUE(Library::isInitialized());
    // Listing platforms goes through the function table, so this shows that the refused call left
    // the first table usable.
    EXPECT_FALSE(platforms().empty());
}

TEST(Library, TerminateWithoutInitializeIsRefused) {
    // Stops the test if an earlier one left the layer running, since terminate would then really
    // shut it down.
    ASSERT_FALSE(Library::isInitialized());
    EXPECT_EQ(internalText([] { Library::terminate(); }), "bInitialized_");
}

TEST(Library, WithoutStartUpThereIsNoTable) {
    // The null answer is what OpenCLObjectWrapper checks before it releases a handle, so
    // destroying a wrapper without a running layer makes no call. functions() throws in the same
    // state.
    EXPECT_EQ(ExtensionQuery::instance(), nullptr);
    EXPECT_EQ(internalText([] { functions(); }), "ExtensionQuery::instance() != 0");
}

TEST(Library, RefusesARelativeLibraryPath) {
    // dlopen searches the system's library directories for a name without a slash, so the library
    // loaded would depend on the environment.
    EXPECT_EQ(internalText([] { Library::setOpenCLLibraryPath("libOpenCL.so.1"); }),
              "OpenCL library path must be absolute.");
}

TEST(Library, AMissingLibraryFailsStartUpAndIsNotAvailable) {
    // The path is accepted although no such file exists; the failure shows only when the library
    // is loaded.
    Library::setOpenCLLibraryPath("/nonexistent/libOpenCL.so.1");
    EXPECT_FALSE(Library::isOpenCLAvailable());
    EXPECT_EQ(internalText([] { Library::initialize(); }), "openCLLibraryHandle");
    EXPECT_FALSE(Library::isInitialized());
    // The path outlives the test, so it is set back to the default for the tests that follow.
    Library::setOpenCLLibraryPath(nullptr);
}

TEST(Library, PoclIsAvailableWithoutStartingTheLayer) {
    Library::setOpenCLLibraryPath(nullptr);
    EXPECT_TRUE(Library::isOpenCLAvailable());
    EXPECT_FALSE(Library::isInitialized());
    // The check must not leave an instance behind, or a later initialize would meet a layer that
    // is half started.
    EXPECT_EQ(ExtensionQuery::instance(), nullptr);
}

TEST(Library, ALoaderWithoutPlatformIsNotAvailableAndIsFreedAgain) {
    ::setenv("FERRANT_FAKE_PLATFORMS", "", 1);
    Library::setOpenCLLibraryPath(FERRANT_FAKE_OPENCL);
    // RTLD_NOLOAD loads nothing and returns a handle only for a library already in the process.
    // Null here, before the check, is what lets the null after it prove that the check closed the
    // library again.
    ASSERT_EQ(::dlopen(FERRANT_FAKE_OPENCL, RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_FALSE(Library::isOpenCLAvailable());
    EXPECT_EQ(::dlopen(FERRANT_FAKE_OPENCL, RTLD_NOW | RTLD_NOLOAD), nullptr);
    Library::setOpenCLLibraryPath(nullptr);
    ::unsetenv("FERRANT_FAKE_PLATFORMS");
}

// Which platform versions load the OpenCL 1.1 group: only the first platform decides.
struct VersionCase {
    // Version texts of the fake platforms, separated by semicolons: "OpenCL 1.0 a;OpenCL 1.1 b"
    // gives two platforms, the first at 1.0.
    const char* platforms;
    bool loads11;
};

class PlatformVersion : public FakeTest, public ::testing::WithParamInterface<VersionCase> {
protected:
    // The versions have to be known at start-up, because that is when the 1.1 group is loaded or
    // passed over.
    void SetUp() override { start(GetParam().platforms); }
};

TEST_P(PlatformVersion, DecidesWhetherThe11GroupIsLoaded) {
    ASSERT_TRUE(Library::isInitialized());
    // The stand-in exports two of the eight 1.1 entry points: a loaded group shows in those
    // slots, the missing names stay null.
    EXPECT_EQ(functions().clCreateUserEvent != nullptr, GetParam().loads11);
    EXPECT_EQ(functions().clSetUserEventStatus != nullptr, GetParam().loads11);
    EXPECT_EQ(functions().clCreateSubBuffer, nullptr);
    // clUnloadCompiler belongs to the 1.0 group, which is bound whatever version the platform
    // reports.
    EXPECT_NE(functions().clUnloadCompiler, nullptr);
}

// "OpenCL 2.0" guards the comparison: its minor number 0 is below 1, yet 2.0 is newer than 1.1.
// The last two texts hold no readable version; they count as older than 1.1 and do not fail the
// start-up. Tests are named by index, case0 to case6, because the texts contain blanks and dots,
// which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Library, PlatformVersion,
    ::testing::Values(VersionCase{"OpenCL 1.0 fake", false}, VersionCase{"OpenCL 1.1 fake", true},
                      VersionCase{"OpenCL 2.0 fake", true}, VersionCase{"OpenCL 1.0 a;OpenCL 1.1 b", false},
                      VersionCase{"OpenCL 1.1 a;OpenCL 1.0 b", true}, VersionCase{"OpenCL", false},
                      VersionCase{"OpenCL x.y", false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(FakeTest, ALoaderWithoutPlatformFailsStartUpAndLeavesNothingBehind) {
    // The fixture's layer is already running, and a second initialize would be refused before it
    // looked at the platforms.
    Library::terminate();
    ::setenv("FERRANT_FAKE_PLATFORMS", "", 1);
    EXPECT_EQ(internalText([] { Library::initialize(); }), "platformVersions.size() > 0");
    EXPECT_FALSE(Library::isInitialized());
    EXPECT_EQ(ExtensionQuery::instance(), nullptr);
    // A later start-up in the same process succeeds.
    ::unsetenv("FERRANT_FAKE_PLATFORMS");
    Library::initialize();
    EXPECT_TRUE(Library::isInitialized());
}

TEST(Library, ALoaderLackingAnOpenCL10EntryPointIsRefused) {
    // The count is compared with its own earlier value, not with 0, because other live blocks of
    // this type do not matter here. Together with the RTLD_NOLOAD check it shows that a start-up
    // failing after the library was loaded gives back both memory and library.
    const std::size_t before = Qor::Memory::liveBlocks(Qor::kMemoryTypeObject);
    Library::setOpenCLLibraryPath(FERRANT_FAKE_OPENCL_INCOMPLETE);
    EXPECT_EQ(internalText([] { Library::initialize(); }), "isInitialized");
    EXPECT_FALSE(Library::isInitialized());
    EXPECT_EQ(ExtensionQuery::instance(), nullptr);
    EXPECT_EQ(::dlopen(FERRANT_FAKE_OPENCL_INCOMPLETE, RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypeObject), before);
    Library::setOpenCLLibraryPath(nullptr);
}

// The guard starts the layer when constructed and terminates it when destroyed; release gives up
// that duty and leaves the layer running.
TEST(Library, AnAutoInitializerTerminatesUnlessReleased) {
    Library::setOpenCLLibraryPath(nullptr);
    {
        AutoInitializer guard;
        EXPECT_TRUE(Library::isInitialized());
    }
    EXPECT_FALSE(Library::isInitialized());
    {
        AutoInitializer guard;
        guard.release();
    }
    EXPECT_TRUE(Library::isInitialized());
    // After release nobody else terminates the layer, and a later test's initialize would be
    // refused.
    Library::terminate();
}

TEST(ExtensionQuery, NamesAndValuesOfTheKnownGroups) {
    const struct {
        Enum::Extension value;
        const char* name;
    } cases[] = {
        {Enum::kCLVersion_1_0, "CL_VERSION_1_0"},
        {Enum::kCLVersion_1_1, "CL_VERSION_1_1"},
        {Enum::kAmdDeviceAttributeQuery, "cl_amd_device_attribute_query"},
        {Enum::kAmdFp64, "cl_amd_fp64"},
        {Enum::kAmdMediaOps, "cl_amd_media_ops"},
        {Enum::kExtDeviceFission, "cl_ext_device_fission"},
        {Enum::kExtMigrateMemobject, "cl_ext_migrate_memobject"},
        {Enum::kKhrFp16, "cl_khr_fp16"},
        {Enum::kKhrFp64, "cl_khr_fp64"},
        {Enum::kKhrGlEvent, "cl_khr_gl_event"},
        {Enum::kKhrGlSharing, "cl_khr_gl_sharing"},
        {Enum::kKhrIcd, "cl_khr_icd"},
        {Enum::kNvDeviceAttributeQuery, "cl_nv_device_attribute_query"},
    };
    // c has to be a reference: &c - cases is then the row's index, which must equal the enum
    // value. Rows therefore stand in enum order, from 0 to 12.
    for (const auto& c : cases) {
        EXPECT_STREQ(ExtensionQuery::extensionEnumToString(c.value), c.name);
        EXPECT_EQ(static_cast<int>(c.value), static_cast<int>(&c - cases));
    }
    EXPECT_STREQ(ExtensionQuery::extensionEnumToString(Enum::kUnknownExtension), "");
    // 13 is the first value past the last known group; it and -1 must not index outside the names.
    EXPECT_STREQ(ExtensionQuery::extensionEnumToString(static_cast<Enum::Extension>(13)), "");
    EXPECT_STREQ(ExtensionQuery::extensionEnumToString(static_cast<Enum::Extension>(-1)), "");
}

TEST_F(FakeTest, NameLookUpIsExactAndCaseSensitive) {
    ExtensionQuery& q = *ExtensionQuery::instance();
    EXPECT_EQ(q.nameToExtensionEnum("cl_khr_gl_sharing"), Enum::kKhrGlSharing);
    EXPECT_EQ(q.nameToExtensionEnum(Qor::QorString("CL_VERSION_1_1")), Enum::kCLVersion_1_1);
    // Neither a change of case nor a trailing blank is forgiven, so a caller has to cut names out
    // of an extension text exactly, as tokenizeExtensionString does.
    EXPECT_EQ(q.nameToExtensionEnum("CL_KHR_GL_SHARING"), Enum::kUnknownExtension);
    EXPECT_EQ(q.nameToExtensionEnum("cl_khr_gl_sharing "), Enum::kUnknownExtension);
    EXPECT_EQ(q.nameToExtensionEnum(""), Enum::kUnknownExtension);
    EXPECT_EQ(q.nameToExtensionEnum(static_cast<const char*>(nullptr)), Enum::kUnknownExtension);
}

TEST_F(FakeTest, GroupRequestsLoadOnlyTheirGroupAndReportCompleteness) {
    ExtensionQuery& q = *ExtensionQuery::instance();
    // A byte copy of the whole table: the later memcmp then shows a change in any slot. It has to
    // run before the 1.1 group is requested, since that request may fill slots.
    FunctionTable before;
    std::memcpy(&before, &functions(), sizeof before);
    // Groups without entry points load nothing and succeed; unknown values fail.
    for (Enum::Extension e : {Enum::kAmdDeviceAttributeQuery, Enum::kAmdFp64, Enum::kAmdMediaOps, Enum::kKhrFp16,
                              Enum::kKhrFp64, Enum::kNvDeviceAttributeQuery})
        EXPECT_TRUE(q.initializeCL(e)) << e;
    EXPECT_FALSE(q.initializeCL(static_cast<Enum::Extension>(13)));
    EXPECT_FALSE(q.initializeCL(Enum::kUnknownExtension));
    EXPECT_EQ(std::memcmp(&before, &functions(), sizeof before), 0);
    // The stand-in has none of the extension entry points and two of the 1.1 ones.
    EXPECT_FALSE(q.initializeCL(Enum::kKhrGlSharing));
    // False means that the group is incomplete, not that nothing was loaded: the two entry points
    // found stay bound. Callers must test the slot they need.
    EXPECT_FALSE(q.initializeCL(Enum::kCLVersion_1_1));
    EXPECT_NE(functions().clCreateUserEvent, nullptr);
    EXPECT_TRUE(q.initializeCL(Enum::kCLVersion_1_0));
}

// Despite their names these operations clear nothing, so they cannot be used to unload a group.
// The loop covers the known groups 0 to 12, and 13 is refused.
TEST_F(FakeTest, ZeroOperationsSucceedForKnownGroupsAndLeaveTheTable) {
    ExtensionQuery& q = *ExtensionQuery::instance();
    FunctionTable before;
    std::memcpy(&before, &functions(), sizeof before);
    for (int e = 0; e <= 12; ++e) EXPECT_TRUE(q.zeroSymbolsForExtensionCL(static_cast<Enum::Extension>(e))) << e;
    EXPECT_FALSE(q.zeroSymbolsForExtensionCL(static_cast<Enum::Extension>(13)));
    q.zeroAllSymbolsCL();
    EXPECT_EQ(std::memcmp(&before, &functions(), sizeof before), 0);
}

TEST_F(PoclTest, AnExtensionGroupTheLoaderLacksStaysNull) {
    // The system's loader does not export clIcdGetPlatformIDsKHR (drivers do, to the loader).
    EXPECT_FALSE(ExtensionQuery::instance()->initializeCL(Enum::kKhrIcd));
    EXPECT_EQ(cl().clIcdGetPlatformIDsKHR, nullptr);
}

TEST_F(PoclTest, TheLayerStartsAgainAfterShutDown) {
    // Queue and context go while the layer still runs, because their release calls need its table;
    // a wrapper destroyed after terminate forgets its handle unreleased.
    queue.reset();
    context.reset();
    Library::terminate();
    EXPECT_EQ(ExtensionQuery::instance(), nullptr);
    Library::initialize();
    EXPECT_FALSE(platforms().empty());
}

}  // namespace
}  // namespace ferrant_test
