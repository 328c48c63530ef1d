/*
 * Compiles one function library, then a list of kernel texts against it, and hands the valid
 * kernels to GlintworkLibrarian. The public entry point only supplies the embedded texts; the
 * detail function does the work, so other texts can run through the same path. The library has to
 * come first because each kernel front end takes it as a constructor argument. Nothing is
 * returned: the outcome is what the librarian holds, or an InternalException that ends the run
 * part-way.
 */
#include "framework/sievelet/InitializeGlintworkLibrary.h"

#include <map>
#include <memory>
#include <string>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/sievelet/glintwork/GlintworkLibrarian.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Sievelet {

namespace {
const char* const kSource = "InitializeGlintworkLibrary";
}

// The vector is built on the first call and the same reference comes back afterwards. It holds
// pointers, not copies, so the texts must live as long as the program.
const std::vector<const char*>& startupKernelTexts() {
    // The start-up order of the catalogue; the kernels of the other catalogue families join it
    // at their places as they are added.
    static const std::vector<const char*> texts = {
        KernelTexts::SingleBlur,
        KernelTexts::alphaLevelNew,
        KernelTexts::BC2Filter,
        KernelTexts::bevelAlpha,
        KernelTexts::ChannelThreshold,
        KernelTexts::colorBalance2New,
        KernelTexts::colorBalanceHLS,
        KernelTexts::ColorDifferenceKey,
        KernelTexts::CompositeGlow,
        KernelTexts::CompositeShadow,
        KernelTexts::CompositeUnsharpMask,
        KernelTexts::Curves,
        KernelTexts::directionalBlur,
        KernelTexts::FindEdges,
        KernelTexts::hueSatWithCol,
        KernelTexts::huesatExitNode,
        KernelTexts::huesatExitNodeDeep32,
        KernelTexts::huesatEntryNode,
        KernelTexts::huesatRepeatNode,
        KernelTexts::liquifyK,
        KernelTexts::Noise,
        KernelTexts::RadialBlur,
        KernelTexts::RadialBlurSpin,
        KernelTexts::RadialBlurZoom,
        KernelTexts::Ramp,
        KernelTexts::SimplifiedSharpenFilter,
        KernelTexts::SingleBoxBlur,
        KernelTexts::SingleChannelBlur,
        KernelTexts::SingleDefringe,
        KernelTexts::SinglePassFastBlur,
        KernelTexts::tintNew,
        KernelTexts::CwExposure,
        KernelTexts::ChokeAlphaRemap,
        KernelTexts::CompositeGlow2,
        KernelTexts::Simple1DGaussBlur,
        KernelTexts::Bilateral2D,
        KernelTexts::SimpleComposite,
        KernelTexts::TableBasedNoise,
        KernelTexts::VantorAlphaRemap,
        KernelTexts::VantorAlphaInterpMip,
        KernelTexts::VantorChoke1,
        KernelTexts::VantorChoke2,
        KernelTexts::VantorComposite,
        KernelTexts::VantorKeyer,
        KernelTexts::VantorAlphaMip,
        KernelTexts::identity,
        KernelTexts::premultiply,
        KernelTexts::scaleDown3channel,
        KernelTexts::scaleDown4channel,
        KernelTexts::scaleUp3channel,
        KernelTexts::scaleUp4channel,
        KernelTexts::swizzle,
        KernelTexts::unpremultiply,
        KernelTexts::LinearChannelSwizzle,
    };
    return texts;
}

// The library text must not be null, since a std::string is built from it. There is no rollback:
// if the second of three texts holds two kernels, the first is already added when the throw comes
// and the third is not compiled.
void detail::initializeGlintworkLibrary(const char* blendModeLibrary, const std::vector<const char*>& kernelTexts) {
    std::shared_ptr<const Kernforge::FunctionLibrary> library;
    {
        // The inner block ends this compiler's life before any kernel compiles; the shared pointer
        // declared outside keeps the library.
        Kernforge::LibraryFrontEndCompiler compiler({std::string(blendModeLibrary)}, {});
        library = compiler.functionLibrary();
    }
    // The null test comes first so that the message list is not read through an empty pointer.
    if (!library || !library->errorsAndWarnings().empty())
        throw InternalException(kSource, __LINE__, "There were errors compiling the quenta import libraries");
    for (const char* text : kernelTexts) {
        Kernforge::KernelFrontEndCompiler compiler(text, library, std::map<std::string, std::string>());
        // Checked before front(), which is undefined on an empty container; a count of 0 or 2
        // throws alike.
        if (compiler.kernels().size() != 1)
            throw InternalException(kSource, __LINE__, "compiler.kernels().size() == 1");
        const std::shared_ptr<Kernforge::Kernel> kernel = compiler.kernels().front();
        // Validity is tested after the count, so a text with one invalid kernel is skipped while a
        // text with none throws.
        if (kernel->isValid()) GlintworkLibrarian::add(kernel, nullptr);
    }
}

void InitializeGlintworkLibrary() {
    detail::initializeGlintworkLibrary(KernelTexts::LqBlendModesStartup, startupKernelTexts());
}

}  // namespace Qor::Sievelet
