/*
 * Fills the node registry with the filter types and keeps the flag that says start-up is complete.
 * Library::initialize checks the libraries it depends on, turns the table from registrations()
 * into librarian entries, runs the kernel registration and sets the flag last. The table pairs
 * each node name with a create function that takes a target and may answer null. AutoInitializer
 * ties the same start and end to an object's lifetime, and all of them share the one static flag.
 */
#include "framework/sievelet/SieveletLibrary.h"

#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/api/Library.h"
#include "framework/loomrun/LoomrunLibrary.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/sievelet/InitializeGlintworkLibrary.h"
#include "framework/sievelet/filters/BlendModeFilter.h"
#include "framework/sievelet/filters/ChainHueSat.h"
#include "framework/sievelet/filters/CompoundDropShadow.h"
#include "framework/sievelet/filters/CompoundFractalNoise.h"
#include "framework/sievelet/filters/CompoundGlow2.h"
#include "framework/sievelet/filters/CompoundNoise.h"
#include "framework/sievelet/filters/DirectionalBlur.h"
#include "framework/sievelet/filters/InvertSwitch.h"
#include "framework/sievelet/filters/LinearCKSwitch.h"
#include "framework/sievelet/filters/PerlinNoise3D.h"
#include "framework/sievelet/filters/RadialBlur.h"
#include "framework/sievelet/filters/TwoPassBoxBlur.h"
#include "framework/sievelet/filters/TwoPassChannelBlur.h"
#include "framework/sievelet/filters/TwoPassFastBlur.h"
#include "framework/sievelet/filters/TwoPassGaussBlur.h"
#include "framework/tidewire/Library.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Library.h"

