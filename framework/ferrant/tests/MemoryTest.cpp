// Buffers, images and samplers.
#include <vector>

#include "framework/ferrant/Sampler.h"
#include "framework/ferrant/tests/FerrantTestSupport.h"

namespace ferrant_test {
namespace {

cl_mem_flags flagsOf(const Memory& m) {
    cl_mem_flags flags = 0;
    m.getInfo(Memory::InfoFlags, sizeof flags, &flags, nullptr);
    return flags;
}

const cl_image_format kRGBAFloat = {CL_RGBA, CL_FLOAT};

TEST_F(PoclTest, BuffersAreCreatedWithTheAccessAndHostFlags) {
    // As large as the buffers built over it, since OpenCL reads or uses the full 1024 bytes behind
    // the pointer.
    std::vector<unsigned char> host(1024, 7);
    // The expected values are sums of flag bits: read only is 0x04 and host allocation 0x10,
    // giving 0x14. The bool argument alone decides whether 0x10 is present.
    EXPECT_EQ(flagsOf(Buffer(*context, Memory::ReadOnly, true, 1024)), 0x14u);
    EXPECT_EQ(flagsOf(Buffer(*context, Memory::ReadOnly, false, 1024)), 0x04u);
    // Passing a pointer along with the bool adds the copy flag 0x20: 0x04 + 0x10 + 0x20 = 0x34.
    // The memory is copied at creation and need not outlive the buffer.
    EXPECT_EQ(flagsOf(Buffer(*context, Memory::ReadOnly, true, 1024, host.data())), 0x34u);
    EXPECT_EQ(flagsOf(Buffer(*context, Memory::ReadOnly, false, 1024, host.data())), 0x24u);
    // Without the bool, another constructor is chosen, which uses the caller's memory in place:
    // 0x04 + 0x08 = 0x0C. That memory must stay alive as long as the buffer does.
    EXPECT_EQ(flagsOf(Buffer(*context, Memory::ReadOnly, 1024, host.data())), 0x0Cu);
    EXPECT_EQ(flagsOf(Buffer(*context, Memory::WriteOnly, false, 16)), 0x02u);
    EXPECT_EQ(flagsOf(Buffer(*context, Memory::ReadWrite, false, 16)), 0x01u);
    // An access value without an OpenCL flag becomes OpenCL's default, read and write.
    const Buffer unmapped(*context, static_cast<Memory::MemoryAccessFlags>(9), false, 16);
    // Only the two one-sided bits are examined, so the check holds whether OpenCL reports the
    // default as 0 or as CL_MEM_READ_WRITE.
    EXPECT_EQ(flagsOf(unmapped) & (CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY), 0u);

    std::size_t size = 0;
    Buffer(*context, Memory::ReadWrite, false, 1024).getInfo(Memory::InfoSize, sizeof size, &size, nullptr);
    EXPECT_EQ(size, 1024u);
}

TEST_F(PoclTest, ImagesAreCreatedWithTheirFlagsAndReportTheirType) {
    // 8 pixels wide, 4 high and 4 float channels each: 128 floats. It is declared before the
    // images, and so destroyed after them, because the first image works directly on this memory.
    std::vector<float> pixels(8 * 4 * 4, 0.5f);
    // The 0 is the row pitch and leaves the calculation to OpenCL: 8 pixels of 16 bytes make rows
    // of 128 bytes.
    const Image2D inPlace(*context, Memory::WriteOnly, kRGBAFloat, 8, 4, 0, pixels.data());
    // Write only 0x02 plus use of the caller's memory 0x08.
    EXPECT_EQ(flagsOf(inPlace), 0x0Au);
    EXPECT_EQ(inPlace.memType(), Memory::TypeImage2D);
    const Image2D copied(*context, Memory::ReadOnly, true, kRGBAFloat, 8, 4, 0, pixels.data());
    EXPECT_EQ(flagsOf(copied), 0x34u);
    const Image2D empty(*context, Memory::ReadWrite, false, kRGBAFloat, 8, 4, 0);
    std::size_t width = 0, height = 0;
    empty.getInfo(Image::InfoWidth, sizeof width, &width, nullptr);
    empty.getInfo(Image::InfoHeight, sizeof height, &height, nullptr);
    EXPECT_EQ(width, 8u);
    EXPECT_EQ(height, 4u);

    // A volume takes two pitches, for rows and for slices; both are left to OpenCL here.
    const Image3D volume(*context, Memory::ReadOnly, false, kRGBAFloat, 4, 4, 2, 0, 0);
    EXPECT_EQ(volume.memType(), Memory::TypeImage3D);
    std::size_t depth = 0;
    volume.getInfo(Image::InfoDepth, sizeof depth, &depth, nullptr);
    EXPECT_EQ(depth, 2u);
    EXPECT_EQ(Buffer(*context, Memory::ReadOnly, false, 16).memType(), Memory::TypeBuffer);
}

TEST_F(PoclTest, UnmappedQueriesAndBadSizesAreOpenCLErrors) {
    const Buffer buffer(*context, Memory::ReadOnly, false, 16);
    cl_uint value = 0;
    // An unmapped value turns into query 0, which OpenCL does not know, so the refusal arrives as
    // an OpenCL error and not as a framework check.
    EXPECT_EQ(clError([&] { buffer.getInfo(static_cast<Memory::MemoryInfo>(7), sizeof value, &value, nullptr); }),
              "CL_INVALID_VALUE");
    const Image2D image(*context, Memory::ReadOnly, false, kRGBAFloat, 4, 4, 0);
    EXPECT_EQ(clError([&] { image.getInfo(static_cast<Image::ImageInfo>(-1), sizeof value, &value, nullptr); }),
              "CL_INVALID_VALUE");
    // The layer does not test the size itself; the zero reaches OpenCL, whose error code comes
    // back in the exception.
    EXPECT_EQ(clError([&] { Buffer(*context, Memory::ReadOnly, false, 0); }), "CL_INVALID_BUFFER_SIZE");
}

// Exposes the protected mappings.
struct MemoryMaps : Memory {
    using Memory::accessFlags;
    using Memory::memoryInfo;
    using Memory::memoryObjectType;
};
// Does the same for the image queries. The mappings are static, so neither of these types is ever
// instantiated.
struct ImageMaps : Image {
    using Image::imageInfo;
};

TEST(Memory, MapsItsEnumerationsToOpenCL) {
    EXPECT_EQ(MemoryMaps::accessFlags(Memory::ReadOnly), cl_mem_flags{CL_MEM_READ_ONLY});
    // Values outside the enumeration map to 0 instead of raising. That 0 is what makes OpenCL
    // choose its default access, or reject a query.
    EXPECT_EQ(MemoryMaps::accessFlags(static_cast<Memory::MemoryAccessFlags>(3)), 0u);
    EXPECT_EQ(MemoryMaps::memoryInfo(Memory::InfoType), cl_mem_info{0x1100});
    EXPECT_EQ(MemoryMaps::memoryInfo(Memory::InfoContext), cl_mem_info{0x1106});
    EXPECT_EQ(MemoryMaps::memoryInfo(static_cast<Memory::MemoryInfo>(7)), 0u);
    EXPECT_EQ(MemoryMaps::memoryObjectType(Memory::TypeImage3D), cl_mem_object_type{0x10F2});
    // TypeOther is a proper enumerator, yet it has no OpenCL object type and shares the answer 0
    // with unknown values.
    EXPECT_EQ(MemoryMaps::memoryObjectType(Memory::TypeOther), 0u);
    EXPECT_EQ(ImageMaps::imageInfo(Image::InfoFormat), cl_image_info{0x1110});
    EXPECT_EQ(ImageMaps::imageInfo(Image::InfoDepth), cl_image_info{0x1116});
    EXPECT_EQ(ImageMaps::imageInfo(static_cast<Image::ImageInfo>(7)), 0u);
}

TEST_F(FakeTest, ANullHostPointerIsRefusedBeforeOpenCLIsCalled) {
    const Context context(ContextProperties(platforms().front()), Device::All);
    // Taken after the context exists, so that creating it is not counted.
    const int calls = state().calls;
    const struct {
        std::string text;
        const char* sentence;
    } cases[] = {
        {internalText([&] { Buffer(context, Memory::ReadOnly, true, 16, static_cast<const void*>(nullptr)); }),
         "Must allocate host memory passed to Buffer constructor."},
        {internalText([&] { Buffer(context, Memory::ReadOnly, uint64_t{16}, static_cast<void*>(nullptr)); }),
         "NULL host memory pointer passed to Buffer constructor."},
        {internalText([&] { Image2D(context, Memory::ReadOnly, false, kRGBAFloat, 4, 4, 0, nullptr); }),
         "NULL host memory pointer passed to Image2D constructor."},
        {internalText([&] { Image2D(context, Memory::ReadOnly, kRGBAFloat, 4, 4, 0, nullptr); }),
         "NULL host memory pointer passed to Image2D constructor."},
        {internalText([&] { Image3D(context, Memory::ReadOnly, true, kRGBAFloat, 4, 4, 4, 0, 0, nullptr); }),
         "NULL host memory pointer passed to Image3D constructor."},
        {internalText([&] { Image3D(context, Memory::ReadOnly, kRGBAFloat, 4, 4, 4, 0, 0, nullptr); }),
         "NULL host memory pointer passed to Image3D constructor."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.sentence);
    // One check covers all six attempts: had a single one reached OpenCL before its pointer was
    // tested, the count would have moved.
    EXPECT_EQ(state().calls, calls);
}

// An object of the OpenGL layer as the memory objects see it: a name and a target.
struct GLObjectStandIn {
    // The tests fill this struct by position, name first and target second, so the order of the
    // two fields matters.
    cl_GLuint id;
    cl_GLenum glTarget;
    // The memory constructors accept this local type, so they depend on the accessors an object
    // offers and not on a class of the OpenGL layer.
    cl_GLuint objectID() const { return id; }
    cl_GLenum target() const { return glTarget; }
};

// pocl has no OpenGL sharing: its texture entry points answer CL_INVALID_OPERATION. (Its buffer
// and renderbuffer entry points end the process, so those two are shown on the stand-in.)
TEST_F(PoclTest, ImagesOverOpenGLTexturesAreRefusedWithoutGLSharing) {
    const GLObjectStandIn texture{2, 0x0DE1 /* GL_TEXTURE_2D */};
    const GLObjectStandIn volume{3, 0x806F /* GL_TEXTURE_3D */};
    // The trailing number is the mipmap level. It also selects the texture constructor; the form
    // without it is the one for renderbuffers.
    EXPECT_EQ(clError([&] { Image2D(*context, Memory::ReadOnly, texture, 0u); }), "CL_INVALID_OPERATION");
    EXPECT_EQ(clError([&] { Image3D(*context, Memory::ReadOnly, volume, 0u); }), "CL_INVALID_OPERATION");
}

TEST_F(FakeTest, MemoryOverOpenGLObjectsReportsOpenCLsError) {
    const Context context(ContextProperties(platforms().front()), Device::All);
    const GLObjectStandIn buffer{1, 0x8892 /* GL_ARRAY_BUFFER */};
    const GLObjectStandIn rectangle{2, 0x84F5 /* GL_TEXTURE_RECTANGLE */};
    const GLObjectStandIn renderbuffer{4, 0x8D41 /* GL_RENDERBUFFER */};
    const GLObjectStandIn volume{3, 0x806F /* GL_TEXTURE_3D */};
    const int calls = state().calls;
    // The four constructors cover the four kinds of source: buffer, texture, renderbuffer and
    // volume. All of them have run before the loop body checks the first result.
    for (const std::string& error : {clError([&] { Buffer(context, Memory::ReadOnly, buffer); }),
                                     clError([&] { Image2D(context, Memory::ReadWrite, rectangle, 0u); }),
                                     clError([&] { Image2D(context, Memory::WriteOnly, renderbuffer); }),
                                     clError([&] { Image3D(context, Memory::ReadOnly, volume, 1u); })})
        EXPECT_EQ(error, "CL_INVALID_GL_OBJECT");
    // One creation call per constructor and nothing more: a constructor that fails holds no
    // handle, so no release follows.
    EXPECT_EQ(state().calls - calls, 4);
    try {
        Image2D(context, Memory::ReadWrite, rectangle, 0u);
        // Reached only if the constructor did not throw.
        FAIL() << "no exception";
    } catch (const ExceptionOCL& e) {
        EXPECT_STREQ(e.what(), "OCL Exception: CL_INVALID_GL_OBJECT");
    }
}

TEST_F(PoclTest, SamplersMapTheirModesBothWays) {
    const Sampler sampler(*context, true, Sampler::AddressRepeat, Sampler::FilterLinear);
    cl_addressing_mode addressing = 0;
    cl_filter_mode filter = 0;
    // Read through the raw function table, bypassing the wrapper's getters. A mapping that was
    // wrong in the same way in both directions would cancel out in a round trip; this pins the
    // outgoing half by itself.
    ASSERT_EQ(cl().clGetSamplerInfo(sampler.id(), CL_SAMPLER_ADDRESSING_MODE, sizeof addressing, &addressing, nullptr),
              CL_SUCCESS);
    ASSERT_EQ(cl().clGetSamplerInfo(sampler.id(), CL_SAMPLER_FILTER_MODE, sizeof filter, &filter, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(addressing, cl_addressing_mode{CL_ADDRESS_REPEAT});
    EXPECT_EQ(filter, cl_filter_mode{CL_FILTER_LINEAR});
    EXPECT_EQ(sampler.addressingMode(), Sampler::AddressRepeat);
    EXPECT_EQ(sampler.filterMode(), Sampler::FilterLinear);
    EXPECT_TRUE(sampler.usesNormalizedCoordinates());

    // Repeat is absent because OpenCL defines it for normalized coordinates only, and these
    // samplers use unnormalized ones.
    for (auto mode : {Sampler::AddressNone, Sampler::AddressClamp, Sampler::AddressClampToEdge}) {
        const Sampler s(*context, false, mode, Sampler::FilterNearest);
        EXPECT_EQ(s.addressingMode(), mode);
        EXPECT_EQ(s.filterMode(), Sampler::FilterNearest);
        EXPECT_FALSE(s.usesNormalizedCoordinates());
    }
}

TEST_F(PoclTest, SamplerModesWithoutOpenCLCounterpartAreRefused) {
    // Both modes are invalid, and the message names the filter, so the filter is checked first.
    // The next case needs a valid filter to get as far as the addressing mode.
    EXPECT_EQ(internalText([&] {
                  Sampler(*context, true, static_cast<Sampler::SamplerAddressingMode>(7),
                          static_cast<Sampler::SamplerFilterMode>(5));
              }),
              "Unknown OCL filter mode.");
    EXPECT_EQ(internalText([&] {
                  Sampler(*context, true, static_cast<Sampler::SamplerAddressingMode>(7), Sampler::FilterLinear);
              }),
              "Unknown OCL addressing mode.");
    const Sampler sampler(*context, true, Sampler::AddressClamp, Sampler::FilterNearest);
    EXPECT_EQ(internalText([&] { sampler.context(); }), "Not implemented.");
}

}  // namespace
}  // namespace ferrant_test
