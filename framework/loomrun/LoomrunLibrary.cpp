/*
 * Brings the library up and takes it down again around one static flag. Start-up goes through the
 * predecessor checks, the broker binding, an optional OpenGL check and the registration of the
 * node table, and sets the flag once these have passed. Shut-down undoes the lasting steps and
 * clears the flag last, so a failure on the way leaves the library marked as initialised.
 * AutoInitializer ties both calls to the lifetime of an object.
 */
#include "framework/loomrun/LoomrunLibrary.h"

#include "framework/loomrun/filters/CPU2GPU.h"
#include "framework/loomrun/filters/FastBilateralFilterCPUNode.h"
#include "framework/loomrun/filters/FastBilateralFilterGPU.h"
#include "framework/loomrun/filters/LABToRGBCPU.h"
#include "framework/loomrun/filters/LqCheckerBoardGPU.h"
#include "framework/loomrun/filters/LqGamutTestCompositeGPU.h"
#include "framework/loomrun/filters/LqToneMappingGPU.h"
#include "framework/loomrun/filters/RGBToLABCPU.h"
#include "framework/loomrun/filters/SimpleBilateralFilterCPU.h"
#include "framework/loomrun/filters/XocFilterGPU.h"
#include "framework/loomrun/filters/XocProfileCodesFilterGPU.h"
#include "framework/loomrun/lumenforge/LqBlitPipe.h"
#include "framework/loomrun/lumenforge/LqTexture2DOutput.h"
#include "framework/loomrun/lumenforge/LqTextureRECTInput.h"
#include "framework/loomrun/lumenforge/LqTextureRECTOutput.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/loomrun/sources/ImageGPUOutput.h"
#include "framework/nukglue/NukGlue.h"
#include "framework/nukglue/ScopedNukInitializer.h"
#include "framework/pixelhost/Library.h"
#include "framework/tidewire/Library.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/ExtensionQuery.h"
#include "outside/qor_ogl/Library.h"

