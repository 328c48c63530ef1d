// Platforms, devices, contexts and the context property lists.
#include <cstring>

#include "framework/ferrant/Range.h"
#include "framework/ferrant/tests/FerrantTestSupport.h"
#include "platform/gl/HeadlessContext.h"

namespace ferrant_test {
namespace {

TEST_F(PoclTest, ListsPlatformsAndDevicesWithTheirTexts) {
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(platform->version().rfind("OpenCL ", 0), 0u);
    EXPECT_EQ(platform->profile(), Enum::kFullProfile);
    EXPECT_FALSE(platform->vendor().empty());
    EXPECT_TRUE(platform->isSupported(Enum::kKhrIcd));
    EXPECT_FALSE(platform->isSupported(Enum::kKhrGlSharing));

    const QorVector<Device> all = platform->devices(Device::All);
    ASSERT_FALSE(all.empty());
    const Device& d = all.front();
    EXPECT_FALSE(d.name().empty());
    // OpenCL's text sizes include the terminating null. It must not end up inside the string, or
    // comparisons with plain names would fail.
    EXPECT_EQ(d.name().find('\0'), Qor::QorString::npos);
    EXPECT_FALSE(d.vendor().empty());
    EXPECT_EQ(d.type(), Device::CPU);
    EXPECT_EQ(d.platform().id(), platform->id());
    EXPECT_TRUE(d.supportsImages());
    EXPECT_EQ(d.profile(), Enum::kFullProfile);
    // The device's extensions text, split, gives names each of which the device supports.
    QorVector<Qor::QorString> names;
    tokenizeExtensionString(d.extensions(), names);
    ASSERT_FALSE(names.empty());
    for (const auto& n : names) EXPECT_NE(d.extensions().find(n), Qor::QorString::npos);
}

// OpenCL reports a missing device type as an error, and the layer passes it on. Callers therefore
// have to expect an exception here, not an empty list.
TEST_F(PoclTest, ATypeThePlatformLacksIsCLDeviceNotFound) {
    EXPECT_EQ(clError([&] { platform->devices(Device::Accelerator); }), "CL_DEVICE_NOT_FOUND");
}

TEST_F(PoclTest, ContextsKnowTheirDevicesAndPlatform) {
    const QorVector<Device> devices = context->devices();
    // Stops the test before the element access below if the list is empty.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id(), device->id());
    EXPECT_EQ(context->platform().id(), platform->id());

    // Contexts can be made from one device, from a device type or from a list of devices. The
    // fixture's context covers the first form; this and the next one cover the others.
    const Context byType(ContextProperties(*platform), Device::All);
    EXPECT_FALSE(byType.devices().empty());
    EXPECT_EQ(byType.platform().id(), platform->id());

    const Context byList(ContextProperties(*platform), platform->devices(Device::CPU));
    EXPECT_EQ(byList.devices().size(), platform->devices(Device::CPU).size());
}

TEST_F(PoclTest, ContextsOnBadPlatformsOrNoDevicesAreOpenCLErrors) {
    // A default platform has a null id. It is still written into the property list, and OpenCL is
    // the one to reject it.
    EXPECT_EQ(clError([] { Context(ContextProperties(Platform()), Device::All); }), "CL_INVALID_PLATFORM");
    EXPECT_EQ(clError([&] { Context(ContextProperties(*platform), QorVector<Device>()); }), "CL_INVALID_VALUE");
}

// pocl has no OpenGL sharing and ignores the sharing properties, but keeps the list: it reads
// back exactly as built, and the platform is still found in the first pair.
TEST_F(PoclTest, TheSharedEGLContextReachesOpenCLInThePropertyList) {
    // Declared before the context that refers to its handles, and so destroyed after it.
    platform::gl::HeadlessContext gl;
    ContextProperties properties(*platform);
    properties.setSharedRenderContext(gl.handle());
    properties.setDisplayContext(gl.display());
    const Context shared(properties, *device);
    std::size_t bytes = 0;
    // Asks for the size alone first, then again with storage of exactly that size.
    ASSERT_EQ(cl().clGetContextInfo(shared.id(), CL_CONTEXT_PROPERTIES, 0, nullptr, &bytes), CL_SUCCESS);
    QorVector<cl_context_properties> seen(bytes / sizeof(cl_context_properties));
    ASSERT_EQ(cl().clGetContextInfo(shared.id(), CL_CONTEXT_PROPERTIES, bytes, seen.data(), nullptr), CL_SUCCESS);
    EXPECT_EQ(seen, properties.properties());
    // Three key and value pairs (platform, display, GL context) plus the closing 0.
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(shared.platform().id(), platform->id());
}

TEST_F(PoclTest, DeviceQueriesCheckTheIdAndThePropertyFirst) {
    // The text of a framework check is the condition that failed, so these strings must match the
    // source of the checks character by character.
    EXPECT_EQ(internalText([] { Device().name(); }), "id() != 0");
    EXPECT_EQ(internalText([] { Platform().name(); }), "id() != 0");
    // The table covers 0x1000 to 0x103D. 0xFFF falls one below it and 0x103E, in the next check,
    // one past it, so both ends of the range condition are exercised.
    EXPECT_EQ(internalText([] { Enum::isCompatible(typeid(char*), static_cast<Enum::DeviceProperty>(0xFFF)); }),
              "entry >= 0 && entry < table_size");
    EXPECT_EQ(internalText([] { Enum::isCompatible(typeid(char*), static_cast<Enum::DeviceProperty>(0x103E)); }),
              "entry >= 0 && entry < table_size");
}

TEST_F(PoclTest, ThePropertyTypeTableFollowsTheStandardsReturnTypes) {
    auto p = [](cl_device_info i) { return static_cast<Enum::DeviceProperty>(i); };
    EXPECT_TRUE(Enum::isCompatible(typeid(char*), p(CL_DEVICE_NAME)));
    EXPECT_TRUE(Enum::isCompatible(typeid(char*), p(CL_DEVICE_OPENCL_C_VERSION)));
    EXPECT_TRUE(Enum::isCompatible(typeid(uint64_t), p(CL_DEVICE_TYPE)));
    // OpenCL returns this one as size_t; the table lists it under uint64_t, the same type used for
    // the bit fields around it.
    EXPECT_TRUE(Enum::isCompatible(typeid(uint64_t), p(CL_DEVICE_MAX_WORK_GROUP_SIZE)));
    EXPECT_TRUE(Enum::isCompatible(typeid(uint64_t), p(CL_DEVICE_QUEUE_PROPERTIES)));
    // OpenCL booleans are 32 bits wide and are listed as uint32_t, not as bool.
    EXPECT_TRUE(Enum::isCompatible(typeid(uint32_t), p(CL_DEVICE_IMAGE_SUPPORT)));
    EXPECT_TRUE(Enum::isCompatible(typeid(uint32_t), p(CL_DEVICE_MAX_WRITE_IMAGE_ARGS)));
    EXPECT_TRUE(Enum::isCompatible(typeid(uint32_t), p(CL_DEVICE_LOCAL_MEM_TYPE)));
    EXPECT_TRUE(Enum::isCompatible(typeid(cl_platform_id), p(CL_DEVICE_PLATFORM)));
    EXPECT_TRUE(Enum::isCompatible(typeid(Range<3>), p(CL_DEVICE_MAX_WORK_ITEM_SIZES)));
    EXPECT_FALSE(Enum::isCompatible(typeid(uint32_t), p(CL_DEVICE_TYPE)));
    EXPECT_FALSE(Enum::isCompatible(typeid(char*), p(CL_DEVICE_PLATFORM)));
    // These three lie inside the table, so the range check does not fire; the answer is simply
    // false for the types tried.
    for (cl_device_info untyped : {0x1032u, 0x1033u, 0x1034u})
        for (const std::type_info* t : {&typeid(uint32_t), &typeid(uint64_t), &typeid(char*)})
            EXPECT_FALSE(Enum::isCompatible(*t, p(untyped)));
}

TEST(ContextProperties, ListThePlatformAndTheSharedEGLContext) {
    // An invented id is enough, because the list is only built here and never handed to OpenCL.
    const auto platformId = reinterpret_cast<cl_platform_id>(uintptr_t{0x1234});
    // The braces are needed: with parentheses this line would declare a function taking a Platform
    // parameter named platformId.
    ContextProperties properties{Platform(platformId)};
    const QorVector<cl_context_properties> plain = properties.properties();
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0], CL_CONTEXT_PLATFORM);
    EXPECT_EQ(plain[1], 0x1234);
    EXPECT_EQ(plain[2], 0);

