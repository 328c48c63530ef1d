// The colour engine's client-side types: the opaque objects it hands out, the records that pass
// between it and its clients, and the signature of every procedure a client calls. Clients
// include this header and reach the engine only through the procedure tables the interface
// broker hands out ("XocInterface2" and "XocShaderInterface").
#pragma once

#include <cstddef>
#include <cstdint>

#include "outside/nuk/NukTypes.h"

// Reference-counted engine objects. Every procedure that hands one out gives the caller one
// reference; the matching UnReference procedure gives it back.
struct XocProfile;
struct XocTransform;
struct XocString;

// A built-in profile by its four-character code (first character in the most significant byte).
using Xoc_ProfileCode = uint32_t;

constexpr uint32_t XocFourCC(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// The built-in profiles: sRGB, linear-light sRGB (same primaries, no curve), and a wide-gamut
// linear-light RGB (the primaries of ITU-R BT.2020, white D65).
constexpr Xoc_ProfileCode kXocProfileSRGB = XocFourCC('s', 'R', 'G', 'B');
constexpr Xoc_ProfileCode kXocProfileLinearSRGB = XocFourCC('l', 'R', 'G', 'B');
constexpr Xoc_ProfileCode kXocProfileWideRGB = XocFourCC('w', 'R', 'G', 'B');

// The shader family the image graph asks for: a GLSL function.
constexpr uint32_t kXocShaderFamilyGLSL = XocFourCC('s', 'a', 'f', 's');

// Options of a shader: 21 words whose meaning is the engine's; callers fill the first five.
struct _t_Xoc_Options {
    uint32_t words[21];
};
static_assert(sizeof(_t_Xoc_Options) == 84);

// Kinds of shader parameters.
constexpr uint32_t kXocParameterMatrix3 = XocFourCC('s', 'm', '3', '3');
constexpr uint32_t kXocParameterMatrix4 = XocFourCC('s', 'm', '4', '4');
constexpr uint32_t kXocParameterTable1D = XocFourCC('s', 't', '1', 'd');
constexpr uint32_t kXocParameterTable2D = XocFourCC('s', 't', '2', 'd');
constexpr uint32_t kXocParameterTable3D = XocFourCC('s', 't', '3', 'd');

// One parameter of a shader: a lookup table or a matrix the shader's code declares as a
// uniform. Texture fields hold OpenGL numbers; `data` stays the engine's.
struct _t_Xoc_ShaderParameterData {
    uint32_t kind;            // 0
    uint32_t reserved0;       // 4
    XocString* name;          // 8: one reference for the caller
    uint32_t target;          // 16
    int32_t level;            // 20
    uint32_t internalFormat;  // 24
    uint32_t width;           // 28
    uint32_t height;          // 32
    uint32_t depth;           // 36
    uint32_t border;          // 40
    uint32_t format;          // 44
    uint32_t type;            // 48
    uint32_t reserved1[2];    // 52
    uint32_t wrapR;           // 60
    uint32_t wrapS;           // 64
    uint32_t wrapT;           // 68
    const void* data;         // 72
};
static_assert(sizeof(_t_Xoc_ShaderParameterData) == 80);
static_assert(offsetof(_t_Xoc_ShaderParameterData, name) == 8);
static_assert(offsetof(_t_Xoc_ShaderParameterData, target) == 16);
static_assert(offsetof(_t_Xoc_ShaderParameterData, format) == 44);
static_assert(offsetof(_t_Xoc_ShaderParameterData, wrapR) == 60);
static_assert(offsetof(_t_Xoc_ShaderParameterData, data) == 72);

// "XocInterface2" procedures the framework calls. Results of type int32_t are 0 on success.
using Xoc_ProfileFromCodeProc2 = int32_t (*)(XocProfile** out, Xoc_ProfileCode code);
using Xoc_UnReferenceProfileProc2 = void (*)(XocProfile* profile);
using Xoc_UnReferenceStringProc2 = void (*)(XocString* string);
// With a null buffer the length of the text, its terminating NUL included, is written to
// `length`; with a buffer at most `bufferSize` bytes are copied, always NUL-terminated, and
// `length` receives the bytes written.
using Xoc_StringASCIIProc2 = int32_t (*)(XocString* string, char* buffer, uint32_t* length, uint32_t bufferSize);
using Xoc_MakeColorTransformProc2 = int32_t (*)(XocTransform** out, XocProfile* source, XocProfile* destination,
                                                int32_t intent, int32_t flags);
// A transform whose result is opaque white where a colour of `source` lies inside the gamut of
// `destination`, transparent black elsewhere.
using Xoc_MakeGamutTestProc2 = int32_t (*)(XocTransform** out, XocProfile* source, XocProfile* destination);
using Xoc_ReferenceTransformProc2 = void (*)(XocTransform* transform);
using Xoc_UnReferenceTransformProc2 = void (*)(XocTransform* transform);
using Xoc_OptimizeTransformProc2 = int32_t (*)(XocTransform** out, XocTransform* transform, int32_t flags);

// "XocShaderInterface" procedures. A shader is a broker container; NewShader hands it out
// without a reference for the caller (the engine keeps it while its transform lives), so a
// caller that keeps it takes a container reference of its own.
using XocNewShaderProc = Nuk::NukError (*)(uint32_t family, XocTransform* transform, const _t_Xoc_Options* options,
                                           Nuk::NukContainer* out);
// The GLSL function's name, then its code (one reference each for the caller), then the GLSL
// version the code is written for.
using XocStringsProc = Nuk::NukError (*)(Nuk::NukContainer shader, XocString** functionName, XocString** code,
                                         int32_t* version);
using XocNumParametersProc = Nuk::NukError (*)(Nuk::NukContainer shader, uint32_t* count);
using XocParameterProc = Nuk::NukError (*)(Nuk::NukContainer shader, uint32_t index, _t_Xoc_ShaderParameterData* out);
// With a null buffer the size of the parameter's data in bytes is written to `size`; with a
// buffer, `size` gives its capacity in bytes on entry, at most that much is copied and `size`
// receives the parameter's size.
using XocCopyDataProc = Nuk::NukError (*)(Nuk::NukContainer shader, uint32_t index, float* buffer, uint32_t* size);
