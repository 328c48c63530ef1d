// Command queues, events and work ranges; the whole path from source to result on pocl.
#include <numeric>
#include <vector>

#include "framework/ferrant/Program.h"
#include "framework/ferrant/tests/FerrantTestSupport.h"

namespace ferrant_test {
namespace {

// Sends commands through a queue and checks their results, events and errors. The PoclTest cases
// do real work with the fixture's context, device and queue: kernels are compiled and launched,
// buffers and images are read back, and the values are compared with ones computed on the host.
// Where transfers do not block, events order the commands and the host waits before it looks at
// the data. The FakeQueueTest cases instead check which arguments reached the driver, or have it
// answer with a chosen error. The Range test needs no OpenCL objects.
TEST_F(PoclTest, AKernelAddsTwoBuffersAndTheResultReadsBack) {
    constexpr std::size_t n = 1000;
    // The smallest sum is 3, so an element of c that was not written shows up as -1.
    std::vector<float> a(n), b(n), c(n, -1.0f);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = static_cast<float>(i);
        // For i = 2 this gives a = 2 and b = 4, and the sum 7 equals 1.5 * 2 + 3. The values are
        // small multiples of 0.5, which float holds exactly, so the results can be compared with
        // ==.
        b[i] = 0.5f * static_cast<float>(i) + 3.0f;
    }
    const Program program(*context,
                          "kernel void add(global const float* a, global const float* b, global float* c) {\n"
                          "    size_t i = get_global_id(0);\n"
                          "    c[i] = a[i] + b[i];\n"
                          "}\n");
    program.build(QorVector<Device>{*device}, "");
    const Kernel add = program.kernel("add");
    const Buffer bufA(*context, Memory::ReadOnly, false, n * sizeof(float));
    const Buffer bufB(*context, Memory::ReadOnly, false, n * sizeof(float));
    const Buffer bufC(*context, Memory::WriteOnly, false, n * sizeof(float));
    add.setArg(0, bufA);
    add.setArg(1, bufB);
    add.setArg(2, bufC);

    // These writes may return before the data has been copied, so a and b must stay alive and
    // unchanged until the wait below.
    const Event wroteA = queue->enqueueWrite(bufA, 0, n * sizeof(float), a.data());
    const Event wroteB = queue->enqueueWrite(bufB, 0, n * sizeof(float), b.data());
    // The ranges are global size, local size and offset. A local size of 0 leaves the grouping to
    // OpenCL. The wait list keeps the kernel from starting before both inputs are there.
    const Event ran = queue->enqueueKernel(add, Range<1>(n), Range<1>(0), Range<1>(0), EventList{wroteA, wroteB});
    const Event read = queue->enqueueRead(bufC, 0, n * sizeof(float), c.data(), EventList{ran});
    // c must not be looked at before this returns, as the read fills it in the background.
    Event::waitForEvents(EventList{wroteA, wroteB, ran, read});

