// Fixtures of the OpenCL layer's tests: the layer started over pocl (the real CPU device), or
// over the stand-in library for what pocl cannot show.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "framework/ferrant/CommandQueue.h"
#include "framework/ferrant/Context.h"
#include "framework/ferrant/ExceptionOCL.h"
#include "framework/ferrant/Library.h"
#include "framework/ferrant/Platform.h"
#include "framework/ferrant/tests/fake/FakeOpenCLState.h"

namespace ferrant_test {

using namespace Qor::OCL;
using Qor::QorString;
using Qor::QorVector;

// The text a framework check was raised with.
template <typename F>
std::string internalText(F&& f) {
    try {
        f();
    } catch (const Qor::InternalException& e) {
        return e.text();
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no exception";
}

// The OpenCL error an operation failed with ("CL_INVALID_VALUE"), from ExceptionOCL.
template <typename F>
std::string clError(F&& f) {
    try {
        f();
    } catch (const ExceptionOCL& e) {
        return ExceptionOCL::errorToCString(static_cast<int>(e.errorNumber()));
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no exception";
}

// The layer over the system's OpenCL (pocl), with pocl's CPU device, a context and a queue.
class PoclTest : public ::testing::Test {
protected:
    void SetUp() override {
        Library::setOpenCLLibraryPath(nullptr);
        Library::initialize();
        for (const Platform& p : platforms()) {
            if (p.name().find("Portable Computing Language") != Qor::QorString::npos) platform.emplace(p);
        }
        ASSERT_TRUE(platform) << "pocl is not installed";
        device.emplace(platform->devices(Device::CPU).front());
        context.emplace(ContextProperties(*platform), *device);
        queue.emplace(*context, *device);
    }
    void TearDown() override {
        queue.reset();
        context.reset();
        device.reset();
        platform.reset();
        if (Library::isInitialized()) Library::terminate();
    }
    const FunctionTable& cl() const { return functions(); }

    std::optional<Platform> platform;
    std::optional<Device> device;
    std::optional<Context> context;
    std::optional<CommandQueue> queue;
};

// Opens a stand-in OpenCL library by absolute path and gives access to what it records.
class FakeLibrary {
public:
    explicit FakeLibrary(const char* path) : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ != nullptr) {
            auto get = reinterpret_cast<FakeOpenCLState* (*)()>(::dlsym(handle_, "fakecl_state"));
            state_ = get();
            *state_ = FakeOpenCLState();
        }
    }
    ~FakeLibrary() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    FakeLibrary(const FakeLibrary&) = delete;
    FakeLibrary& operator=(const FakeLibrary&) = delete;
    FakeOpenCLState& state() { return *state_; }
    bool loaded() const { return handle_ != nullptr; }

private:
    void* handle_;
    FakeOpenCLState* state_ = nullptr;
};

// The layer started over the complete stand-in with one OpenCL 1.0 platform (or the platforms
// named by `platformsText`, see FakeOpenCLState).
class FakeTest : public ::testing::Test {
protected:
    void SetUp() override { start(nullptr); }
    void start(const char* platformsText) {
        if (platformsText) ::setenv("FERRANT_FAKE_PLATFORMS", platformsText, 1);
        else ::unsetenv("FERRANT_FAKE_PLATFORMS");
        fake.emplace(FERRANT_FAKE_OPENCL);
        ASSERT_TRUE(fake->loaded());
        Library::setOpenCLLibraryPath(FERRANT_FAKE_OPENCL);
        Library::initialize();
    }
    void TearDown() override {
        if (Library::isInitialized()) Library::terminate();
        Library::setOpenCLLibraryPath(nullptr);
        fake.reset();
        ::unsetenv("FERRANT_FAKE_PLATFORMS");
    }
    FakeOpenCLState& state() { return fake->state(); }
    static cl_platform_id fakePlatformId() { return reinterpret_cast<cl_platform_id>(uintptr_t{0x1000}); }
    static cl_device_id fakeGpuId() { return reinterpret_cast<cl_device_id>(uintptr_t{0x2000}); }
    static cl_device_id fakeCpuId() { return reinterpret_cast<cl_device_id>(uintptr_t{0x2001}); }

    std::optional<FakeLibrary> fake;
};

}  // namespace ferrant_test
