// Start-up of the ready-made filter library. Hosts initialise it after the OpenGL layer, the
// node graph core, the kernel compiler and the image graph library, or keep an AutoInitializer
// for as long as they use the filters. Start-up registers the library's node types under
// namespace "Cinderwave" and vendor "Talvo", then compiles the embedded kernel library and
// registers every kernel that compiles (InitializeGlintworkLibrary).
#pragma once

namespace Qor::Sievelet {

class Library {
public:
    // InternalException "OGL not initialized.", "Tidewire not initialized.", "Kernforge not
    // initialized." or "Loomrun not initialized." (source "SieveletLibrary") for a missing
    // predecessor, checked in that order. The initialised flag is not tested here: a second
    // start-up meets the registry's "!bDuplicate" at the first type. Types registered before a
    // failure stay registered; the flag is set only after everything succeeded.
    static void initialize();
    // Clears the flag only: the registrations stay until the node graph core's registry is
    // cleared (the image graph library's terminate does that).
    static void terminate();
    static bool isInitialized() { return isInitialized_; }

private:
    static bool isInitialized_;
};

// Initialises the library when made unless it already is; terminates it when destroyed unless
// released (also when someone else initialised it).
class AutoInitializer {
public:
    AutoInitializer();
    ~AutoInitializer();
    AutoInitializer(const AutoInitializer&) = delete;
    AutoInitializer& operator=(const AutoInitializer&) = delete;
    void release() { owner_ = false; }

private:
    bool owner_;
};

}  // namespace Qor::Sievelet
