/*
 * Keeps a shader adapter and a data adapter for the transform being applied, and draws the input
 * through their program. Both constructors build a pair at once; preProcess builds a new one when
 * the "Transform" pointer has changed, and internalProcess binds the current pair's objects
 * between the base class's two render halves. isCompatible puts a temporary adapter through the
 * same device check and builds nothing.
 */
#include "framework/loomrun/filters/XocFilterGPU.h"

#include <epoxy/gl.h>

#include "framework/loomrun/filters/XocDataAdapter.h"
#include "framework/loomrun/filters/XocGLStateSetup.h"
#include "framework/loomrun/filters/XocShaderAdapter.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {
template class Parameter<XocTransform*>;
template class Parameter<_t_Xoc_Options*>;
}  // namespace Qor::Tidewire

namespace Qor {

namespace {

template <typename T>
std::shared_ptr<T> adoptShared(T* object) {
    // If allocating the control block through QorAllocator fails, shared_ptr passes the object to
    // the deleter, so it is not lost.
    return std::shared_ptr<T>(object, QorDeleter(), QorAllocator<T>());
}

}  // namespace

XocGPUCompatibilityException::XocGPUCompatibilityException() : ParameterException(__FILE__, __LINE__, std::string()) {}

XocFilterGPU::XocFilterGPU() : SimpleFilterGPU("XocFilterGPU") {
    xocTransform_ = TransformParameter::create(nullptr, QorString("Transform"));
    QOR_CHECK(xocTransform_.get() != nullptr, "Enforce xocTransform_.get() != NULL");
    registerParameter(xocTransform_.get());
    xocOptions_ = OptionsParameter::create(nullptr, QorString("Xoc Options"));
    QOR_CHECK(xocOptions_.get() != nullptr, "Enforce xocOptions_.get() != NULL");
    registerParameter(xocOptions_.get());
    buildAdapters(nullptr, nullptr);
}

XocFilterGPU::XocFilterGPU(XocTransform* transform) : SimpleFilterGPU("XocFilterGPU") {
    xocTransform_ = TransformParameter::create(nullptr, QorString("Transform"));
    QOR_CHECK(xocTransform_.get() != nullptr, "Enforce xocTransform_.get() != NULL");
    registerParameter(xocTransform_.get());
    xocOptions_ = OptionsParameter::create(nullptr, QorString("Xoc Options"));
    QOR_CHECK(xocOptions_.get() != nullptr, "Enforce xocOptions_.get() != NULL");
    registerParameter(xocOptions_.get());
    // pLastTransform_ stays null like "Transform", so preProcess sees no change and keeps this
    // pair.
    buildAdapters(transform, nullptr);
}

XocFilterGPU::~XocFilterGPU() {
    // The data adapter reads the shader adapter: it goes first.
    spXocDataAdapter_.reset();
    spXocShaderAdapter_.reset();
}

void XocFilterGPU::buildAdapters(XocTransform* transform, const _t_Xoc_Options* options) {
    // The new pair replaces the old one whole; the old data adapter goes before its shader adapter.
    std::shared_ptr<XocShaderAdapter> shader = adoptShared(QOR_NEW XocShaderAdapter(transform, options));
    std::shared_ptr<XocDataAdapter> data = adoptShared(QOR_NEW XocDataAdapter(shader.get()));
    spXocDataAdapter_ = data;
    spXocShaderAdapter_ = shader;
    // The device is asked first; when the answer is no, the pair stays without a program or
    // textures.
    bRunsInHardware_ = XocDataAdapter::canCreateGLObjectsAsRequested(*spXocShaderAdapter_);
    if (bRunsInHardware_) spXocDataAdapter_->buildAndPopulateGLObjects();
}

bool XocFilterGPU::isCompatible(XocTransform* transform) {
    try {
        XocShaderAdapter adapter(transform, nullptr);
        return adapter.isValid() && XocDataAdapter::canCreateGLObjectsAsRequested(adapter);
    } catch (...) {
        return false;
    }
}

void XocFilterGPU::preProcess() {
    Node::preProcess();
    XocTransform* current = xocTransform_->value();
    if (pLastTransform_ == current) return;
    buildAdapters(current, xocOptions_->value());
    // Set only after a successful build, so an exception in buildAdapters makes the next run try
    // again.
    pLastTransform_ = current;
}

void XocFilterGPU::internalProcess() {
    try {
        OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(0));
        OGL::TextureUnit::Unit(0).enable2D();
        preRender();
        ImageGPU& input = o_InputImage.dataReference();
        input.bind(0);
        // Output pixels fall one to one on input pixels, so nearest reads exact values. Beyond the
        // input's texture the border colour is read, not a stretched edge.
        input.setFilter(GL_NEAREST, GL_NEAREST);
        input.setWrap(GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER);
        // Lives until the try block ends: it outlasts the draw, and on an exception it is
        // destroyed before abortRender runs.
        XocGLStateSetup setup(spXocDataAdapter_.get());
        renderAndTearDown();
    } catch (...) {
        abortRender();
        throw;
    }
}

}  // namespace Qor
