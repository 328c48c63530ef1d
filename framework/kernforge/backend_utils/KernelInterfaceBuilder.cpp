/*
 * Fills the interface in passes that depend on one another. The front end's variables are first
 * sorted by qualifier into the maps, then the function records mark how the images found there are
 * used, and last the per-pixel subsets and the ordered parameter records are copied out of the
 * finished maps. The later passes look names up in what the first one stored, so their order
 * matters. Broken expectations end in a check or a throw, which can leave the interface partly
 * filled.
 */
#include "framework/kernforge/backend_utils/KernelInterfaceBuilder.h"

#include "framework/kernforge/FrontEndData.h"
#include "framework/kernforge/backend_utils/FunctionData.h"
#include "framework/kernforge/backend_utils/KernelData.h"
#include "framework/kernforge/backend_utils/LocalsTraverser.h"
#include "framework/kernforge/glintwork/TypeConverter.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

// Both users of the per-pixel tree need an aggregate at its root; a tree for which the conversion
// gives null is refused here, before any traversal starts.
ParseTreeNodePtr rootOf(const ParseTreeNodePtr& tree) {
    auto node = getAsAggregate(tree);
    QOR_CHECK(node != nullptr, "pNode");
    return node;
}

}  // namespace

// The name, metadata and ordered name lists are replaced, but the maps and parameters_ are only
// added to and callsOutCoord_ is only ever raised, so the caller should pass a fresh interface.
void KernelInterfaceBuilder::buildKernelInterface(KernelInterface& ki, const FrontEndData& frontEnd,
                                                  const ParseTreeNodePtr& perPixelFunctions,
                                                  const std::shared_ptr<KernelData>& kernelData,
                                                  bool semanticAnalysisPassed) {
    QOR_CHECK(kernelData != nullptr, "pKernelData");
    ki.name_ = frontEnd.kernelName();
    ki.kernelMetadata_ = frontEnd.kernelMetadata();
    ki.orderedImageParameters_ = frontEnd.orderedInputImageParameters();
    ki.orderedParameters_ = frontEnd.orderedParameters();
    ki.orderedDependents_ = frontEnd.orderedDependents();

    const ParseTreeNodePtr root = rootOf(perPixelFunctions);
    LocalsTraverser referencedOutputs(root, EvqGlobalOutputPixel);
    // The traverser keys its symbols by id, not by name, hence the linear search.
    auto isReferencedOutput = [&](const std::string& name) {
        for (const auto& entry : referencedOutputs.locals())
            if (entry.second->getName() == name) return true;
        return false;
    };

    for (const auto& [name, variable] : frontEnd.variableMap()) {
        const TType& type = variable->getType();
        switch (type.getQualifier()) {
        case EvqGlobalParameter:
            ki.parameterMap_.emplace(name, NameTypeMetadata(name, TypeConverter::toGlintworkType(type), variable->metadata()));
            break;
        case EvqGlobalDependent: ki.dependentMap_.emplace(name, TypeConverter::toGlintworkType(type)); break;
        case EvqGlobalInputImage: {
            const int32_t n = type.getNominalSize();
            // Starts as not sampled; the filter is known only after the function records are read
            // below, and an image no function samples keeps sampleNone.
            ki.inputMap_.emplace(name, ImageInputType(n, sampleNone, colorSpaceOfMetadata(variable->metadata(), n)));
            break;
        }
        case EvqGlobalOutputPixel:
            // An output the per-pixel tree never mentions is left out of the map without an error.
            if (isReferencedOutput(name)) {
                const int32_t n = type.getNominalSize();
                ki.outputMap_.emplace(name, ImageOutputType(frontEnd.outputImageIndex(name), n,
                                                            colorSpaceOfMetadata(variable->metadata(), n)));
            }
            break;
        // Input vertices are accepted but have no place in this interface. Any qualifier not
        // listed, such as EvqGlobalInterpolated, reaches the throw.
        case EvqGlobalInputVertex: break;
        default: QOR_THROW("false");
        }
    }

    const auto& functions = kernelData->functions();
    for (auto& [name, input] : ki.inputMap_) {
        for (const auto& f : functions) {
            if (auto sampled = f->findImageSampled(name)) {
                // A later function's filter overrides an earlier one's.
                switch (sampled->samplerType()) {
                case ParameterData::SampleNearest: input.setSampleType(sampleNearest); break;
                case ParameterData::SampleLinear: input.setSampleType(sampleLinear); break;
                default: QOR_THROW("false");
                }
            }
            if (f->findPixelExtentImage(name)) input.setUsedInPixelExtent(true);
            if (f->findParImage(name)) input.setUsedInPAR(true);
        }
    }
    // Outputs take the same two usage marks as inputs but no filter. Only outputs that passed the
    // reference test above are in the map.
    for (auto& [name, output] : ki.outputMap_) {
        for (const auto& f : functions) {
            if (f->findPixelExtentImage(name)) output.setUsedInPixelExtent(true);
            if (f->findParImage(name)) output.setUsedInPAR(true);
        }
    }
    for (const auto& f : functions)
        if (f->usesOutCoord()) ki.callsOutCoord_ = true;

    // The steps below insist that every parameter name resolves in parameterMap_. Without a passed
    // analysis they are skipped, leaving both per-pixel maps and parameters_ as they were, while
    // the maps filled above stay usable.
    if (!semanticAnalysisPassed) return;
    buildPerPixelFunctionsMaps(ki, perPixelFunctions);
    // Restores the front end's order, which the name-sorted map loses: for ordered names "width",
    // "angle" the map iterates angle first, but parameters_ receives width and then angle.
    for (const std::string& name : ki.orderedParameters_) {
        const auto j = ki.parameterMap_.find(name);
        QOR_CHECK(j != ki.parameterMap_.end(), "j != ki.parameterMap_.end()");
        ki.parameters_.push_back(j->second);
    }
}

