// Programs built from source and from binaries, build status and log, kernels and arguments.
#include <cstring>
#include <future>

#include "framework/ferrant/Program.h"
#include "framework/ferrant/tests/FerrantTestSupport.h"

namespace ferrant_test {
namespace {

// Builds programs from source and from binaries, then checks status, logs, kernel lists and the
// bytes of kernel arguments. The PoclTest cases compile for real with the fixture's context and
// device, and ask either the wrapper or the C functions behind cl() what came out. The
// FakeProgramTest cases run against the recording library, where state() shows what the latest
// call was given. With pocl a program has to be built before its kernels can be fetched; the fake
// hands out a kernel without a build.
const char* const kAddSource =
    "kernel void add(global const float* a, global const float* b, global float* c) {\n"
    "    size_t i = get_global_id(0);\n"
    "    c[i] = a[i] + b[i];\n"
    "}\n"
    "kernel void scale(global float* c, float4 f) { c[get_global_id(0)] *= f.y; }\n";

TEST_F(PoclTest, BuildsSourceAndListsItsKernels) {
    const Program program(*context, kAddSource);
    // Creating the program compiles nothing, so the status stays BuildNone until build() has run.
    EXPECT_EQ(program.buildStatus(*device), Program::BuildNone);
    program.build("");
    EXPECT_EQ(program.buildStatus(*device), Program::BuildSuccess);
    const QorVector<Kernel> kernels = program.kernels();
    ASSERT_EQ(kernels.size(), 2u);
    QorVector<std::string> names;
    for (const Kernel& k : kernels) {
        char name[32] = {};
        // A name longer than 31 characters would not fit with its terminator and the query would
        // return CL_INVALID_VALUE.
        ASSERT_EQ(cl().clGetKernelInfo(k.id(), CL_KERNEL_FUNCTION_NAME, sizeof name, name, nullptr), CL_SUCCESS);
        names.push_back(name);
    }
    // OpenCL promises no order for the kernels of a program, so the names are sorted before
    // comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (QorVector<std::string>{"add", "scale"}));
    EXPECT_EQ(clError([&] { program.kernel("missing"); }), "CL_INVALID_KERNEL_NAME");
}

TEST_F(PoclTest, AFailedBuildThrowsAndKeepsItsLog) {
    const Program program(*context, "kernel void broken(global float* a) { a[0] = undefined_name; }\n");
    EXPECT_EQ(clError([&] { program.build(QorVector<Device>{*device}, ""); }), "CL_BUILD_PROGRAM_FAILURE");
    EXPECT_EQ(program.buildStatus(*device), Program::BuildError);
    const Qor::QorString log = program.buildLog(*device);
    EXPECT_NE(log.find("undefined_name"), Qor::QorString::npos) << log;
    // OpenCL counts the terminating nul in the size of a log, so a string made with that full size
    // would end in a stray nul.
    EXPECT_EQ(log.find('\0'), Qor::QorString::npos);
}

TEST_F(PoclTest, BadOptionsAndKernelsOfAnUnbuiltProgramAreOpenCLErrors) {
    const Program program(*context, kAddSource);
    EXPECT_EQ(clError([&] { program.kernel("add"); }), "CL_INVALID_PROGRAM_EXECUTABLE");
    EXPECT_EQ(clError([&] { program.build("-no-such-option"); }), "CL_INVALID_BUILD_OPTIONS");
}

TEST_F(PoclTest, SourceIsHandedOverUpToItsFirstNul) {
    Qor::QorString source("kernel void k(global int* a) { a[0] = 1; }\n");
    // The text after this nul does not compile. Were the string passed on with its full length,
    // the build below would fail.
    source.push_back('\0');
    source += "this is not OpenCL C (";
    const Program program(*context, source);
    program.build("");
    std::size_t size = 0;
    ASSERT_EQ(cl().clGetProgramInfo(program.id(), CL_PROGRAM_SOURCE, 0, nullptr, &size), CL_SUCCESS);
    // CL_PROGRAM_SOURCE counts the terminator, hence the one added to the length before the
    // embedded nul.
    EXPECT_EQ(size, std::strlen(source.c_str()) + 1);
    EXPECT_EQ(program.kernels().size(), 1u);
}

TEST_F(PoclTest, AProgramWithoutKernelsHasAnEmptyList) {
    const Program program(*context, "float twice(float x) { return 2.0f * x; }\n");
    program.build("");
    EXPECT_TRUE(program.kernels().empty());
}

TEST_F(PoclTest, AnAsynchronousBuildCallsBackWhenDone) {
    const Program program(*context, kAddSource);
    // The callback writes to this promise through the user pointer, so it has to stay alive until
    // the build has finished.
    std::promise<cl_program> done;
    auto callback = [](cl_program p, void* user) { static_cast<std::promise<cl_program>*>(user)->set_value(p); };
    program.buildAsync(QorVector<Device>{*device}, "-cl-fast-relaxed-math", Program::NotifyCallback(callback, &done));
    std::future<cl_program> finished = done.get_future();
    // The limit turns a callback that does not come into a failed test instead of a hang.
    ASSERT_EQ(finished.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    EXPECT_EQ(finished.get(), program.id());
    EXPECT_EQ(program.buildStatus(*device), Program::BuildSuccess);
}

TEST_F(PoclTest, ProgramsRebuildFromTheirBinaries) {
    const Program built(*context, kAddSource);
    built.build("");
    std::size_t size = 0;
    // The answer is an array with one size per device of the program, so room for one size_t fits
    // a program with a single device.
    ASSERT_EQ(cl().clGetProgramInfo(built.id(), CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr), CL_SUCCESS);
    ASSERT_GT(size, 0u);
    QorVector<unsigned char> bytes(size);
    unsigned char* pointer = bytes.data();
    // OpenCL expects an array of destination pointers here, one per device. The address of pointer
    // serves as an array of one, and the size is that of the pointer, not of the binary.
    ASSERT_EQ(cl().clGetProgramInfo(built.id(), CL_PROGRAM_BINARIES, sizeof pointer, &pointer, nullptr), CL_SUCCESS);

    const Program::BinaryArray binaries(QorVector<Device>{*device}, QorVector<uint64_t>{size},
                                        QorVector<QorVector<unsigned char>>{bytes});
    EXPECT_EQ(binaries.nBinary(), 1u);
    EXPECT_EQ(binaries.sizes()[0], size);
    EXPECT_EQ(std::memcmp(binaries.binaries()[0], bytes.data(), size), 0);
    const Program again(*context, binaries);
    // A program made from binaries also needs a build before its kernels can be created.
    again.build("");
    EXPECT_TRUE(again.source().empty());
    EXPECT_EQ(again.kernels().size(), 2u);

    const unsigned char* raw[] = {bytes.data()};
    const Program::BinaryArray fromIds(QorVector<cl_device_id>{device->id()}, &size, raw);
    EXPECT_EQ(fromIds.devices(), QorVector<cl_device_id>{device->id()});
    EXPECT_EQ(std::memcmp(fromIds.binaries()[0], bytes.data(), size), 0);
}

TEST(BinaryArray, RefusesListsThatDoNotBelongTogether) {
    const Device a(reinterpret_cast<cl_device_id>(uintptr_t{1})), b(reinterpret_cast<cl_device_id>(uintptr_t{2}));
    const QorVector<unsigned char> bytes{1, 2, 3};
    EXPECT_EQ(internalText([&] {
                  Program::BinaryArray(QorVector<Device>{a, b}, QorVector<uint64_t>{3, 3},
                                       QorVector<QorVector<unsigned char>>{bytes});
              }),
              "sizes.size() == binaries.size()");
    // One size and two binaries disagree as well, so the expected text shows that devices are
    // compared with sizes first.
    EXPECT_EQ(internalText([&] {
                  Program::BinaryArray(QorVector<Device>{a, b}, QorVector<uint64_t>{3},
                                       QorVector<QorVector<unsigned char>>{bytes, bytes});
              }),
              "devs.size() == sizes.size()");
    // A size beyond the bytes given would have OpenCL read past them.
    EXPECT_EQ(internalText([&] {
                  // The three lists have one entry each, so the check gets as far as comparing
                  // size 4 with the 3 bytes held.
                  Program::BinaryArray(QorVector<Device>{a}, QorVector<uint64_t>{4},
                                       QorVector<QorVector<unsigned char>>{bytes});
              }),
              "sizes[i] <= binaries[i].size()");
}

// Holds a context and a program on the fake library. They are optional so that they can be made
// after FakeTest::SetUp and destroyed before FakeTest::TearDown, not along with the fixture
// object.
class FakeProgramTest : public FakeTest {
protected:
    void SetUp() override {
        FakeTest::SetUp();
        context.emplace(ContextProperties(platforms().front()), Device::All);
        program.emplace(*context, Qor::QorString("kernel void k() {}"));
    }
    void TearDown() override {
        program.reset();
        context.reset();
        FakeTest::TearDown();
    }
    std::optional<Context> context;
    std::optional<Program> program;
};

TEST_F(FakeProgramTest, EmptyOptionsHandOpenCLNoOptionsAtAll) {
    program->build(QorVector<Device>{Device(fakeGpuId())}, "");
    // Empty options must arrive as a null pointer, not as a pointer to an empty string.
    EXPECT_TRUE(state().buildOptionsNull);
    program->build(QorVector<Device>{Device(fakeGpuId())}, "-DX=1");
    EXPECT_FALSE(state().buildOptionsNull);
    EXPECT_STREQ(state().buildOptions, "-DX=1");
    EXPECT_EQ(state().sourceLength, std::strlen("kernel void k() {}"));
}

TEST_F(FakeProgramTest, TypedArgumentsPassTheirExactBytes) {
    const Kernel kernel = program->kernel("k");
    kernel.setArg(3, Qor::float4(1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_EQ(state().kernelArgIndex, 3u);
    ASSERT_EQ(state().kernelArgSize, 16u);
    const float f4[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    EXPECT_EQ(std::memcmp(state().kernelArgValue, f4, 16), 0);

    kernel.setArg(0, Qor::float2(5.0f, 6.0f));
    ASSERT_EQ(state().kernelArgSize, 8u);
    const float f2[2] = {5.0f, 6.0f};
    EXPECT_EQ(std::memcmp(state().kernelArgValue, f2, 8), 0);

    // Negative integers tell raw int32_t bytes from converted ones: -1 is 0xFFFFFFFF as an integer
    // but 0xBF800000 as a float.
    kernel.setArg(1, Qor::int4(-1, 2, -3, 4));
    ASSERT_EQ(state().kernelArgSize, 16u);
    const int32_t i4[4] = {-1, 2, -3, 4};
    EXPECT_EQ(std::memcmp(state().kernelArgValue, i4, 16), 0);

    kernel.setArg(1, Qor::int2(7, -8));
    ASSERT_EQ(state().kernelArgSize, 8u);
    const int32_t i2[2] = {7, -8};
    EXPECT_EQ(std::memcmp(state().kernelArgValue, i2, 8), 0);

    const Buffer buffer(*context, Memory::ReadOnly, false, 16);
    // A memory object is passed as the address of its cl_mem handle, so the size is that of a
    // pointer, 8 bytes on a 64-bit build, and not the 16 bytes of the buffer.
    kernel.setArg(2, buffer);
    ASSERT_EQ(state().kernelArgSize, 8u);
    const cl_mem handle = buffer.id();
    EXPECT_EQ(std::memcmp(state().kernelArgValue, &handle, 8), 0);
}

}  // namespace
}  // namespace ferrant_test
