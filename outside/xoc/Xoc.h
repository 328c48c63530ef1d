// Stand-in for the colour engine: built-in profiles, colour transforms between them, gamut
// tests, engine strings and shader objects that describe a transform as a GLSL function with
// lookup tables and matrices, all reference counted. `install` registers its two procedure
// tables with the interface-broker stand-in; clients reach it only through the broker (see
// XocTypes.h). The functions here are the registered procedures themselves, plus what tests
// need: transforms built from explicit steps, and live-object counts.
//
// A transform is a list of steps applied to a colour in order:
//   Table1D  each of r, g, b looked up in a 1D table over [0, 1] (a one-channel table serves
//            all three, a three-channel one has a curve per channel); linear interpolation
//   Table3D  rgb looked up in an RGB cube over [0, 1]^3, trilinear
//   Matrix3  rgb = M rgb;  Matrix4  rgba = M rgba   (data column after column)
//   GamutTest  opaque white when every channel lies in [-0.001, 1.001], else transparent black
//   Table2D  a 2D table (described, never evaluated by the framework)
// The framework evaluates them on the GPU; `apply` evaluates them on the CPU (without the
// tables' interpolation), for tests whose reference is the engine's own description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/xoc/XocTypes.h"

namespace Xoc {

struct Step {
    enum Kind : uint32_t { Table1D, Table2D, Table3D, Matrix3, Matrix4, GamutTest };
    Kind kind = Matrix3;
    // Tables: what the parameter record reports (OpenGL numbers); 0 takes the natural value
    // (the kind's target, GL_FLOAT texels, GL_LUMINANCE or GL_RGB data and internal format,
    // GL_CLAMP_TO_EDGE).
    uint32_t target = 0;
    uint32_t internalFormat = 0;
    uint32_t format = 0;
    uint32_t type = 0;
    uint32_t wrap = 0;
    uint32_t width = 0, height = 1, depth = 1;
    // Table texels as floats (type GL_FLOAT) or bytes (GL_UNSIGNED_BYTE); matrix elements.
    std::vector<float> data;
    std::vector<uint8_t> bytes;
    // Matrices: the size CopyData reports; 0 reports the true size.
    uint32_t reportedBytes = 0;
};

// Registers "XocInterface2" (145 procedures) and "XocShaderInterface" (6) with the broker
// stand-in; uninstall unregisters both (the broker's unregister counter changes).
void install();
void uninstall();

// A transform made of `steps` (one reference for the caller). Without a shader form, NewShader
// refuses it.
XocTransform* makeTransform(const std::vector<Step>& steps, bool hasShaderForm = true);
// The steps of a transform (empty for an unknown one).
std::vector<Step> steps(const XocTransform* transform);
// The transform evaluated on one RGBA colour with exact curves and matrices (tables are
// sampled at the nearest entry).
void apply(const XocTransform* transform, float rgba[4]);

// The sRGB transfer curves.
float srgbDecode(float v);
float srgbEncode(float v);

int32_t referenceCount(const XocTransform* transform);
size_t liveProfiles();
size_t liveTransforms();
size_t liveStrings();
size_t liveShaders();

// The registered procedures.
int32_t ProfileFromCode(XocProfile** out, Xoc_ProfileCode code);
void ReferenceProfile(XocProfile* profile);
void UnReferenceProfile(XocProfile* profile);
void ReferenceString(XocString* string);
void UnReferenceString(XocString* string);
int32_t StringASCII(XocString* string, char* buffer, uint32_t* length, uint32_t bufferSize);
int32_t MakeColorTransform(XocTransform** out, XocProfile* source, XocProfile* destination, int32_t intent,
                           int32_t flags);
int32_t MakeGamutTest(XocTransform** out, XocProfile* source, XocProfile* destination);
void ReferenceTransform(XocTransform* transform);
void UnReferenceTransform(XocTransform* transform);
int32_t OptimizeTransform(XocTransform** out, XocTransform* transform, int32_t flags);

Nuk::NukError NewShader(uint32_t family, XocTransform* transform, const _t_Xoc_Options* options,
                        Nuk::NukContainer* out);
Nuk::NukError Strings(Nuk::NukContainer shader, XocString** functionName, XocString** code, int32_t* version);
Nuk::NukError NumParameters(Nuk::NukContainer shader, uint32_t* count);
Nuk::NukError Parameter(Nuk::NukContainer shader, uint32_t index, _t_Xoc_ShaderParameterData* out);
Nuk::NukError CopyData(Nuk::NukContainer shader, uint32_t index, float* buffer, uint32_t* size);

}  // namespace Xoc
