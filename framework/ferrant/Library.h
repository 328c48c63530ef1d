// Start-up and shut-down of the OpenCL layer. The layer never links against OpenCL: it loads
// the system's OpenCL loader ("libOpenCL.so.1", by soname) at start-up and binds the entry
// points by name. It needs only qor_core and starts independently of the other libraries.
#pragma once

namespace Qor::OCL {

class Library {
public:
    // Loads OpenCL, binds the 1.0 entry points (all must be there), binds the 1.1 entry points
    // when the first platform is above 1.0, and fills the device-property type table. Throws
    // Qor::InternalException; a failed start-up leaves nothing loaded.
    static void initialize();
    // Unbinds and unloads OpenCL. Every wrapper must be gone by then.
    static void terminate();
    static bool isInitialized() { return bInitialized_; }
    // Whether OpenCL is installed and lists a platform. Needs no start-up, changes nothing and
    // never throws.
    static bool isOpenCLAvailable();

    // The library loaded by initialize and isOpenCLAvailable: the soname "libOpenCL.so.1" by
    // default. Tests point it at a stand-in library by absolute path; a relative path is
    // refused (Qor::InternalException), null restores the default.
    static void setOpenCLLibraryPath(const char* absolutePath);

private:
    static bool bInitialized_;
    static void* openCLLibraryHandle_;
};

// Keeps the layer started for its lifetime, unless released.
class AutoInitializer {
public:
    AutoInitializer();
    ~AutoInitializer();
    AutoInitializer(const AutoInitializer&) = delete;
    AutoInitializer& operator=(const AutoInitializer&) = delete;
    // After this the destructor leaves the layer running.
    void release() { terminateOnDestruction_ = false; }

private:
    bool terminateOnDestruction_;
};

}  // namespace Qor::OCL
