#include "framework/tidewire/Library.h"

#include "framework/tidewire/Node.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"

namespace Qor::Tidewire {

bool Library::bInitialized_ = false;

void Library::initialize() {
    QOR_CHECK(!bInitialized_, "!bInitialized_");
    QOR_CHECK(Core::Library::isInitialized(), "Core::Library::isInitialized()");
    Node::initializeNodeMaps();
    try {
        NodeLibrarian::Create();
    } catch (...) {
        // Leave nothing behind that would make the next initialize fail too.
        Node::terminateNodeMaps();
        throw;
    }
    bInitialized_ = true;
}

void Library::terminate() {
    QOR_CHECK(bInitialized_, "bInitialized_");
    QOR_CHECK(Core::Library::isInitialized(), "Core::Library::isInitialized()");
    NodeLibrarian::Destroy();
    Node::terminateNodeMaps();
    bInitialized_ = false;
}

bool Library::isInitialized() { return bInitialized_; }

AutoInitializer::AutoInitializer() : bTerminate_(true) { Library::initialize(); }

AutoInitializer::~AutoInitializer() {
    if (!bTerminate_) return;
    try {
        Library::terminate();
    } catch (...) {
        // A destructor has no one to report to; the library state is left as it is.
    }
}

}  // namespace Qor::Tidewire