    // A display alone shares nothing.
    properties.setDisplayContext(reinterpret_cast<void*>(uintptr_t{0x55}));
    // Still the platform pair and the closing 0; it is the render context that switches sharing
    // on.
    EXPECT_EQ(properties.properties().size(), 3u);

    properties.setSharedRenderContext(reinterpret_cast<void*>(uintptr_t{0x77}));
    const QorVector<cl_context_properties> shared = properties.properties();
    // The display comes before the GL context, and the 0 stays last however many pairs there are.
    const QorVector<cl_context_properties> expected = {CL_CONTEXT_PLATFORM, 0x1234, CL_EGL_DISPLAY_KHR, 0x55,
                                                       CL_GL_CONTEXT_KHR, 0x77, 0};
    EXPECT_EQ(shared, expected);

    // Without a display the pair is still listed, with a null display.
    properties.setDisplayContext(nullptr);
    // Index 3 is the value of the second pair: 0 and 1 hold the platform, 2 the display key.
    EXPECT_EQ(properties.properties()[3], 0);
    EXPECT_EQ(properties.properties().size(), 7u);
}

TEST(Extensions, TokenizingSplitsAtBlanksAndTabsAndAppends) {
    // Starts with one entry to show that the call adds to the list and does not clear it.
    QorVector<Qor::QorString> names{"kept"};
    // Blanks at both ends, doubled ones included, must not produce empty names.
    tokenizeExtensionString("  cl_khr_fp64\tcl_khr_gl_sharing  ", names);
    const QorVector<Qor::QorString> expected{"kept", "cl_khr_fp64", "cl_khr_gl_sharing"};
    EXPECT_EQ(names, expected);
    QorVector<Qor::QorString> none;
    tokenizeExtensionString("", none);
    tokenizeExtensionString(" \t \t", none);
    EXPECT_TRUE(none.empty());
}

