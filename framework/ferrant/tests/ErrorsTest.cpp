// The layer's exception, the names of OpenCL constants, and the reference counting of the
// object wrappers.
#include "framework/ferrant/TokenName.h"
#include "framework/ferrant/tests/FerrantTestSupport.h"

namespace ferrant_test {
namespace {

TEST(ExceptionOCL, CarriesTheCodeAsUnsignedBitsAndTheErrorName) {
    const ExceptionOCL e("file.cpp", 12, "", static_cast<uint32_t>(-5));
    // The code is stored unsigned, so -5 reads back as 2^32 - 5 = 4294967291. Casting it to int
    // again gives the value that errorToCString() expects, as clError() does.
    EXPECT_EQ(e.errorNumber(), 4294967291u);
    EXPECT_EQ(e.errorDescription(), "OCL Exception: CL_OUT_OF_RESOURCES");
    EXPECT_STREQ(e.what(), "OCL Exception: CL_OUT_OF_RESOURCES");
    EXPECT_EQ(e.file(), "file.cpp");
    EXPECT_EQ(e.line(), 12);
    const ExceptionOCL unknown("f", 1, "", static_cast<uint32_t>(-13));
    EXPECT_EQ(unknown.errorDescription(), "OCL Exception: UNKNOWN CL ERROR CODE");
}

TEST(ExceptionOCL, IsALogicalExceptionThatClonesAndRaisesItself) {
    const ExceptionOCL e("f", 3, "", static_cast<uint32_t>(CL_INVALID_KERNEL_NAME));
    // The copy is owned by the caller and has to go back through deleteTagged(), not a plain
    // delete.
    Qor::ExceptionBase* copy = e.clone();
    ASSERT_NE(dynamic_cast<ExceptionOCL*>(copy), nullptr);
    EXPECT_STREQ(copy->what(), "OCL Exception: CL_INVALID_KERNEL_NAME");
    Qor::deleteTagged(copy);
    try {
        // Raised through a base reference to show that the thrown object keeps its full type. If
        // it were cut down to the base, the reference dynamic_cast in the handler would throw
        // std::bad_cast.
        static_cast<const Qor::ExceptionBase&>(e).raise();
    } catch (const Qor::LogicalException& raised) {
        EXPECT_EQ(dynamic_cast<const ExceptionOCL&>(raised).errorNumber(), e.errorNumber());
    }
}

TEST(ExceptionOCL, NamesEveryOpenCL11ErrorAndNothingElse) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, "CL_SUCCESS"},
        {-1, "CL_DEVICE_NOT_FOUND"},
        {-11, "CL_BUILD_PROGRAM_FAILURE"},
        {-12, "CL_MAP_FAILURE"},
        {-13, "UNKNOWN CL ERROR CODE"},
        {-14, "UNKNOWN CL ERROR CODE"},
        {-29, "UNKNOWN CL ERROR CODE"},
        {-30, "CL_INVALID_VALUE"},
        {-46, "CL_INVALID_KERNEL_NAME"},
        {-62, "CL_INVALID_MIP_LEVEL"},
        {-63, "UNKNOWN CL ERROR CODE"},
        {-64, "UNKNOWN CL ERROR CODE"},
        {1, "UNKNOWN CL ERROR CODE"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ExceptionOCL::errorToCString(c.code), c.name) << c.code;
    int named = 0;
    // The text is wrapped in std::string because comparing two char pointers would compare
    // addresses.
    for (int code = -100; code <= 100; ++code)
        if (std::string(ExceptionOCL::errorToCString(code)) != "UNKNOWN CL ERROR CODE") ++named;
    // 0 gives 1 name, -1 to -12 give 12 and -30 to -62 give 33, so 46 in total. The table above
    // pins the ends of these runs; the count catches a name lost or added between them.
    EXPECT_EQ(named, 1 + 12 + 33);
}

// The function receives a bare number and cannot know which group of constants it came from. 0
// could equally be CL_SUCCESS or CL_FALSE, so one fixed answer per value is part of the contract.
TEST(TokenName, AnswersFixedNamesForSharedValues) {
    const struct {
        uint32_t value;
        const char* name;
    } cases[] = {
        {0, "CL_NONE"},
        {1, "CL_READ_ONLY_CACHE"},
        {2, "CL_READ_WRITE_CACHE"},
        {3, "CL_QUEUED"},
        {4, "CL_AFFINITY_DOMAIN_L4_CACHE_EXT"},
        {0x10, "CL_AFFINITY_DOMAIN_NUMA_EXT"},
        {0x100, "CL_AFFINITY_DOMAIN_NEXT_FISSIONABLE_EXT"},
        {0xFFFFFFFF, "CL_DEVICE_TYPE_ALL"},
        {0x4055, "CL_DEVICE_PARITION_TYPES_EXT"},
        {0x902, "CL_PLATFORM_NAME"},
        {0x920, "CL_PLATFORM_ICD_SUFFIX_KHR"},
        {0x102B, "CL_DEVICE_NAME"},
        {0x103D, "CL_DEVICE_OPENCL_C_VERSION"},
        {0x11FE, "CL_COMMAND_MARKER"},
        {0x2009, "CL_EGL_DISPLAY_KHR"},
        {0x200D, "CL_COMMAND_GL_FENCE_SYNC_OBJECT_KHR"},
        {0x4036, "CL_DEVICE_PROFILING_TIMER_OFFSET_AMD"},
        {0x4058, "CL_DEVICE_PARTITION_STYLE_EXT"},
        {5, "Unknown Token"},
        {8, "Unknown Token"},
        {0x905, "Unknown Token"},
        {0x103E, "Unknown Token"},
        {0x1117, "Unknown Token"},
        {0x1180, "Unknown Token"},
        {0x4007, "Unknown Token"},
        {0x4059, "Unknown Token"},
    };
    for (const auto& c : cases) EXPECT_STREQ(TokenName(c.value), c.name) << std::hex << c.value;
}

