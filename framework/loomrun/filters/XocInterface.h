// The image graph's binding to the colour engine, an outside library reached only through the
// interface broker: the engine's two procedure tables, when they are looked up, what a failure
// to look them up raises, and the few shader calls the colour-engine filters make.
//
// "XocInterface2" is looked up at its first use and stays bound for the life of the process.
// "XocShaderInterface" is looked up at its first use and again whenever the broker has
// unregistered an interface since. With no broker procedures at all the lookups raise
// VeskException; while the broker is bound, a procedure it does not know raises the broker
// error kind (Nuk_T_NMT::CNukError). Errors the engine returns are raised as CNukError (or
// std::bad_alloc for the broker's out-of-memory error).
#pragma once

#include <cstdint>
#include <exception>

#include "outside/xoc/XocTypes.h"

namespace Qor {

// The colour engine could not be bound.
class VeskException : public std::exception {
public:
    explicit VeskException(const char* text) noexcept : text_(text) {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_;
};

// The engine's main procedure table: 145 entries in the engine's order. The image graph calls
// eight of them, through the members below.
struct XocInterface2 {
    enum Entry : uint32_t {
        ProfileFromCodeEntry = 15,
        UnReferenceProfileEntry = 29,
        UnReferenceStringEntry = 47,
        StringASCIIEntry = 48,
        MakeColorTransformEntry = 50,
        ReferenceTransformEntry = 52,
        UnReferenceTransformEntry = 53,
        OptimizeTransformEntry = 62,
    };
    static constexpr uint32_t kNumberOfEntries = 145;
    // The short name and the procedure name of an entry ("ProfileFromCode",
    // "Xoc_ProfileFromCodeProc2").
    static const char* shortName(uint32_t entry);
    static const char* procedureName(uint32_t entry);

    int32_t ProfileFromCode(XocProfile** out, Xoc_ProfileCode code) const;
    void UnReferenceProfile(XocProfile* profile) const;
    void UnReferenceString(XocString* string) const;
    int32_t StringASCII(XocString* string, char* buffer, uint32_t* length, uint32_t bufferSize) const;
    int32_t MakeColorTransform(XocTransform** out, XocProfile* source, XocProfile* destination, int32_t intent,
                               int32_t flags) const;
    void ReferenceTransform(XocTransform* transform) const;
    void UnReferenceTransform(XocTransform* transform) const;
    int32_t OptimizeTransform(XocTransform** out, XocTransform* transform, int32_t flags) const;

    void* procs[kNumberOfEntries] = {};
};

// The engine's shader table.
struct XocShaderInterface {
    enum Entry : uint32_t { NewShaderEntry, FamilyEntry, StringsEntry, NumParametersEntry, ParameterEntry, CopyDataEntry };
    static constexpr uint32_t kNumberOfEntries = 6;

    // Each raises a returned broker error.
    Nuk::NukContainer NewShader(uint32_t family, XocTransform* transform, const _t_Xoc_Options* options) const;
    void Strings(Nuk::NukContainer shader, XocString** functionName, XocString** code) const;
    uint32_t NumParameters(Nuk::NukContainer shader) const;
    void Parameter(Nuk::NukContainer shader, uint32_t index, _t_Xoc_ShaderParameterData* out) const;
    void CopyData(Nuk::NukContainer shader, uint32_t index, float* buffer, uint32_t* size) const;

    void* procs[kNumberOfEntries] = {};
};

// The bound main table (bound on first use); VeskException "couldn't init CXoc" when the
// broker hands out no procedures (the next call tries again).
const XocInterface2& xocInterface();
// The shader table, looked up again when the broker unregistered an interface since the last
// lookup; VeskException "couldn't init XocShaderInterface" when the broker hands out none.
const XocShaderInterface& xocShaderInterface();

// One broker container reference to an engine shader, given back when the holder goes.
class XocShaderHolder {
public:
    XocShaderHolder() = default;
    // Takes over one reference the caller holds.
    explicit XocShaderHolder(Nuk::NukContainer shader) noexcept : shader_(shader) {}
    XocShaderHolder(XocShaderHolder&& other) noexcept : shader_(other.shader_) { other.shader_ = nullptr; }
    XocShaderHolder& operator=(XocShaderHolder&& other) noexcept;
    ~XocShaderHolder();

    Nuk::NukContainer get() const { return shader_; }

private:
    Nuk::NukContainer shader_ = nullptr;
};

// A new shader of `family` for the transform and options (null allowed), holding one container
// reference; a broker error the engine returns is raised, a shader the broker does not accept
// as a container raises CNukError "invalid container".
XocShaderHolder newXocShader(uint32_t family, XocTransform* transform, const _t_Xoc_Options* options);
uint32_t xocShaderNumParameters(const XocShaderHolder& shader);
_t_Xoc_ShaderParameterData xocShaderParameter(const XocShaderHolder& shader, uint32_t index);

}  // namespace Qor