namespace Qor::Loomrun {

bool Library::isInitialized_ = false;

namespace {

using Tidewire::Node;
using Tidewire::NodeTargetType;

// Ignores the requested target: such a type yields the same node for a CPU and for a GPU request.
template <typename T>
Node* anyTarget(NodeTargetType) {
    return QOR_NEW T();
}
template <typename T>
Node* gpuOnly(NodeTargetType target) {
    // A request for another target gets null, not a node that cannot run there, so users of the
    // factory have to expect null.
    return target == Tidewire::eNodeTargetGPU ? QOR_NEW T() : nullptr;
}
template <typename T>
Node* cpuOnly(NodeTargetType target) {
    return target == Tidewire::eNodeTargetCPU ? QOR_NEW T() : nullptr;
}
// Picks between two implementations under one registry entry. Anything but a GPU request gets the
// CPU node, so this factory does not answer with null.
Node* fastBilateral(NodeTargetType target) {
    if (target == Tidewire::eNodeTargetGPU) return QOR_NEW FastBilateralFilterGPU();
    return QOR_NEW FastBilateralFilterCPUNode();
}

struct NodeType {
    const char* name;
    const char* clientID;
    Tidewire::CreateNodeFunctionNodeFactory::CreateNodeFunction create;
};

// The name and the client ID are separate keys and may differ, as in "XocFilterGPU" with
// "XocTransformGPU2"; changing one does not change the other.
const NodeType kNodeTypes[] = {
    {"CPU2GPU", "CPU2GPU", &anyTarget<CPU2GPU>},
    {"ImageGPUInput", "ImageGPUInput", &gpuOnly<ImageGPUInput>},
    {"ImageGPUOutput", "ImageGPUOutput", &gpuOnly<ImageGPUOutput>},
    {"XocProfileCodesGPU", "XocProfileCodesGPU", &gpuOnly<XocProfileCodesFilterGPU>},
    {"XocFilterGPU", "XocTransformGPU2", &gpuOnly<XocFilterGPU>},
    {"FastBilateralFilter", "TLVO Fast Bilateral", &fastBilateral},
    {"LqToneMappingGPU", "TLVO Qor Tone Mapping GPU", &gpuOnly<LqToneMappingGPU>},
    {"RGBToLABCPU", "TLVO Qor RGB2LAB", &cpuOnly<RGBToLABCPU>},
    {"LABToRGBCPU", "TLVO Qor LAB2RGB", &cpuOnly<LABToRGBCPU>},
    {"ImageCPUInput", "ImageCPUInput", &anyTarget<ImageCPUInput>},
    {"LqCheckerBoardGPU", "TLVO Qor CheckerBoard GPU", &gpuOnly<LqCheckerBoardGPU>},
    {"SimpleBilateralCPU", "TLVO Simple Bilateral CPU", &cpuOnly<SimpleBilateralFilterCPU>},
    {"LqTextureRECTInput", "LqTextureRECTInput", &gpuOnly<LqTextureRECTInput>},
    {"LqTextureRECTOutput", "LqTextureRECTOutput", &gpuOnly<LqTextureRECTOutput>},
    {"LqTexture2DOutput", "LqTexture2DOutput", &gpuOnly<LqTexture2DOutput>},
    {"LqGamutComposite", "Lumenforge Gamut Test Result Composite", &gpuOnly<LqGamutTestCompositeGPU>},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(kNodeTypes) == 16);

void checkPredecessors() {
    QOR_ASSERT(Core::Library::isInitialized());
    QOR_ASSERT(Tidewire::Library::isInitialized());
    QOR_ASSERT(OGL::Library::isInitialized());
}

void checkOpenGL() {
    const OGL::ExtensionQuery* pManager = &OGL::ExtensionQuery::Instance();
    QOR_ASSERT(pManager != 0);
    // The minor version counts for major version 1 alone: 1.4 is refused, 1.5 passes, and 2.0
    // passes although its minor number is below 5.
    if (pManager->majorVersion() == 1 && pManager->minorVersion() < 5)
        throw ResourceException(__FILE__, __LINE__, "Minimum OpenGL Version (1.5) not supported.");
    if (!pManager->isSupported(OGL::ExtensionQuery::EXT_framebuffer_object))
        throw ResourceException(__FILE__, __LINE__, "Framebuffer Object Extension not supported.");
    if (!pManager->supportsNonPowerOfTwoTextures())
        throw ResourceException(__FILE__, __LINE__, "Non power of two textures not supported.");
}

}  // namespace

void Library::initialize(bool checkOpenGLSupport) {
    QOR_CHECK(!isInitialized_, "Loomrun already initialized");
    checkPredecessors();
    Nuk_T_NMT::ScopedNukInitializer binder(GetNukGetAddressProc());
    // cpuOnlyMode stands first on purpose of order: its assertion on the image runtime then runs
    // even when checkOpenGLSupport is false.
    if (!cpuOnlyMode() && checkOpenGLSupport) checkOpenGL();
    Tidewire::NodeLibrarian& librarian = Tidewire::NodeLibrarian::Instance();
    for (const NodeType& type : kNodeTypes)
        librarian.add(type.create, QOR_NEW Tidewire::NodeMetaData(QorString(type.name), loomrunNamespace(), talvoVendor(),
                                                                  1, QorString(), QorString(type.clientID)));
    isInitialized_ = true;
    // Up to here an exception unbinds the broker through the binder's destructor. From here the
    // binding outlives this call, and terminate releases it.
    binder.disarm();
    LqBlitPipe::initializeMetadata();
}

void Library::terminate() {
    QOR_CHECK(isInitialized_, "Loomrun is not initialized!");
    checkPredecessors();
    LqBlitPipe::terminateMetadata();
    Tidewire::NodeLibrarian::Instance().clearAll();
    Nuk_T_NMT::releaseNuk();
    isInitialized_ = false;
}

bool Library::cpuOnlyMode() {
    QOR_ASSERT(Pixelhost::Library::isInitialized());
    // The first context alone decides: a list that starts with null counts as CPU only, whatever
    // follows it.
    const Pixelhost::Library::ContextList contexts = Pixelhost::Library::initializationContextList();
    return contexts.empty() || contexts.front() == nullptr;
}

QorString Library::loomrunNamespace() { return QorString("Loomrun"); }
QorString Library::cinderwaveNamespace() { return QorString("Cinderwave"); }
QorString Library::talvoVendor() { return QorString("Talvo"); }

AutoInitializer::AutoInitializer(bool checkOpenGLSupport) : armed_(true) {
    // When the library is already up, checkOpenGLSupport has no effect. If initialize throws, the
    // guard was never constructed, so its destructor does not run and terminate is not called.
    if (!Library::isInitialized()) Library::initialize(checkOpenGLSupport);
}

AutoInitializer::~AutoInitializer() {
    if (!armed_) return;
    try {
        // If the library was terminated by hand in the meantime, this call throws its "not
        // initialized" exception, which is swallowed below.
        Library::terminate();
    } catch (...) {
        // A guard never lets an exception out of its destructor.
    }
}

}  // namespace Qor::Loomrun
