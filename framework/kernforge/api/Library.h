// Start-up and shut-down of the compiler library. The host initialises it after the framework
// core, the OpenGL layer and the node graph library (and after the image runtime), and
// terminates it while those are still initialised. initialize builds every process-wide table
// of the library: the broker binding, the preprocessor's atom table, the built-in symbol tables
// of the kernel languages, the parameter type tables, the IR opcode and pattern tables, the
// JIT's memory callbacks and one-time set-up, and the legal operations; terminate frees them
// in reverse order and empties the runtime-context pools.
#pragma once

namespace Qor::Kernforge {

class Library {
public:
    // InternalException (source "KernforgeLibrary") "!bInitialized_" when initialised already,
    // "Core::Library::isInitialized()", "Tidewire::Library::isInitialized()" or
    // "OGL::Library::isInitialized()" when a predecessor is not, checked in that order before
    // anything changes. A broker that cannot be bound gives "nResult != 0" (source
    // "ScopedNukInitializer") and leaves the library uninitialised.
    static void initialize();
    // "bInitialized_" when not initialised, then the same three predecessor checks.
    static void terminate();
    static bool isInitialized();

private:
    friend struct LibraryTestAccess;
    static bool bInitialized_;
    // Installs the front ends' services with the compile driver before the built-in tables are
    // built (replaced by tests that need other built-in declarations).
    static void (*installServices_)();
};

// Initialises the library for its lifetime: the constructor calls initialize (its failure
// propagates), the destructor terminates unless released, and swallows a failure of terminate.
class AutoInitializer {
public:
    AutoInitializer();
    ~AutoInitializer();
    AutoInitializer(const AutoInitializer&) = delete;
    AutoInitializer& operator=(const AutoInitializer&) = delete;
    // Leaves the library initialised after this object is gone.
    void release() { bActive_ = false; }

private:
    bool bActive_;
};

}  // namespace Qor::Kernforge
