/*
 * Turns a colour transform into an engine shader and reads out its source text, parameters and
 * matrix data. The constructor swallows failures, so an adapter may exist without a shader; the
 * reading methods call checkShader first and raise in that case. Strings from the engine arrive
 * with a reference, which takeString gives back after copying the text. A transform reference,
 * once taken, is held until the adapter is destroyed.
 */
#include "framework/loomrun/filters/XocShaderAdapter.h"

#include <vector>

#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

// The text of an engine string, which is given back afterwards (also on failure). The first
// call learns the length (its terminating NUL included) for a buffer of `querySize`.
QorString takeString(XocString* string, uint32_t querySize) {
    const XocInterface2& xoc = xocInterface();
    struct GiveBack {
        const XocInterface2& xoc;
        XocString* string;
        ~GiveBack() { xoc.UnReferenceString(string); }
    } giveBack{xoc, string};
    uint32_t length = 0;
    // A text of three characters reports 4, and the second call fills a buffer of 4. A length of 0
    // returns here, because back() on an empty vector is undefined.
    if (xoc.StringASCII(string, nullptr, &length, querySize) != 0 || length == 0) return QorString();
    std::vector<char> buffer(length, '\0');
    if (xoc.StringASCII(string, buffer.data(), &length, length) != 0) return QorString();
    buffer.back() = '\0';
    return QorString(buffer.data());
}

}  // namespace

XocShaderAdapter::XocShaderAdapter() = default;

XocShaderAdapter::XocShaderAdapter(XocTransform* transform, const _t_Xoc_Options* options) : pTransform_(transform) {
    if (transform == nullptr) return;
    try {
        xocInterface().ReferenceTransform(transform);
        // Set after the reference is taken, so the destructor gives back just what was taken, also
        // when making the shader fails.
        bTransformReferenced_ = true;
        XocShaderHolder shader = newXocShader(kXocShaderFamilyGLSL, transform, options);
        xocShader_ = QOR_NEW XocShaderHolder(std::move(shader));
    } catch (...) {
        // Without a shader the filter draws its fallback program.
    }
}

XocShaderAdapter::~XocShaderAdapter() {
    if (bTransformReferenced_) {
        try {
            xocInterface().UnReferenceTransform(pTransform_);
        } catch (...) {
            // The interface was bound when the reference was taken and stays bound.
        }
    }
    deleteTagged(xocShader_);
}

void XocShaderAdapter::checkShader() const { QOR_CHECK(xocShader_ != nullptr, "xocShader_ != NULL"); }

void XocShaderAdapter::getShaderInfo(QorString& functionName, QorString& code) const {
    checkShader();
    XocString* name = nullptr;
    XocString* text = nullptr;
    xocShaderInterface().Strings(xocShader_->get(), &name, &text);
    QorString nameText, codeText;
    try {
        nameText = takeString(name, 1024);
    } catch (...) {
        // The name is dealt with inside takeString; the text has not been passed to it yet and
        // would leak.
        xocInterface().UnReferenceString(text);
        throw;
    }
    codeText = takeString(text, 8192);
    // The outputs are written last, so a failure above leaves the caller's strings as they were.
    functionName = nameText;
    code = codeText;
}

_t_Xoc_ShaderParameterData XocShaderAdapter::getParameter(uint32_t index, QorString& name) const {
    checkShader();
    _t_Xoc_ShaderParameterData record = xocShaderParameter(*xocShader_, index);
    name = takeString(record.name, 1024);
    return record;
}

void XocShaderAdapter::copyMatrixData(float* buffer, uint32_t index, uint32_t& size) const {
    checkShader();
    // On entry size is the buffer's capacity, on return what the parameter needs. With 9 passed in
    // and 16 needed, the engine is told 9 for the copy and size comes back as 16, which shows the
    // caller that the buffer was too small.
    const uint32_t capacity = size;
    uint32_t needed = 0;
    xocShaderInterface().CopyData(xocShader_->get(), index, nullptr, &needed);
    uint32_t copied = capacity;
    xocShaderInterface().CopyData(xocShader_->get(), index, buffer, &copied);
    size = needed;
}

uint32_t XocShaderAdapter::numParameters() const {
    checkShader();
    return xocShaderNumParameters(*xocShader_);
}

}  // namespace Qor