    for (const Event* e : {&wroteA, &wroteB, &ran, &read}) EXPECT_EQ(e->commandExecutionStatus(), CL_COMPLETE);
    EXPECT_EQ(ran.commandType(), uint32_t{CL_COMMAND_NDRANGE_KERNEL});
    EXPECT_EQ(read.commandType(), uint32_t{CL_COMMAND_READ_BUFFER});
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(c[i], 1.5f * static_cast<float>(i) + 3.0f) << i;
}

TEST_F(PoclTest, TwoDimensionalLaunchesWithALocalSizeAndBlockingTransfers) {
    const Program program(*context,
                          "kernel void index(global int* out, int2 base) {\n"
                          "    int x = get_global_id(0), y = get_global_id(1);\n"
                          "    out[y * get_global_size(0) + x] = (base.x + x) * 100 + base.y + y;\n"
                          "}\n");
    program.build("");
    const Kernel kernel = program.kernel("index");
    constexpr std::size_t w = 16, h = 8;
    const Buffer out(*context, Memory::WriteOnly, false, w * h * sizeof(int32_t));
    kernel.setArg(0, out);
    // With base (10, 20), the work item at x = 3, y = 2 writes (10 + 3) * 100 + 20 + 2 = 1322 to
    // element 2 * 16 + 3 = 35.
    kernel.setArg(1, Qor::int2(10, 20));
    // 16 x 8 items in groups of 4 x 2 make 4 x 4 = 16 groups. Both sizes divide evenly, which
    // OpenCL 1.x requires.
    queue->enqueueKernel(kernel, Range<2>(w, h), Range<2>(4, 2), Range<2>(0)).wait();
    std::vector<int32_t> result(w * h, 0);
    queue->enqueueBlockingRead(out, 0, result.size() * sizeof(int32_t), result.data());
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            ASSERT_EQ(result[y * w + x], static_cast<int32_t>((10 + x) * 100 + 20 + y));

    std::vector<int32_t> ones(w * h, 1);
    queue->enqueueBlockingWrite(out, 0, ones.size() * sizeof(int32_t), ones.data());
    // Offset and size count bytes, so this skips one int and reads two. The first two results were
    // 1020 and 1120 and must now both be 1.
    queue->enqueueBlockingRead(out, 4, 8, result.data());
    EXPECT_EQ(result[0], 1);
    EXPECT_EQ(result[1], 1);
    // A local size that does not divide the global size is OpenCL's error.
    EXPECT_EQ(clError([&] { queue->enqueueKernel(kernel, Range<2>(w, h), Range<2>(3, 3), Range<2>(0)); }),
              "CL_INVALID_WORK_GROUP_SIZE");
}

TEST_F(PoclTest, ImageReadsTakeTheRectangleOrBoxAsOriginAndRegion) {
    constexpr int32_t W = 32, H = 16, D = 3;
    std::vector<float> pixels(W * H * D);
    // Each value is its own index, so a pixel read back tells which position it came from.
    std::iota(pixels.begin(), pixels.end(), 0.0f);
    const cl_image_format r32f = {CL_R, CL_FLOAT};
    const Image2D image(*context, Memory::ReadOnly, false, r32f, W, H, 0, pixels.data());
    std::vector<float> part(16 * 8, -1.0f);
    Qor::IntegerRect rect;
    rect.offset = Qor::int2(3, 4);
    rect.width = 16;
    rect.height = 8;
    // The last argument is the row pitch of the destination in bytes, here 64 for tightly packed
    // rows. The first pixel comes from column 3 of row 4 and must be 4 * 32 + 3 = 131.
    queue->enqueueBlockingRead(image, rect, part.data(), 16 * sizeof(float));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(part[y * 16 + x], static_cast<float>((4 + y) * W + 3 + x));

    const Image3D volume(*context, Memory::ReadWrite, false, r32f, W, H, D, 0, 0, pixels.data());
    Qor::IntegerCuboid box;
    box.offset = Qor::int3(1, 2, 1);
    box.width = 4;
    box.height = 3;
    box.depth = 2;
    std::vector<float> cube(4 * 3 * 2, -1.0f);
    // Rows are 4 floats apart and slices 12 floats, which is 3 rows of 4. The first value must be
    // 1 * 512 + 2 * 32 + 1 = 577.
    queue->enqueueRead(volume, box, cube.data(), 4 * sizeof(float), 12 * sizeof(float)).wait();
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(cube[z * 12 + y * 4 + x], static_cast<float>((1 + z) * W * H + (2 + y) * W + 1 + x));
    // A rectangle outside the image is OpenCL's error.
    rect.offset = Qor::int2(W, 0);
    // Columns run from 0 to 31, so an offset of 32 starts just past the right edge.
    EXPECT_EQ(clError([&] { queue->enqueueBlockingRead(image, rect, part.data(), 16 * sizeof(float)); }),
              "CL_INVALID_VALUE");
}

TEST_F(PoclTest, QueuePropertiesAreNeverCombined) {
    auto properties = [&](const CommandQueue& q) {
        cl_command_queue_properties p = 0;
        EXPECT_EQ(cl().clGetCommandQueueInfo(q.id(), CL_QUEUE_PROPERTIES, sizeof p, &p, nullptr), CL_SUCCESS);
        return p;
    };
    // Asking for both out-of-order execution and profiling yields out-of-order alone. Profiling
    // takes effect when it is requested without the other, as the next check shows.
    EXPECT_EQ(properties(CommandQueue(*context, *device, true, true)),
              cl_command_queue_properties{CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE});
    EXPECT_EQ(properties(CommandQueue(*context, *device, false, true)),
              cl_command_queue_properties{CL_QUEUE_PROFILING_ENABLE});
    EXPECT_EQ(properties(CommandQueue(*context, *device)), 0u);
}

TEST_F(PoclTest, MarkersBarriersAndTheQueueOfAnEvent) {
    const Event marker = queue->enqueueMarker();
    queue->enqueueBarrier();
    // finish() returns once the queued commands are done, so the marker is complete and the wait
    // below does not block.
    queue->finish();
    queue->flush();
    EXPECT_EQ(marker.commandType(), uint32_t{CL_COMMAND_MARKER});
    marker.wait();
    EXPECT_EQ(marker.commandExecutionStatus(), CL_COMPLETE);
    const CommandQueue owner = marker.commandQueue();
    EXPECT_EQ(owner.id(), queue->id());
    cl_uint references = 0;
    ASSERT_EQ(cl().clGetCommandQueueInfo(queue->id(), CL_QUEUE_REFERENCE_COUNT, sizeof references, &references,
                                         nullptr),
              CL_SUCCESS);
    EXPECT_GE(references, 2u);  // the fixture's queue and the retained copy
}

TEST_F(PoclTest, WaitingForNoEventsAndEnqueuingOnABadObjectAreOpenCLErrors) {
    EXPECT_EQ(clError([] { Event::waitForEvents(EventList()); }), "CL_INVALID_VALUE");
    const Buffer tiny(*context, Memory::ReadWrite, false, 4);
    char bytes[8] = {};
    // The destination has room for 8 bytes; it is the 4-byte buffer that is too small for the
    // read.
    EXPECT_EQ(clError([&] { queue->enqueueBlockingRead(tiny, 0, 8, bytes); }), "CL_INVALID_VALUE");
    // A context made without an OpenGL context has nothing to acquire.
    EXPECT_EQ(clError([&] { queue->enqueueAcquireGLObjects(QorVector<Memory>{tiny}); }), "CL_INVALID_CONTEXT");
    EXPECT_EQ(clError([&] { queue->enqueueReleaseGLObjects(QorVector<Memory>{tiny}); }), "CL_INVALID_CONTEXT");
}

TEST(Range, ConstructionIndexingAndEquality) {
    // A single value fills each dimension.
    const Range<2> seven(7);
    EXPECT_EQ(seven[0], 7u);
    EXPECT_EQ(seven[1], 7u);
    EXPECT_EQ(internalText([&] { (void)seven[2]; }), "i < range_.size()");
    EXPECT_EQ(Range<3>(1, 2, 3), Range<3>(1, 2, 3));
    EXPECT_NE(Range<3>(1, 2, 3), Range<3>(1, 2, 4));
    // The number of values is checked at run time against N, so both too many values, as here, and
    // too few, as in the next line, fail with the same condition.
    EXPECT_EQ(internalText([] { Range<1>(1, 2); }), "N==2");
    EXPECT_EQ(internalText([] { Range<3>(1, 2); }), "N==2");
    EXPECT_EQ(internalText([] { Range<1>(1, 2, 3); }), "N==3");
    EXPECT_EQ(internalText([] { Range<2>(1, 2, 3); }), "N==3");
    Range<3> r(4);
    r[1] = 9;
    // assign() overwrites the 9 set above too, leaving 2, 2, 2 and thus the sum of 6 below.
    r.assign(2);
    EXPECT_EQ(r, Range<3>(2));
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(Range<2>::dimensions(), 2u);
    EXPECT_EQ(std::accumulate(r.begin(), r.end(), std::size_t{0}), 6u);
}

// Keeps a context, queue, program and kernel on the fake library. SetUp makes them in order of
// need, the kernel coming from the program, and TearDown releases them in reverse before the base
// class cleans up.
class FakeQueueTest : public FakeTest {
protected:
    void SetUp() override {
        FakeTest::SetUp();
        context.emplace(ContextProperties(platforms().front()), Device::All);
        queue.emplace(*context, Device(fakeGpuId()));
        program.emplace(*context, Qor::QorString("kernel void k() {}"));
        kernel.emplace(program->kernel("k"));
    }
    void TearDown() override {
        kernel.reset();
        program.reset();
        queue.reset();
        context.reset();
        FakeTest::TearDown();
    }
    std::optional<Context> context;
    std::optional<CommandQueue> queue;
    std::optional<Program> program;
    std::optional<Kernel> kernel;
};

TEST_F(FakeQueueTest, TheLocalSizeIsPassedOnlyWhenItsFirstSizeIsSet) {
    // The first local size of 0 means that none is given, whatever the second one says. The offset
    // of 5, 5 does not reach the driver either: OpenCL 1.0 requires a null offset.
    queue->enqueueKernel(*kernel, Range<2>(16, 16), Range<2>(0, 8), Range<2>(5, 5));
    EXPECT_EQ(state().workDimensions, 2u);
    EXPECT_TRUE(state().localSizeNull);
    EXPECT_TRUE(state().globalOffsetNull);
    EXPECT_EQ(state().globalSize[1], 16u);

    // The first local size is set, so both are handed over as they are, including the 0.
    queue->enqueueKernel(*kernel, Range<2>(16, 16), Range<2>(8, 0), Range<2>(0));
    EXPECT_FALSE(state().localSizeNull);
    EXPECT_EQ(state().localSize[0], 8u);
    EXPECT_EQ(state().localSize[1], 0u);

    queue->enqueueKernel(*kernel, Range<3>(2, 3, 4), Range<3>(1), Range<3>(0));
    EXPECT_EQ(state().workDimensions, 3u);
    EXPECT_EQ(state().globalSize[2], 4u);
    EXPECT_EQ(state().localSize[2], 1u);
}

TEST_F(FakeQueueTest, WaitListsTravelAsCountAndHandlesOrAsNothing) {
    const Event first = queue->enqueueMarker();
    // No events must mean a count of 0 and a null pointer together, since OpenCL refuses a pointer
    // that comes with a count of 0.
    queue->enqueueKernel(*kernel, Range<1>(4), Range<1>(0), Range<1>(0));
    EXPECT_EQ(state().waitListCount, 0u);
    EXPECT_TRUE(state().waitListNull);
    // The same event twice is passed on as two entries; duplicates are not merged.
    queue->enqueueKernel(*kernel, Range<1>(4), Range<1>(0), Range<1>(0), EventList{first, first});
    EXPECT_EQ(state().waitListCount, 2u);
    EXPECT_FALSE(state().waitListNull);
    // The record still holds 2 from the launch above, so reading 0 proves that this call reached
    // the driver.
    queue->enqueueAcquireGLObjects(QorVector<Memory>());
    EXPECT_EQ(state().waitListCount, 0u);
}

TEST_F(FakeQueueTest, ImageReadsAskForTheRectangle) {
    const Image2D image(*context, Memory::ReadOnly, false, cl_image_format{CL_R, CL_FLOAT}, 32, 16, 0);
    Qor::IntegerRect rect;
    rect.offset = Qor::int2(3, 4);
    rect.width = 16;
    rect.height = 8;
    float destination[16 * 8];
    queue->enqueueRead(image, rect, destination, 64);
    // OpenCL wants three coordinates even for a 2D image, with 0 as the third origin and 1 as the
    // depth.
    const std::size_t origin[3] = {3, 4, 0}, region[3] = {16, 8, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(state().imageOrigin[i], origin[i]);
        EXPECT_EQ(state().imageRegion[i], region[i]);
    }
}

TEST_F(FakeQueueTest, FinishAndFlushReachTheDriverAndReportItsError) {
    // One row picks the call, the code the driver returns and the text clError is expected to
    // give; "no exception" stands for a call that did not throw.
    struct Case {
        bool finish;
        cl_int answer;
        const char* expected;
    };
    const Case cases[] = {
        {true, CL_SUCCESS, "no exception"},
        {true, CL_OUT_OF_RESOURCES, "CL_OUT_OF_RESOURCES"},
        {false, CL_SUCCESS, "no exception"},
        {false, CL_INVALID_COMMAND_QUEUE, "CL_INVALID_COMMAND_QUEUE"},
    };
    for (const Case& c : cases) {
        const char* name = c.finish ? "finish" : "flush";
        // This has to be a reference, so that the check after the call sees the new count.
        int& calls = c.finish ? state().finishCalls : state().flushCalls;
        // The counters keep running from row to row, so the growth is compared and not the total.
        const int callsBefore = calls;
        (c.finish ? state().finishAnswer : state().flushAnswer) = c.answer;
        EXPECT_EQ(clError([&] { c.finish ? queue->finish() : queue->flush(); }), c.expected) << name;
        EXPECT_EQ(calls, callsBefore + 1) << name;
        EXPECT_EQ(c.finish ? state().finishQueue : state().flushQueue, queue->id()) << name;
    }
}

}  // namespace
}  // namespace ferrant_test
