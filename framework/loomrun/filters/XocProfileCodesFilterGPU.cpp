/*
 * Wraps one transform filter in a small inner graph and keeps its colour transform in step with
 * two profile codes. The constructor wires the graph and makes a first transform; the inner filter
 * receives a transform in preProcess, which compares the current codes with those last built for.
 * This object owns one reference to the transform and passes the pointer on through the inner
 * filter's Transform parameter. setController carries the outer context inward.
 */
#include "framework/loomrun/filters/XocProfileCodesFilterGPU.h"

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/XocInterface.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

XocProfileCodesFilterGPU::XocProfileCodesFilterGPU()
    : ImageFilter("XocProfileCodesFilterGPU", OUTPUT_PRECISION_UNSPECIFIED),
      inputProxy_(QorString("InputImage"), this),
      outputProxy_(QorString("OutputImage"), this) {
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
    // The outer ends of the two proxies serve as this filter's own input and output; their inner
    // ends are joined to the transform filter below.
    addImageInput(&inputProxy_.proxyInput());
    setImageOutput(&outputProxy_.proxyOutput());

    ScopedPtr<CodeParameter> apSrcProfile(QOR_NEW CodeParameter(kXocProfileSRGB, QorString("srcProfile"), QorString()));
    QOR_CHECK(apSrcProfile.get() != nullptr, "Enforce apSrcProfile.get() != NULL");
    ScopedPtr<CodeParameter> apDstProfile(QOR_NEW CodeParameter(kXocProfileSRGB, QorString("dstProfile"), QorString()));
    QOR_CHECK(apDstProfile.get() != nullptr, "Enforce apDstProfile.get() != NULL");

    // A null transform is accepted here. The raw pointer has no owner until the members are set,
    // so the handler below has to give it back.
    XocTransform* transform = buildXocTransformFromCodes(kXocProfileSRGB, kXocProfileSRGB);
    ScopedPtr<ImageFilter> apTransformNode;
    try {
        Tidewire::Node* node =
            Tidewire::NodeLibrarian::Instance().createNodeByClientID(QorString("XocTransformGPU2"), Tidewire::eNodeTargetGPU);
        QOR_CHECK(node != nullptr, "Enforce node != NULL");
        apTransformNode.reset(dynamic_cast<ImageFilter*>(node));
        // A node of another type leaves the scoped pointer empty, so it is deleted through the
        // plain pointer before the check raises.
        if (apTransformNode.get() == nullptr) deleteTagged(node);
        QOR_CHECK(apTransformNode.get() != nullptr, "Enforce apTransformNode.get() != NULL");
        addNode(apTransformNode.get());
        addNode(&outputProxy_);
        addNode(&inputProxy_);
        Tidewire::Connect(inputProxy_.proxyOutput(), *apTransformNode->input(0));
        Tidewire::Connect(*apTransformNode->output(0), outputProxy_.proxyInput());
    } catch (...) {
        if (transform != nullptr) xocInterface().UnReferenceTransform(transform);
        // The node leaves the graph before unwinding deletes it, so the graph keeps no pointer to
        // a deleted node.
        if (apTransformNode.get() != nullptr) removeNode(apTransformNode.get());
        throw;
    }
    pXocTransform_ = transform;
    pSrcProfile_ = apSrcProfile.release();
    registerParameter(pSrcProfile_);
    pDstProfile_ = apDstProfile.release();
    registerParameter(pDstProfile_);
    xocTransformFilter_ = apTransformNode.release();
}

XocProfileCodesFilterGPU::~XocProfileCodesFilterGPU() {
    if (pXocTransform_ != nullptr) {
        try {
            xocInterface().UnReferenceTransform(pXocTransform_);
        } catch (...) {
            // The interface was bound when the transform was made and stays bound.
        }
    }
    if (xocTransformFilter_ != nullptr) {
        removeNode(xocTransformFilter_);
        xocTransformFilter_->disconnect();
        deleteTagged(xocTransformFilter_);
    }
    deleteTagged(pSrcProfile_);
    deleteTagged(pDstProfile_);
}

// The profiles are needed just while the transform is made, so their references end here and the
// caller receives the transform alone. If the second code is unknown, the first profile still has
// to be given back before the early return.
XocTransform* XocProfileCodesFilterGPU::buildXocTransformFromCodes(Xoc_ProfileCode source, Xoc_ProfileCode destination) {
    const XocInterface2& xoc = xocInterface();
    XocProfile* sourceProfile = nullptr;
    if (xoc.ProfileFromCode(&sourceProfile, source) != 0) return nullptr;
    XocProfile* destinationProfile = nullptr;
    if (xoc.ProfileFromCode(&destinationProfile, destination) != 0) {
        xoc.UnReferenceProfile(sourceProfile);
        return nullptr;
    }
    XocTransform* temporary = nullptr;
    xoc.MakeColorTransform(&temporary, sourceProfile, destinationProfile, 3, 0);
    XocTransform* result = nullptr;
    xoc.OptimizeTransform(&result, temporary, 0);
    if (temporary != nullptr) xoc.UnReferenceTransform(temporary);
    xoc.UnReferenceProfile(destinationProfile);
    xoc.UnReferenceProfile(sourceProfile);
    return result;
}

void XocProfileCodesFilterGPU::setController(Tidewire::Controller& controller) {
    auto* pControllerGPU = dynamic_cast<LoomrunController*>(&controller);
    QOR_CHECK(pControllerGPU != nullptr, "pControllerGPU");
    auto* pCompoundControllerGPU = dynamic_cast<LoomrunController*>(GetController());
    QOR_CHECK(pCompoundControllerGPU != nullptr, "pCompoundControllerGPU");
    if (pControllerGPU->contextGPU() != nullptr) pCompoundControllerGPU->setContextGPU(*pControllerGPU->contextGPU());
    Node::setController(controller);
    plantMasterTree(outputProxy_);
}

bool XocProfileCodesFilterGPU::willRunInHardware() {
    QOR_CHECK(xocTransformFilter_ != nullptr, "Enforce xocTransformFilter_ != NULL");
    return xocTransformFilter_->willRunInHardware();
}

void XocProfileCodesFilterGPU::preProcess() {
    const Xoc_ProfileCode source = pSrcProfile_->value(), destination = pDstProfile_->value();
    // bBuilt_ is still false at the first run, so a transform is built and handed over then even
    // if the codes are the ones the constructor used. After that, a change of one code is enough
    // for a rebuild, and equal codes skip the block.
    if (!bBuilt_ || source != builtSrcCode_ || destination != builtDstCode_) {
        if (pXocTransform_ != nullptr) {
            xocInterface().UnReferenceTransform(pXocTransform_);
            // Cleared at once, since the build below may throw and the destructor would then
            // release the same reference a second time.
            pXocTransform_ = nullptr;
        }
        pXocTransform_ = buildXocTransformFromCodes(source, destination);
        // The codes are recorded even when the build gave null, so a code the engine does not know
        // is not tried again until one of the two changes.
        builtSrcCode_ = source;
        builtDstCode_ = destination;
        bBuilt_ = true;
        auto* pParam = dynamic_cast<Tidewire::Parameter<XocTransform*>*>(xocTransformFilter_->parameter(QorString("Transform")));
        QOR_CHECK(pParam != nullptr, "pParam != NULL");
        pParam->setValue(pXocTransform_);
    }
    Node::preProcess();
}

void XocProfileCodesFilterGPU::internalProcess() {
    const PositionExtentInWorldSpace region = regionOfInterest();
    CompoundFilterBase::internalProcess(region);
}

}  // namespace Qor