namespace Qor::Sievelet {

// A plain bool with no locking here, so callers have to order start-up and shutdown between
// threads themselves.
bool Library::isInitialized_ = false;

namespace {

const char* const kSource = "SieveletLibrary";

using Tidewire::Node;
using Tidewire::NodeTargetType;

// Ignores the target, so the type is created for whatever target is asked. T needs a default
// constructor.
template <typename T>
Node* anyTarget(NodeTargetType) {
    return QOR_NEW T();
}
// Null means there is no node for that target: gpuOnly<RadialBlur> creates a RadialBlur for
// eNodeTargetGPU and allocates nothing for other values.
template <typename T>
Node* gpuOnly(NodeTargetType target) {
    return target == Tidewire::eNodeTargetGPU ? QOR_NEW T() : nullptr;
}
// Written out because gpuOnly calls T() without arguments, while this constructor is given a name.
// The string equals the node name in registrations(); linearColorKey follows the same pattern.
Node* invertSwitch(NodeTargetType target) {
    return target == Tidewire::eNodeTargetGPU ? QOR_NEW InvertSwitch("InvertSwitch") : nullptr;
}
Node* linearColorKey(NodeTargetType target) {
    return target == Tidewire::eNodeTargetGPU ? QOR_NEW LinearCKSwitch("LinearCKSwitch") : nullptr;
}

// One registration: create function, node name, namespace, vendor, version, description,
// client id.
struct Registration {
    Tidewire::CreateNodeFunctionNodeFactory::CreateNodeFunction create;
    QorString name;
    QorString nameSpace;
    QorString vendor;
    uint32_t version;
    QorString description;
    QorString clientID;
};

// Fills in what the entries have in common: namespace, vendor, version 1 and an empty description.
// The braces initialise Registration by position, and several neighbours are QorString, so a
// swapped pair would still compile; keep this order in step with the struct.
Registration record(Tidewire::CreateNodeFunctionNodeFactory::CreateNodeFunction create, const char* name,
                    const char* clientID) {
    return {create,
            QorString(name),
            Loomrun::Library::cinderwaveNamespace(),
            Loomrun::Library::talvoVendor(),
            1,
            QorString(),
            QorString(clientID)};
}

// The library's node types in registration order. The compound filters still to come take
// their places in this order as they are added.
std::vector<Registration> registrations() {
    // The client id can't be derived from the node name or the class: RadialBlur is registered as
    // "CompoundRadialBlur", and "TwoPassBoxBlur" goes with "TLVO Box Blur2". Both strings have to
    // be given for a new entry.
    return {
        record(&anyTarget<ImageCPUInput>, "CwImageCPUInput", "TLVO ImageCPU Input"),
        record(&gpuOnly<TwoPassChannelBlur>, "TwoPassChannelBlur", "TLVO Channel Blur"),
        record(&gpuOnly<TwoPassGaussBlur>, "TwoPassGaussBlur", "TLVO Gaussian Blur"),
        record(&gpuOnly<TwoPassFastBlur>, "TwoPassFastBlur", "TLVO Fast Blur"),
        record(&gpuOnly<TwoPassBoxBlur>, "TwoPassBoxBlur", "TLVO Box Blur2"),
        record(&gpuOnly<RadialBlur>, "CompoundRadialBlur", "TLVO Radial Blur"),
        record(&gpuOnly<DirectionalBlur>, "CompoundDirectionalBlur", "TLVO Motion Blur"),
        record(&gpuOnly<CompoundDropShadow>, "CompoundDropShadow", "TLVO Drop Shadow"),
        record(&gpuOnly<CompoundGlow2>, "CompoundGlow2", "TLVO Glo2"),
        record(&invertSwitch, "InvertSwitch", "TLVO Invert"),
        record(&gpuOnly<ChainHueSat>, "ChainHueSat", "TLVO HUE SATURATION"),
        record(&linearColorKey, "LinearCKSwitch", "TLVO Linear Color Key2"),
        record(&createBlendModeFilter, "BlendModeFilter", "TLVO Qor BlendMode"),
        record(&gpuOnly<CompoundNoise>, "CompoundNoise", "TLVO Noise"),
        record(&gpuOnly<CompoundFractalNoise>, "CompoundFractalNoise", "TLVO Fractal Noise"),
        record(&createPerlinNoise3D, "CompoundPerlinNoise3D", "TLVO Qor Perlin Noise 3D"),
    };
}

// The caller passes its own __LINE__, so the exception points at the failed check and not at this
// helper. With "OGL" the text becomes "OGL not initialized."
[[noreturn]] void missing(int line, const char* what) {
    std::ostringstream text;
    text << what << " not initialized.";
    throw InternalException(kSource, line, text.str());
}

}  // namespace

void Library::initialize() {
    // All four checks run before the first registration, so a missing predecessor leaves the
    // registry as it was.
    if (!OGL::Library::isInitialized()) missing(__LINE__, "OGL");
    if (!Tidewire::Library::isInitialized()) missing(__LINE__, "Tidewire");
    if (!Kernforge::Library::isInitialized()) missing(__LINE__, "Kernforge");
    if (!Loomrun::Library::isInitialized()) missing(__LINE__, "Loomrun");

    const std::vector<Registration> records = registrations();
    Tidewire::NodeLibrarian& librarian = Tidewire::NodeLibrarian::Instance();
    for (const Registration& r : records)
        librarian.add(r.create,
                      QOR_NEW Tidewire::NodeMetaData(r.name, r.nameSpace, r.vendor, r.version, r.description, r.clientID));
    InitializeGlintworkLibrary();
    // Reached only when no step above has thrown, so after a failed first start-up isInitialized()
    // still answers false.
    isInitialized_ = true;
}

// With the flag cleared, the next AutoInitializer runs initialize() again, which works only if the
// registry was emptied in between.
void Library::terminate() { isInitialized_ = false; }

// If initialize() throws, the object was never fully constructed, so its destructor does not run
// and terminate() is not called.
AutoInitializer::AutoInitializer() : owner_(true) {
    if (!Library::isInitialized()) Library::initialize();
}

AutoInitializer::~AutoInitializer() {
    if (owner_) Library::terminate();
}

}  // namespace Qor::Sievelet
