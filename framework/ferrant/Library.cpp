/*
 * Loads the OpenCL library with dlopen, has ExtensionQuery bind its entry points, and undoes both
 * in reverse order. The handle and the initialized flag are process-wide statics without locking.
 * The availability probe uses the same path but its own handle, so it works before start-up.
 */
#include "framework/ferrant/Library.h"

#include <dlfcn.h>

#include <string>

#include "framework/ferrant/Enums.h"
#include "framework/ferrant/ExtensionQuery.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::OCL {

bool Library::bInitialized_ = false;
void* Library::openCLLibraryHandle_ = nullptr;

namespace {

constexpr const char* kDefaultLibrary = "libOpenCL.so.1";
// A function-local static is built on first use, so static initializers in other files may start
// the layer.
std::string& libraryPath() {
    static std::string path = kDefaultLibrary;
    return path;
}

// The loader is looked up by soname through the system's library cache and paths, or by the
// absolute path a test set; never relative to the working folder.
void* loadOpenCL() { return ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL); }

}  // namespace

void Library::setOpenCLLibraryPath(const char* absolutePath) {
    if (absolutePath == nullptr) {
        libraryPath() = kDefaultLibrary;
        return;
    }
    // Checked before the assignment, so a refused path leaves the previous one in force.
    QOR_CHECK(absolutePath[0] == '/', "OpenCL library path must be absolute.");
    libraryPath() = absolutePath;
}

void Library::initialize() {
    QOR_ASSERT(!bInitialized_);
    void* handle = loadOpenCL();
    openCLLibraryHandle_ = handle;
    QOR_CHECK(openCLLibraryHandle_ != nullptr, "openCLLibraryHandle");
    try {
        ExtensionQuery::create(openCLLibraryHandle_);
    } catch (...) {
        // Nothing of a failed start-up stays behind, so a later start-up can succeed.
        ExtensionQuery::destroy();
        ::dlclose(openCLLibraryHandle_);
        openCLLibraryHandle_ = nullptr;
        throw;
    }
    Enum::fillDevicePropertyTypes();
    // Set last: a throw above leaves the layer marked as not started.
    bInitialized_ = true;
}

void Library::terminate() {
    QOR_ASSERT(bInitialized_);
    bInitialized_ = false;
    // The table holds addresses inside the library, so it goes before dlclose.
    ExtensionQuery::destroy();
    if (openCLLibraryHandle_ != nullptr) {
        ::dlclose(openCLLibraryHandle_);
        openCLLibraryHandle_ = nullptr;
    }
}

bool Library::isOpenCLAvailable() {
    try {
        void* module = loadOpenCL();
        if (module == nullptr) return false;
        auto getPlatformIDs = reinterpret_cast<decltype(&::clGetPlatformIDs)>(::dlsym(module, "clGetPlatformIDs"));
        if (getPlatformIDs == nullptr) {
            ::dlclose(module);
            return false;
        }
        // The result code is ignored; a failed call that leaves count at 0 reads as unavailable.
        cl_uint count = 0;
        getPlatformIDs(0, nullptr, &count);
        ::dlclose(module);
        return count > 0;
    } catch (...) {
        return false;
    }
}

// If initialize throws, the destructor never runs, so terminate is not called for a failed start.
AutoInitializer::AutoInitializer() : terminateOnDestruction_(true) { Library::initialize(); }

AutoInitializer::~AutoInitializer() {
    if (!terminateOnDestruction_) return;
    // An exception leaving a destructor would end the process.
    try {
        Library::terminate();
    } catch (...) {
    }
}

}  // namespace Qor::OCL