// Parameters are copied from parameterMap_, so that map must already hold every parameter the tree
// refers to. Dependents need no such entry, since their type is converted from the symbol itself.
// Symbols with different ids but one name yield a single entry, and an entry already present is
// kept.
void KernelInterfaceBuilder::buildPerPixelFunctionsMaps(KernelInterface& ki, const ParseTreeNodePtr& perPixelFunctions) {
    const ParseTreeNodePtr root = rootOf(perPixelFunctions);
    LocalsTraverser parameters(root, EvqGlobalParameter);
    for (const auto& entry : parameters.locals()) {
        const std::string& name = entry.second->getName();
        const auto pos = ki.parameterMap_.find(name);
        QOR_CHECK(pos != ki.parameterMap_.end(), "pos != ki.parameterMap_.end()");
        ki.perPixelFunctionsParameterMap_.emplace(name, pos->second);
    }
    LocalsTraverser dependents(root, EvqGlobalDependent);
    for (const auto& entry : dependents.locals())
        ki.perPixelFunctionsDependentMap_.emplace(entry.second->getName(),
                                                  TypeConverter::toGlintworkType(entry.second->getType()));
}

void KernelInterfaceBuilder::appendFunctionNameSuffix(const std::shared_ptr<ParseTreeAggregate>& function,
                                                      const std::string& suffix) {
    // With the suffix "_1", "blur(vf2;" has its "(" at position 4 and becomes "blur_1(vf2;", so
    // the part from "(" on is unchanged. Only this node is renamed; calls to the function are not
    // touched here.
    std::string name = function->getName();
    const std::string::size_type n = name.find('(');
    // A name without "(" is outside the operation's use; it is refused rather than changed.
    QOR_CHECK(n != std::string::npos, "n != -1");
    name.insert(n, suffix);
    function->setName(name);
}

}  // namespace Qor::Kernforge
