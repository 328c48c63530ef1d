// Start-up and shut-down of the data-flow library. After the framework core is initialised the
// host calls Library::initialize once (or keeps an AutoInitializer); terminate undoes it. In
// between, nodes can be made (their debug registry exists) and node types registered with the
// NodeLibrarian.
#pragma once

namespace Qor::Tidewire {

class Library {
public:
    // InternalException "!bInitialized_" when already initialised,
    // "Core::Library::isInitialized()" when the framework core is not. A failure leaves the
    // library uninitialised with nothing half made.
    static void initialize();
    // Destroys the librarian (every registered factory and description), then the node debug
    // registry. InternalException "bInitialized_" when not initialised,
    // "Core::Library::isInitialized()" when the framework core is not.
    static void terminate();
    static bool isInitialized();

private:
    static bool bInitialized_;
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
    void release() { bTerminate_ = false; }

private:
    bool bTerminate_;
};

}  // namespace Qor::Tidewire
