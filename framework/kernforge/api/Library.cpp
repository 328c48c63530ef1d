/*
 * Brings the compiler's process-wide tables up and down as one unit, with a single static flag
 * recording which state holds. Both directions test the flag first and the predecessor libraries
 * next, so a refused call touches no table. AutoInitializer ties the pair to a scope.
 */
#include "framework/kernforge/api/Library.h"

#include <vector>

#include "framework/kernforge/backend_vdx/VdxContextPools.h"
#include "framework/kernforge/backend_vdx/VdxMemoryCallbacks.h"
#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/glintwork/GlintworkParameter.h"
#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/kernforge/parser_image_kernel/FrontEndServices.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/InstructionBuilder.h"
#include "framework/nukglue/NukGlue.h"
#include "framework/nukglue/ScopedNukInitializer.h"
#include "framework/tidewire/Library.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/Library.h"

namespace Qor::Kernforge {

bool Library::bInitialized_ = false;
void (*Library::installServices_)() = &installCompileDriverServices;

namespace {

constexpr const char* kSourceFile = "KernforgeLibrary";

// The text of the condition becomes the exception's message, so rewording a condition changes what
// callers see.
#define KERNFORGE_LIBRARY_CHECK(condition) \
    if (!(condition)) throw InternalException(kSourceFile, __LINE__, #condition)

void checkPredecessors() {
    KERNFORGE_LIBRARY_CHECK(Core::Library::isInitialized());
    KERNFORGE_LIBRARY_CHECK(Tidewire::Library::isInitialized());
    KERNFORGE_LIBRARY_CHECK(OGL::Library::isInitialized());
}

}  // namespace

void Library::initialize() {
    KERNFORGE_LIBRARY_CHECK(!bInitialized_);
    checkPredecessors();

    Nuk_T_NMT::ScopedNukInitializer binder(GetNukGetAddressProc());
    bInitialized_ = true;
    // From here the binding outlives this scope; terminate gives it up through releaseNuk.
    binder.disarm();

    initializeAtomTable();
    {
        // Diagnostics of the built-in declarations are never shown to the caller.
        std::vector<ErrorWarningInfo> diagnostics;
        // Must come before the next call, which parses the declaration texts these services
        // supply.
        installServices_();
        initializeBuiltInSymbolTables(diagnostics);
    }
    GlintworkParameter::initialize();
    ir::Instruction::initialize();
    ir::InstructionBuilder::initialize();
    registerVdxMemoryCallbacks();
    initializeLegalOperations();
}

void Library::terminate() {
    KERNFORGE_LIBRARY_CHECK(bInitialized_);
    checkPredecessors();

    terminateLegalOperations();
    // Mirrors no step of initialize: the pools fill while the library is in use.
    drainContextPools();
    ir::InstructionBuilder::terminate();
    ir::Instruction::terminate();
    GlintworkParameter::terminate();
    terminateBuiltInSymbolTables();
    terminateAtomTable();
    Nuk_T_NMT::releaseNuk();
    // Cleared last, so isInitialized stays true until every step above has returned.
    bInitialized_ = false;
}

bool Library::isInitialized() { return bInitialized_; }

AutoInitializer::AutoInitializer() : bActive_(true) { Library::initialize(); }

AutoInitializer::~AutoInitializer() {
    if (!bActive_) return;
    try {
        // Throws when a predecessor was shut down first; an exception leaving a destructor would
        // end the process.
        Library::terminate();
    } catch (...) {
        // The destructor never throws.
    }
}

}  // namespace Qor::Kernforge