TEST_F(FakeTest, ExtensionSupportIsASubstringSearchOverEveryDevice) {
    std::strcpy(state().deviceExtensions[0], "cl_khr_fp64 cl_khr_gl_sharing");
    std::strcpy(state().deviceExtensions[1], "cl_khr_fp64");
    const Device gpu(fakeGpuId()), cpu(fakeCpuId());
    EXPECT_TRUE(gpu.isSupported(Enum::kKhrFp64));
    EXPECT_TRUE(gpu.isSupported(Enum::kKhrGlSharing));
    EXPECT_FALSE(gpu.isSupported(Enum::kKhrGlEvent));
    // An empty list supports nothing, although no device in it lacks the extension.
    EXPECT_FALSE(isSupported(QorVector<Device>(), Enum::kKhrFp64));
    EXPECT_TRUE(isSupported(QorVector<Device>{gpu, cpu}, Enum::kKhrFp64));
    EXPECT_FALSE(isSupported(QorVector<Device>{gpu, cpu}, Enum::kKhrGlSharing));
    // The first device without the extension ends the search.
    const int calls = state().calls;
    // The order is reversed from the check above so that the device lacking the extension comes
    // first. Had the GPU been asked as well, the difference would be 4 and not 2.
    EXPECT_FALSE(isSupported(QorVector<Device>{cpu, gpu}, Enum::kKhrGlSharing));
    EXPECT_EQ(state().calls - calls, 2);  // size and text of the first device only
}

TEST_F(FakeTest, DeviceTypesTravelAsSignExtendedBits) {
    const QorVector<Device> gpus = platforms().front().devices(Device::GPU);
    ASSERT_EQ(gpus.size(), 1u);
    EXPECT_EQ(gpus[0].type(), Device::GPU);
    EXPECT_EQ(gpus[0].name(), "fake gpu");
    EXPECT_EQ(platforms().front().profile(), Enum::kEmbeddedProfile);
    const Context all(ContextProperties(platforms().front()), Device::All);
    // All is -1 in 32 bits. Widened with its sign it fills the 64-bit type with ones; widened as
    // unsigned it would arrive as 0x00000000FFFFFFFF and fail here.
    EXPECT_EQ(state().contextDeviceType, ~cl_device_type{0});
    // The closing 0 is included in this count: key, platform id, 0.
    EXPECT_EQ(state().contextPropertyCount, 3);
    EXPECT_EQ(state().contextProperties[0], CL_CONTEXT_PLATFORM);
}

}  // namespace
}  // namespace ferrant_test