TEST(TokenName, Lists227Values) {
    // This one value lies far outside the 16-bit range scanned below, so it is counted up front;
    // the loop has to supply the other 226.
    int listed = TokenName(0xFFFFFFFF) != std::string("Unknown Token") ? 1 : 0;
    for (uint32_t v = 0; v < 0x10000; ++v)
        if (TokenName(v) != std::string("Unknown Token")) ++listed;
    EXPECT_EQ(listed, 227);
}

// Exposes the protected reference calls.
template <typename T>
struct Probe : OpenCLObjectWrapper<T> {
    using OpenCLObjectWrapper<T>::OpenCLObjectWrapper;
    using OpenCLObjectWrapper<T>::retain;
    using OpenCLObjectWrapper<T>::release;
};

cl_mem fakeMem(uintptr_t n) { return reinterpret_cast<cl_mem>(n); }

TEST_F(FakeTest, ANullWrapperCallsNoOpenCLFunction) {
    // Compared as a difference, so calls made while the layer was starting do not matter.
    const int calls = state().calls;
    {
        Probe<cl_mem> a;
        EXPECT_EQ(a.handle(), nullptr);
        Probe<cl_mem> b(a);
        b = a;
        // With no handle, the reference calls still report success, so callers need no null check
        // of their own.
        EXPECT_EQ(a.retain(), CL_SUCCESS);
        EXPECT_EQ(a.release(), CL_SUCCESS);
    }
    EXPECT_EQ(state().calls, calls);
}

TEST_F(FakeTest, AnAdoptedHandleCopiedOnceIsReleasedTwice) {
    {
        Probe<cl_mem> a(fakeMem(0x10));
        Probe<cl_mem> b(a);
        EXPECT_EQ(b.id(), a.handle());
    }
    // Taking over a raw handle does not retain it, so the single retain comes from the copy. The
    // two destructors then give back the adopted reference and the copied one.
    EXPECT_EQ(state().retains, 1);
    EXPECT_EQ(state().releases, 2);
}

TEST_F(FakeTest, TheTagRetainsAndAssignmentMovesReferences) {
    {
        // With the tag the wrapper takes a reference of its own, and the caller keeps the one it
        // had.
        Probe<cl_mem> a(fakeMem(0x10), add_ref_tag());
        EXPECT_EQ(state().retains, 1);
        Probe<cl_mem> same(a);
        // At this point there are 2 retains (the tag and the copy) and 0 releases.
        const int retains = state().retains, releases = state().releases;
        a = a;
        a = same;  // the same handle: nothing changes
        EXPECT_EQ(state().retains, retains);
        EXPECT_EQ(state().releases, releases);
        Probe<cl_mem> other(fakeMem(0x20));
        a = other;  // releases 0x10 once, retains 0x20 once
        EXPECT_EQ(state().retains, retains + 1);
        EXPECT_EQ(state().releases, releases + 1);
        // The explicit pair cancels out, so the destructor still has exactly one reference to give
        // back.
        EXPECT_EQ(a.retain(), CL_SUCCESS);
        EXPECT_EQ(a.release(), CL_SUCCESS);
    }
}

// Even the tagged constructor must not reach the library for these two handle types; their retain
// and release just answer CL_SUCCESS.
TEST_F(FakeTest, PlatformAndDeviceIdsAreNotCounted) {
    const int calls = state().calls;
    {
        Probe<cl_device_id> d(fakeGpuId(), add_ref_tag());
        Probe<cl_device_id> copy(d);
        Probe<cl_platform_id> p(fakePlatformId());
        Probe<cl_platform_id> q(p);
        EXPECT_EQ(d.retain(), CL_SUCCESS);
        EXPECT_EQ(p.release(), CL_SUCCESS);
    }
    EXPECT_EQ(state().calls, calls);
}

TEST_F(PoclTest, CopiesShareOpenCLsReferenceCount) {
    const Buffer buffer(*context, Memory::ReadWrite, false, 64);
    auto count = [&] {
        // Starts at 0, which no live object reports, so a query that wrote nothing would fail the
        // checks.
        cl_uint n = 0;
        buffer.getInfo(Memory::InfoReferenceCount, sizeof n, &n, nullptr);
        return n;
    };
    EXPECT_EQ(count(), 1u);
    {
        // Copying into the base class keeps only the Memory part, but that part holds the handle,
        // so the reference is still counted.
        Memory copy = buffer;
        EXPECT_EQ(count(), 2u);
        Memory assigned;
        // The target was empty, so the assignment has nothing to release and only adds a
        // reference: 2 becomes 3.
        assigned = copy;
        EXPECT_EQ(count(), 3u);
    }
    EXPECT_EQ(count(), 1u);
}

}  // namespace
}  // namespace ferrant_test
