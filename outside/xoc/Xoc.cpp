/*
 * Builds colour transforms as ordered lists of steps, which can be run on the CPU, written out as
 * a GLSL function or described one by one as shader parameters. The procedures are published by
 * name through the Nuk broker, which also supplies errors and containers. Live objects are kept in
 * global registries under one recursive lock, and a handle is looked up there before it is
 * followed. Profiles, strings and transforms are reference counted and start with one reference
 * for their creator; a shader has no count and lives until its transform is destroyed.
 */
#include "outside/xoc/Xoc.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "outside/nuk/Nuk.h"

// Besides callers, shader records hold references to these for their function name, code and
// parameter names.
struct XocString {
    int32_t references = 1;  // under the engine's lock
    std::string text;
};

struct XocProfile {
    int32_t references = 1;  // under the engine's lock
    Xoc_ProfileCode code = 0;
    // False means the values are already linear, so no curve step is made for this profile.
    bool srgbCurve = false;
    // Primaries and white point as xy chromaticities: r, g, b, white.
    double xy[4][2] = {};
};

namespace {

// Belongs to one transform, and owns its container and one reference on each string it holds.
// parameterNames and parameterSteps run in parallel: entry k of both describes parameter k.
struct ShaderRecord {
    Nuk::NukContainer container = nullptr;
    uint32_t family = 0;
    // Keeps a call with null options apart from one whose options are all zero.
    bool hasOptions = false;
    _t_Xoc_Options options{};
    XocString* functionName = nullptr;
    XocString* code = nullptr;
    std::vector<XocString*> parameterNames;  // one per table or matrix step
    // Indexes into the transform's steps. They can differ from the parameter index, because a
    // gamut test is a step but not a parameter.
    std::vector<size_t> parameterSteps;
};

}  // namespace

// The steps don't change once the transform is registered. Shader code and data pointers already
// handed out depend on that.
struct XocTransform {
    int32_t references = 1;  // under the engine's lock
    std::vector<Xoc::Step> steps;
    bool hasShaderForm = true;
    // Owned, and destroyed together with the transform.
    std::vector<ShaderRecord*> shaders;
};

namespace Xoc {

namespace {

// Recursive because procedures call each other while holding it: UnReferenceTransform goes through
// destroyShader into UnReferenceString, which locks again. A plain mutex would deadlock there.
std::recursive_mutex& lock() {
    static std::recursive_mutex m;
    return m;
}
// Membership is the test for a valid handle. Only the pointer value is compared, so looking up an
// unknown pointer never reads through it.
std::set<const XocProfile*> gProfiles;
std::set<const XocTransform*> gTransforms;
std::set<const XocString*> gStrings;
std::map<Nuk::NukContainer, ShaderRecord*> gShaders;

// ---- broker calls

template <class Fn>
Fn brokerProc(const char* interfaceName, const char* member, const char* procedure) {
    // The cast is unchecked, so Fn must match what is registered under these three names. Callers
    // test the result for null before calling.
    return reinterpret_cast<Fn>(Nuk::getAddress(interfaceName, member, procedure));
}
Nuk::NukError error(const char* message) {
    auto newError = brokerProc<Nuk::NukNewErrorProc>("NukErrorInterface", "NewError", "NukNewErrorProc");
    return newError != nullptr ? newError(message, "Xoc", 1001, 0) : nullptr;
}
Nuk::NukError outOfMemory() {
    auto coreError = brokerProc<Nuk::NukGetCoreErrorProc>("NukErrorInterface", "GetCoreError", "NukGetCoreErrorProc");
    return coreError != nullptr ? coreError(0) : nullptr;
}

// ---- strings

XocString* newString(std::string text) {
    auto* s = new XocString;
    s->text = std::move(text);
    gStrings.insert(s);
    return s;
}

// ---- colour science

using Matrix = std::array<std::array<double, 3>, 3>;

// The result must start at zero, as the products are added up in place. Applied to a colour, the
// product a * b performs b first and a second.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}
// Divides the transposed cofactors by the determinant, which must not be zero. For a matrix of
// primaries that holds as long as the three chromaticities don't lie on one line.
Matrix inverse(const Matrix& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}
// Linear RGB to XYZ for the profile's primaries and white.
Matrix rgbToXYZ(const XocProfile& p) {
    Matrix primaries{};
    for (int i = 0; i < 3; ++i) {
        // Each primary becomes a column of XYZ at Y = 1, so y must not be zero. Red at (0.64,
        // 0.33) gives about (1.939, 1, 0.091).
        const double x = p.xy[i][0], y = p.xy[i][1];
        primaries[0][i] = x / y;
        primaries[1][i] = 1.0;
        primaries[2][i] = (1.0 - x - y) / y;
    }
    const double xw = p.xy[3][0], yw = p.xy[3][1];
    // The white point in the same form: (0.3127, 0.3290) gives about (0.9505, 1, 1.0891).
    const double white[3] = {xw / yw, 1.0, (1.0 - xw - yw) / yw};
    const Matrix inv = inverse(primaries);
    Matrix result = primaries;
    for (int i = 0; i < 3; ++i) {
        // Solves for how much of primary i is needed so that RGB (1, 1, 1) lands exactly on the
        // white point. For the sRGB red this is about 0.2126.
        const double s = inv[i][0] * white[0] + inv[i][1] * white[1] + inv[i][2] * white[2];
        for (int r = 0; r < 3; ++r) result[r][i] = primaries[r][i] * s;
    }
    return result;
}
// Compares the bytes of all four points, white included. That is enough for copies of the same
// constants, but values that differ only by rounding count as different.
bool samePrimaries(const XocProfile& a, const XocProfile& b) { return std::memcmp(a.xy, b.xy, sizeof a.xy) == 0; }

constexpr uint32_t kCurveSize = 1024;

// Samples the curve at evenly spaced inputs. Dividing by size - 1 puts 0 in the first entry and
// exactly 1 in the last; entry 512 stands for about 0.5005 and decodes to about 0.2145. There is
// one value per entry, so the three channels share the curve.
Step curveStep(bool decode) {
    Step s;
    s.kind = Step::Table1D;
    s.width = kCurveSize;
    s.data.resize(kCurveSize);
    for (uint32_t i = 0; i < kCurveSize; ++i) {
        const float v = float(i) / float(kCurveSize - 1);
        s.data[i] = decode ? srgbDecode(v) : srgbEncode(v);
    }
    return s;
}
// Stores column after column, the order GL expects for a matrix uniform without transposing:
// m[0][1] goes to index 3. apply and the Matrix4 case read the same order, so change them
// together.
Step matrixStep(const Matrix& m) {
    Step s;
    s.kind = Step::Matrix3;
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row) s.data.push_back(float(m[row][column]));
    return s;
}
// The steps from linear `source` to linear `destination`.
void addConversion(std::vector<Step>& steps, const XocProfile& source, const XocProfile& destination) {
    // Reads right to left: source RGB to XYZ, then XYZ to destination RGB. Equal primaries add no
    // step, so sRGB to linear sRGB needs only the curve. Colours the destination can't show come
    // out below 0 or above 1, which is what the gamut test looks for.
    if (!samePrimaries(source, destination))
        steps.push_back(matrixStep(multiply(inverse(rgbToXYZ(destination)), rgbToXYZ(source))));
}

// ---- steps: reported values

uint32_t channelsOf(uint32_t format) {
    // A format not listed here counts as three channels.
    switch (format) {
    case GL_LUMINANCE: case GL_ALPHA: case GL_INTENSITY: case GL_RED: return 1;
    case GL_LUMINANCE_ALPHA: return 2;
    case GL_RGBA: case GL_BGRA: return 4;
    default: return 3;
    }
}
// A zero in target, format, internalFormat, type or wrap means "not set", and this helper and the
// ones below then derive a value. Anything else is reported as it stands. Matrix steps would fall
// through to the 3D target, but Parameter asks only for tables.
uint32_t targetOf(const Step& s) {
    if (s.target != 0) return s.target;
    return s.kind == Step::Table1D ? GL_TEXTURE_1D : s.kind == Step::Table2D ? GL_TEXTURE_2D : GL_TEXTURE_3D;
}
uint32_t formatOf(const Step& s) {
    if (s.format != 0) return s.format;
    if (s.kind == Step::Table1D) {
        // Tells the layout from the amount of data: 1024 values at width 1024 are one channel,
        // 3072 are RGB. Only one of the two stores need be filled, so the larger size counts.
        const size_t texels = std::max<size_t>(s.data.size(), s.bytes.size());
        return texels > s.width ? GL_RGB : GL_LUMINANCE;
    }
    return GL_RGB;
}
uint32_t internalFormatOf(const Step& s) { return s.internalFormat != 0 ? s.internalFormat : formatOf(s); }
// Must agree with the store that Parameter points its data at, which is also chosen by whether
// bytes is empty.
uint32_t typeOf(const Step& s) {
    if (s.type != 0) return s.type;
    return s.bytes.empty() ? GL_FLOAT : GL_UNSIGNED_BYTE;
}
uint32_t wrapOf(const Step& s) { return s.wrap != 0 ? s.wrap : GL_CLAMP_TO_EDGE; }
// A gamut test is pure code with no uniform to fill.
bool isParameter(const Step& s) { return s.kind != Step::GamutTest; }
// Nine or sixteen floats of four bytes, unless the step sets a size of its own.
uint32_t matrixBytes(const Step& s) {
    if (s.reportedBytes != 0) return s.reportedBytes;
    return s.kind == Step::Matrix3 ? 36 : 64;
}

// The index is that of the step, not of the parameter. glslCode and NewShader both rely on this,
// so the reported names match the declared uniforms; a curve, a matrix and a curve give
// xoc_table0, xoc_matrix1 and xoc_table2.
std::string stepName(const Step& s, size_t index) {
    const bool matrix = s.kind == Step::Matrix3 || s.kind == Step::Matrix4;
    return (matrix ? "xoc_matrix" : "xoc_table") + std::to_string(index);
}

// The GLSL function "xoc_transform(inout vec4 c)" with its uniforms.
std::string glslCode(const std::vector<Step>& steps) {
    // Uniforms have to stand before the function that uses them, so declarations and body are
    // collected separately and joined at the end.
    std::ostringstream decl, body;
    // Nine significant digits are enough to write a float without losing its value.
    body.precision(9);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const std::string n = stepName(s, i);
        switch (s.kind) {
        case Step::Table1D: {
            decl << "uniform sampler1D " << n << ";\n";
            // A width of 0 is raised to 1, which keeps the divisions below finite.
            const float w = float(std::max(1u, s.width));
            // Maps 0 and 1 to the centres of the first and last texels, not the texture's edges.
            // At width 1024 the scale is 1023/1024 and the offset 0.5/1024. The braces in the
            // generated code let several steps each declare their own k.
            body << "   {\n      vec3 k = clamp(c.rgb, 0.0, 1.0) * " << (w - 1.0f) / w << " + " << 0.5f / w << ";\n";
            // A one-channel table serves all three lookups from r; otherwise green and blue read
            // their own column.
            const bool one = channelsOf(formatOf(s)) == 1;
            body << "      c.r = texture1D(" << n << ", k.r).r;\n";
            body << "      c.g = texture1D(" << n << ", k.g)." << (one ? "r" : "g") << ";\n";
            body << "      c.b = texture1D(" << n << ", k.b)." << (one ? "r" : "b") << ";\n   }\n";
            break;
        }
        case Step::Table2D:
            decl << "uniform sampler2D " << n << ";\n";
            body << "   c.rg = texture2D(" << n << ", clamp(c.rg, 0.0, 1.0)).rg;\n";
            break;
        case Step::Table3D: {
            decl << "uniform sampler3D " << n << ";\n";
            const float w = float(std::max(1u, s.width));
            // One scale and offset serves all three axes, so the table is taken to be a cube with
            // edge s.width.
            body << "   c.rgb = texture3D(" << n << ", clamp(c.rgb, 0.0, 1.0) * " << (w - 1.0f) / w << " + " << 0.5f / w
                 << ").rgb;\n";
            break;
        }
        case Step::Matrix3:
            decl << "uniform mat3 " << n << ";\n";
            body << "   c.rgb = " << n << " * c.rgb;\n";
            break;
        case Step::Matrix4:
            decl << "uniform mat4 " << n << ";\n";
            body << "   c = " << n << " * c;\n";
            break;
        case Step::GamutTest:
            // Overwrites all four channels with the verdict, so the colour is gone afterwards. The
            // 0.001 margin absorbs rounding: 1.0005 passes and 1.01 doesn't. apply repeats these
            // bounds, and the two must stay equal.
            body << "   c = (all(greaterThanEqual(c.rgb, vec3(-0.001))) && all(lessThanEqual(c.rgb, vec3(1.001))))"
                    " ? vec4(1.0) : vec4(0.0);\n";
            break;
        }
    }
    return decl.str() + "void xoc_transform(inout vec4 c)\n{\n" + body.str() + "}\n";
}

// Call with the lock held. The new transform has one reference, which goes to the caller, and no
// shaders yet.
XocTransform* newTransform(std::vector<Step> steps, bool hasShaderForm) {
    auto* t = new XocTransform;
    t->steps = std::move(steps);
    t->hasShaderForm = hasShaderForm;
    gTransforms.insert(t);
    return t;
}

// Drops only the record's own string references, so strings a caller got from Strings or Parameter
// live on until released there. The container is taken out of gShaders before it is released, so
// no lookup can find a released one.
void destroyShader(ShaderRecord* shader) {
    gShaders.erase(shader->container);
    UnReferenceString(shader->functionName);
    UnReferenceString(shader->code);
    for (XocString* name : shader->parameterNames) UnReferenceString(name);
    auto release = brokerProc<Nuk::NukReleaseContainerProc>("NukContainerInterface", "Release", "NukReleaseContainerProc");
    if (release != nullptr) release(shader->container);
    delete shader;
}

ShaderRecord* findShader(Nuk::NukContainer shader) {
    auto it = gShaders.find(shader);
    return it != gShaders.end() ? it->second : nullptr;
}

// These are templates and never enter gProfiles, so they must not be handed out as handles;
// ProfileFromCode copies them. An unknown code gives nullptr.
const XocProfile* builtInProfile(Xoc_ProfileCode code) {
    static const XocProfile profiles[3] = {
        [] {
            XocProfile p;
            p.code = kXocProfileSRGB;
            p.srgbCurve = true;
            const double xy[4][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}};
            std::memcpy(p.xy, xy, sizeof xy);
            return p;
        }(),
        [] {
            // Same chromaticities as the sRGB entry, so converting between the two takes a curve
            // and no matrix.
            XocProfile p;
            p.code = kXocProfileLinearSRGB;
            const double xy[4][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}};
            std::memcpy(p.xy, xy, sizeof xy);
            return p;
        }(),
        [] {
            // srgbCurve stays false, so this profile is treated as linear.
            XocProfile p;
            p.code = kXocProfileWideRGB;
            const double xy[4][2] = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, {0.3127, 0.3290}};
            std::memcpy(p.xy, xy, sizeof xy);
            return p;
        }()};
    for (const XocProfile& p : profiles)
        if (p.code == code) return &p;
    return nullptr;
}

// ---- the procedure tables

int32_t NotImplemented() { return -1; }

// Positions matter: procedureName picks the suffix by index, so a name inserted in the middle
// would shift the suffix of later entries. The assertion below catches a changed count, but not a
// changed order.
constexpr const char* kInterface2Names[] = {
    "DefaultCallbacks", "Initialize", "InitializeEx", "Terminate", "GetOption", "SetOption", "PurgeCaches",
    "BuildDatabase", "MakeProfileList", "ReferenceProfileList", "UnReferenceProfileList", "ProfileListCount",
    "ProfileListItemDescription", "ProfileListItemCode", "ProfileFromDescription", "ProfileFromCode",
    "OutputToInputCode", "EngineCount", "EngineInfo", "SetEngine", "ProfilesMatch", "QueryProfile", "MonitorProfile",
    "MainMonitorProfile", "MakeBufferProfile", "MakeRAMProfile", "ValidateProfileHeader", "MakeROMProfile",
    "ReferenceProfile", "UnReferenceProfile", "ProfileSize", "ProfileData", "ProfileInputCapable",
    "ProfileOutputCapable", "ProfileColorSpace", "ProfileIntent", "SetProfileIntent", "ProfileDescription",
    "ProfilesEqual", "ProfileFileName", "ProfileCopyright", "ProfileHeader", "ProfileTagInfo", "ProfileCopyData",
    "SetProfileTag", "MakeString", "ReferenceString", "UnReferenceString", "StringASCII", "StringUnicode",
    "MakeColorTransform", "MakeGamutTest", "ReferenceTransform", "UnReferenceTransform", "LoadTransform",
    "UnloadTransform", "TransformColorSpaces", "TransformComponents", "ApplyTransform", "ApplyGeneral",
    "ConcatTransforms", "MergeTransforms", "OptimizeTransform", "MakeCompressXYZ", "MakeExtractChannel",
    "MakeSubsetChannels", "MakeSpotMixerXYZ", "MakeAlphaMixerXYZ", "MakeCheckerMixerXYZ", "MakeNOPTransform",
    "MakeTableTransform", "MakeHDRTransform", "MakeCalRGB", "ExtractCalRGB", "MakeSimpleRGB", "ExtractSimpleRGB",
    "MakeCalGray", "ExtractCalGray", "MakeCalBlack", "ExtractCalBlack", "MakeCalLab", "ExtractCalLab", "MakeCalCMYK",
    "MakeCallbackCMYK", "MakeCalCSA", "ExtractCSA", "ExtractCRD", "MakeSettings", "ReferenceSettings",
    "UnReferenceSettings", "GetSettingsProfile", "SetSettingsProfile", "GetSettingsString", "SetSettingsString",
    "GetSettingsUnsigned32", "SetSettingsUnsigned32", "LoadSettings", "SaveSettings", "MakePresetList",
    "ReferencePresetList", "UnReferencePresetList", "PresetListCount", "PresetListItemFile", "PresetFileToName",
    "PresetDirectory", "GetXocGlobals", "MakeNullWhiteXYZ", "MakeTintMixerXYZ", "ProfilesEquivalent",
    "SetProfileHeader", "StringLocalized", "FindDirectory", "QueryTransform", "ProfileID", "ProfileFromID",
    "RestrictJPEG2000", "RestrictV2Profile", "ProfileFromJPXLabParams", "MakeDPX", "ProfileColorants",
    "RegisterApplication", "UnRegisterApplication", "GetCentralConfigState", "SetColorWorkflow", "GetColorWorkflow",
    "ApplicationCount", "GetApplications", "MakeCDMP", "ProfileOverRange", "MakeLinearRGB", "MakePrinterProfileList",
    "ExtractGamma", "FindDirectoryU", "LoadSettingsU", "SaveSettingsU", "PresetListItemFileAndNameU",
    "GetColorWorkflowU", "SetColorWorkflowU", "MonitorProfileN", "MakeStringUTF8", "MakeStringUTF16", "StringUTF8",
    "StringUTF16", "MakeDeviceLinkFromLUT", "MakeDeviceLinkFromLUTBuffer"};
static_assert(std::size(kInterface2Names) == 145);

// Entries 120 to 126, 130 and 132 to 144 end in "Proc", the others in "Proc2".
std::string procedureName(size_t entry) {
    // Entry 0 becomes "Xoc_DefaultCallbacksProc2" and entry 144
    // "Xoc_MakeDeviceLinkFromLUTBufferProc".
    const bool plain = (entry >= 120 && entry <= 126) || entry == 130 || entry >= 132;
    return std::string("Xoc_") + kInterface2Names[entry] + (plain ? "Proc" : "Proc2");
}

template <class F>
void* address(F f) {
    return reinterpret_cast<void*>(f);
}

void* interface2Address(size_t entry) {
    // Held as a std::string so that == compares the text and not the pointers.
    const std::string name = kInterface2Names[entry];
    if (name == "ProfileFromCode") return address(&ProfileFromCode);
    if (name == "ReferenceProfile") return address(&ReferenceProfile);
    if (name == "UnReferenceProfile") return address(&UnReferenceProfile);
    if (name == "ReferenceString") return address(&ReferenceString);
    if (name == "UnReferenceString") return address(&UnReferenceString);
    if (name == "StringASCII") return address(&StringASCII);
    if (name == "MakeColorTransform") return address(&MakeColorTransform);
    if (name == "MakeGamutTest") return address(&MakeGamutTest);
    if (name == "ReferenceTransform") return address(&ReferenceTransform);
    if (name == "UnReferenceTransform") return address(&UnReferenceTransform);
    if (name == "OptimizeTransform") return address(&OptimizeTransform);
    // Names without an implementation still resolve to an address, so a lookup succeeds and the
    // call itself returns -1.
    return address(&NotImplemented);
}

// Every container gets the same answer, so it isn't checked and the lock isn't taken.
Nuk::NukError Family(Nuk::NukContainer, uint32_t* family) {
    if (family != nullptr) *family = kXocShaderFamilyGLSL;
    return nullptr;
}

}  // namespace

// ---- control

void install() {
    for (size_t i = 0; i < std::size(kInterface2Names); ++i)
        Nuk::registerProcAddress("XocInterface2", kInterface2Names[i], procedureName(i).c_str(), interface2Address(i));
    Nuk::registerProcAddress("XocShaderInterface", "NewShader", "XocNewShaderProc", address(&NewShader));
    Nuk::registerProcAddress("XocShaderInterface", "Family", "XocFamilyProc", address(&Family));
    Nuk::registerProcAddress("XocShaderInterface", "Strings", "XocStringsProc", address(&Strings));
    Nuk::registerProcAddress("XocShaderInterface", "NumParameters", "XocNumParametersProc", address(&NumParameters));
    Nuk::registerProcAddress("XocShaderInterface", "Parameter", "XocParameterProc", address(&Parameter));
    Nuk::registerProcAddress("XocShaderInterface", "CopyData", "XocCopyDataProc", address(&CopyData));
}

// Removes only the published names. Live objects stay registered and keep their references.
void uninstall() {
    Nuk::unregisterInterface("XocInterface2");
    Nuk::unregisterInterface("XocShaderInterface");
}

// Takes steps built by the caller. With hasShaderForm false the transform still works in apply,
// but NewShader refuses it.
XocTransform* makeTransform(const std::vector<Step>& steps, bool hasShaderForm) {
    std::lock_guard guard(lock());
    return newTransform(steps, hasShaderForm);
}

// Returns a copy made under the lock, so the caller can go on without it even if the transform is
// released meanwhile. An unknown transform gives an empty list.
std::vector<Step> steps(const XocTransform* transform) {
    std::lock_guard guard(lock());
    return gTransforms.count(transform) != 0 ? transform->steps : std::vector<Step>();
}

// Works in place on a copy of the steps, so an unknown or empty transform leaves the colour as it
// was. Tables are read at the nearest entry without interpolation.
void apply(const XocTransform* transform, float rgba[4]) {
    for (const Step& s : steps(transform)) {
        // Bytes take precedence over floats and are scaled to 0 to 1. An index past the end reads
        // as 0, so a short table can't be overrun.
        auto texel = [&](size_t index) {
            return s.bytes.empty() ? (index < s.data.size() ? s.data[index] : 0.0f)
                                   : (index < s.bytes.size() ? float(s.bytes[index]) / 255.0f : 0.0f);
        };
        // Clamps, then rounds to an entry: 0.5 with n = 1024 gives 511.5 and so entry 512. n must
        // be at least 1, as n - 1 is unsigned.
        auto nearest = [](float v, uint32_t n) {
            const float c = std::clamp(v, 0.0f, 1.0f) * float(n - 1);
            return size_t(std::lround(c));
        };
        switch (s.kind) {
        case Step::Table1D: {
            const uint32_t channels = channelsOf(formatOf(s));
            // Channels are interleaved, so with three of them green at entry 512 is value 1537.
            // With a single channel the offset stays 0.
            for (uint32_t c = 0; c < 3; ++c)
                rgba[c] = texel(nearest(rgba[c], s.width) * channels + (channels == 1 ? 0 : c));
            break;
        }
        case Step::Table3D: {
            const uint32_t n = s.width;
            const size_t r = nearest(rgba[0], n), g = nearest(rgba[1], n), b = nearest(rgba[2], n);
            // Red varies fastest and blue slowest, three values per entry. With n = 2, entry (1,
            // 0, 1) starts at ((1 * 2 + 0) * 2 + 1) * 3 = 15.
            const size_t base = ((b * n + g) * n + r) * 3;
            for (size_t c = 0; c < 3; ++c) rgba[c] = texel(base + c);
            break;
        }
        case Step::Matrix3: {
            // Every row needs the original colour, so the sums go to a separate array first. Alpha
            // is left alone, and the step must hold nine floats.
            float out[3] = {};
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col) out[row] += s.data[size_t(col * 3 + row)] * rgba[col];
            std::copy(out, out + 3, rgba);
            break;
        }
        case Step::Matrix4: {
            float out[4] = {};
            for (int row = 0; row < 4; ++row)
                for (int col = 0; col < 4; ++col) out[row] += s.data[size_t(col * 4 + row)] * rgba[col];
            std::copy(out, out + 4, rgba);
            break;
        }
        case Step::GamutTest: {
            // A NaN fails both comparisons and therefore counts as outside.
            bool inside = true;
            for (int c = 0; c < 3; ++c) inside = inside && rgba[c] >= -0.001f && rgba[c] <= 1.001f;
            for (int c = 0; c < 4; ++c) rgba[c] = inside ? 1.0f : 0.0f;
            break;
        }
        case Step::Table2D: break;
        }
    }
}

// The two branches meet where those of srgbEncode do: 0.04045 / 12.92 is about 0.0031308. Negative
// input takes the linear branch, so pow never gets a negative base. An input of 0.5 gives about
// 0.214.
float srgbDecode(float v) {
    return v <= 0.04045f ? v / 12.92f : float(std::pow((double(v) + 0.055) / 1.055, 2.4));
}
float srgbEncode(float v) {
    return v <= 0.0031308f ? v * 12.92f : float(1.055 * std::pow(double(v), 1.0 / 2.4) - 0.055);
}

// Gives 0 for a transform that was destroyed or never registered, without reading it.
int32_t referenceCount(const XocTransform* transform) {
    std::lock_guard guard(lock());
    return gTransforms.count(transform) != 0 ? transform->references : 0;
}
// Counts the copies given out by ProfileFromCode; the built-in templates aren't included.
size_t liveProfiles() {
    std::lock_guard guard(lock());
    return gProfiles.size();
}
size_t liveTransforms() {
    std::lock_guard guard(lock());
    return gTransforms.size();
}
size_t liveStrings() {
    std::lock_guard guard(lock());
    return gStrings.size();
}
size_t liveShaders() {
    std::lock_guard guard(lock());
    return gShaders.size();
}

// ---- XocInterface2

int32_t ProfileFromCode(XocProfile** out, Xoc_ProfileCode code) {
    // Returns 1 for a null argument and 2 for an unknown code, the latter with the output set to
    // null. Each success makes a new profile, so asking twice for one code gives two pointers,
    // each to be released.
    if (out == nullptr) return 1;
    *out = nullptr;
    const XocProfile* builtIn = builtInProfile(code);
    if (builtIn == nullptr) return 2;
    std::lock_guard guard(lock());
    auto* p = new XocProfile;
    p->code = builtIn->code;
    p->srgbCurve = builtIn->srgbCurve;
    std::memcpy(p->xy, builtIn->xy, sizeof p->xy);
    gProfiles.insert(p);
    *out = p;
    return 0;
}

void ReferenceProfile(XocProfile* profile) {
    std::lock_guard guard(lock());
    // An unregistered pointer is ignored, with no sign to the caller.
    if (gProfiles.count(profile) != 0) ++profile->references;
}

void UnReferenceProfile(XocProfile* profile) {
    std::lock_guard guard(lock());
    if (gProfiles.count(profile) == 0) return;
    if (--profile->references == 0) {
        gProfiles.erase(profile);
        delete profile;
    }
}

void ReferenceString(XocString* string) {
    std::lock_guard guard(lock());
    if (gStrings.count(string) != 0) ++string->references;
}

void UnReferenceString(XocString* string) {
    std::lock_guard guard(lock());
    if (gStrings.count(string) == 0) return;
    if (--string->references == 0) {
        gStrings.erase(string);
        delete string;
    }
}

// Lengths include the terminator. For "xoc_transform" a null buffer reports 14; a 5-byte buffer
// receives "xoc_" and reports 5, still returning 0. Cut-off text therefore shows only by comparing
// with the queried length.
int32_t StringASCII(XocString* string, char* buffer, uint32_t* length, uint32_t bufferSize) {
    std::lock_guard guard(lock());
    if (gStrings.count(string) == 0 || length == nullptr) return 1;
    const std::string& text = string->text;
    if (buffer == nullptr) {
        *length = uint32_t(text.size() + 1);
        return 0;
    }
    if (bufferSize == 0) return 1;
    const size_t n = std::min<size_t>(text.size(), bufferSize - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    *length = uint32_t(n + 1);
    return 0;
}

int32_t MakeColorTransform(XocTransform** out, XocProfile* source, XocProfile* destination, int32_t, int32_t) {
    if (out == nullptr) return 1;
    std::lock_guard guard(lock());
    // Checked before anything is built, and the output is left untouched on this failure.
    if (gProfiles.count(source) == 0 || gProfiles.count(destination) == 0) return 1;
    std::vector<Step> steps;
    // Compares codes and not pointers, since two handles for one code are separate copies. Equal
    // codes give an empty step list, which passes colours through unchanged.
    if (source->code != destination->code) {
        // The matrix is only right on linear values, so decoding comes before it and encoding
        // after it. The results are copied into the steps, so the profiles may be released
        // afterwards.
        if (source->srgbCurve) steps.push_back(curveStep(true));
        addConversion(steps, *source, *destination);
        if (destination->srgbCurve) steps.push_back(curveStep(false));
    }
    *out = newTransform(std::move(steps), true);
    return 0;
}

int32_t MakeGamutTest(XocTransform** out, XocProfile* source, XocProfile* destination) {
    if (out == nullptr) return 1;
    std::lock_guard guard(lock());
    if (gProfiles.count(source) == 0 || gProfiles.count(destination) == 0) return 1;
    std::vector<Step> steps;
    if (source->srgbCurve) steps.push_back(curveStep(true));
    // Stays in the destination's linear values without encoding, as the test is against the 0 to 1
    // range. Unlike MakeColorTransform there is no shortcut for equal codes, because the verdict
    // is still needed.
    addConversion(steps, *source, *destination);
    Step test;
    test.kind = Step::GamutTest;
    steps.push_back(test);
    *out = newTransform(std::move(steps), true);
    return 0;
}

void ReferenceTransform(XocTransform* transform) {
    std::lock_guard guard(lock());
    if (gTransforms.count(transform) != 0) ++transform->references;
}

void UnReferenceTransform(XocTransform* transform) {
    std::lock_guard guard(lock());
    if (gTransforms.count(transform) == 0) return;
    if (--transform->references == 0) {
        // destroyShader doesn't alter this vector, so the loop may run over it. It must finish
        // before the delete, which frees the vector.
        for (ShaderRecord* shader : transform->shaders) destroyShader(shader);
        gTransforms.erase(transform);
        delete transform;
    }
}

// Gives an independent transform with the same steps and its own count. Shaders aren't carried
// over, and the original keeps its reference.
int32_t OptimizeTransform(XocTransform** out, XocTransform* transform, int32_t) {
    if (out == nullptr) return 1;
    std::lock_guard guard(lock());
    *out = nullptr;
    if (gTransforms.count(transform) == 0) return 1;
    *out = newTransform(transform->steps, transform->hasShaderForm);
    return 0;
}

// ---- XocShaderInterface

Nuk::NukError NewShader(uint32_t family, XocTransform* transform, const _t_Xoc_Options* options,
                        Nuk::NukContainer* out) {
    if (out == nullptr) return error("Null argument");
    *out = nullptr;
    if (family != kXocShaderFamilyGLSL) return error("Unsupported shader family");
    std::lock_guard guard(lock());
    if (gTransforms.count(transform) == 0) return error("Invalid transform");
    if (!transform->hasShaderForm) return error("The transform has no shader form");
    // One shader per family and options for the transform's life.
    for (ShaderRecord* shader : transform->shaders)
        if (shader->family == family && shader->hasOptions == (options != nullptr) &&
            (options == nullptr || std::memcmp(&shader->options, options, sizeof *options) == 0)) {
            *out = shader->container;
            // No reference is added for a repeated request. The container belongs to the
            // transform, so the caller must keep the transform alive while using it.
            return nullptr;
        }
    auto newContainer = brokerProc<Nuk::NukNewContainerProc>("NukContainerInterface", "NewContainer", "NukNewContainerV2Proc");
    if (newContainer == nullptr) return outOfMemory();
    Nuk::NukContainer container = nullptr;
    // The container is made before the record and the strings, so a failure here leaves nothing to
    // undo.
    if (Nuk::NukError e = newContainer(&container)) return e;
    auto* shader = new ShaderRecord;
    shader->container = container;
    shader->family = family;
    shader->hasOptions = options != nullptr;
    // Kept by value, because later requests are compared with it byte by byte after the caller's
    // copy may be gone.
    if (options != nullptr) shader->options = *options;
    shader->functionName = newString("xoc_transform");
    shader->code = newString(glslCode(transform->steps));
    // Keeps step order. A gamut test from sRGB to the wide profile has a table, a matrix and the
    // test, and so two parameters.
    for (size_t i = 0; i < transform->steps.size(); ++i)
        if (isParameter(transform->steps[i])) {
            shader->parameterNames.push_back(newString(stepName(transform->steps[i], i)));
            shader->parameterSteps.push_back(i);
        }
    // Both registrations are needed: the transform's list for cleanup and ownerOf, the map for
    // finding the record from its container.
    transform->shaders.push_back(shader);
    gShaders[container] = shader;
    *out = container;
    return nullptr;
}

namespace {

// The transform that owns a shader.
const XocTransform* ownerOf(const ShaderRecord* shader) {
    // The record has no link back, so the transforms are searched. A shader found in gShaders has
    // an owner, since both entries are made and removed under the lock; Parameter and CopyData use
    // the result unchecked for that reason.
    for (const XocTransform* t : gTransforms)
        if (std::find(t->shaders.begin(), t->shaders.end(), shader) != t->shaders.end()) return t;
    return nullptr;
}

}  // namespace

Nuk::NukError Strings(Nuk::NukContainer container, XocString** functionName, XocString** code, int32_t* version) {
    std::lock_guard guard(lock());
    ShaderRecord* shader = findShader(container);
    if (shader == nullptr) return error("Invalid shader");
    if (functionName == nullptr || code == nullptr) return error("Null argument");
    // The caller receives a reference on each string and releases them with UnReferenceString.
    // Counting starts after the checks, so a failed call leaves nothing to release.
    ++shader->functionName->references;
    ++shader->code->references;
    *functionName = shader->functionName;
    *code = shader->code;
    if (version != nullptr) *version = 110;
    return nullptr;
}

Nuk::NukError NumParameters(Nuk::NukContainer container, uint32_t* count) {
    std::lock_guard guard(lock());
    ShaderRecord* shader = findShader(container);
    if (shader == nullptr) return error("Invalid shader");
    if (count == nullptr) return error("Null argument");
    *count = uint32_t(shader->parameterSteps.size());
    return nullptr;
}

Nuk::NukError Parameter(Nuk::NukContainer container, uint32_t index, _t_Xoc_ShaderParameterData* out) {
    std::lock_guard guard(lock());
    ShaderRecord* shader = findShader(container);
    if (shader == nullptr) return error("Invalid shader");
    if (out == nullptr) return error("Null argument");
    if (index >= shader->parameterSteps.size()) return error("Parameter index out of range");
    // Translates the parameter index into the step index, as steps without a parameter are left
    // out of the list.
    const Step& s = ownerOf(shader)->steps[shader->parameterSteps[index]];
    *out = _t_Xoc_ShaderParameterData{};
    switch (s.kind) {
    case Step::Matrix3: out->kind = kXocParameterMatrix3; break;
    case Step::Matrix4: out->kind = kXocParameterMatrix4; break;
    case Step::Table1D: out->kind = kXocParameterTable1D; break;
    case Step::Table2D: out->kind = kXocParameterTable2D; break;
    case Step::Table3D: out->kind = kXocParameterTable3D; break;
    case Step::GamutTest: break;
    }
    XocString* name = shader->parameterNames[index];
    // This reference is the caller's to release, on every successful call.
    ++name->references;
    out->name = name;
    // For a matrix the texture fields stay at their defaults; its values are fetched through
    // CopyData.
    if (s.kind != Step::Matrix3 && s.kind != Step::Matrix4) {
        out->target = targetOf(s);
        out->level = 0;
        out->internalFormat = internalFormatOf(s);
        out->width = s.width;
        // In a 3D table a height or depth of 1 is read as "same as width", so 17 x 1 x 1 is
        // reported as 17 x 17 x 17.
        out->height = s.kind == Step::Table1D ? 1 : s.kind == Step::Table3D && s.height == 1 ? s.width : s.height;
        out->depth = s.kind == Step::Table3D ? (s.depth == 1 ? s.width : s.depth) : 1;
        out->format = formatOf(s);
        out->type = typeOf(s);
        out->wrapR = out->wrapS = out->wrapT = wrapOf(s);
        // Points into the step's own storage and is not a copy, so it holds only while the
        // transform lives.
        out->data = s.bytes.empty() ? static_cast<const void*>(s.data.data()) : s.bytes.data();
    }
    return nullptr;
}

Nuk::NukError CopyData(Nuk::NukContainer container, uint32_t index, float* buffer, uint32_t* size) {
    std::lock_guard guard(lock());
    ShaderRecord* shader = findShader(container);
    if (shader == nullptr) return error("Invalid shader");
    if (size == nullptr) return error("Null argument");
    if (index >= shader->parameterSteps.size()) return error("Parameter index out of range");
    const Step& s = ownerOf(shader)->steps[shader->parameterSteps[index]];
    if (s.kind != Step::Matrix3 && s.kind != Step::Matrix4) return error("The parameter is not a matrix");
    const uint32_t bytes = matrixBytes(s);
    if (buffer != nullptr) {
        // Copies the smallest of the caller's room, the reported size and the floats present. With
        // room for 16 bytes a Matrix3 yields four floats, and the size then reads 36. A null
        // buffer only asks for the size.
        const size_t n = std::min<size_t>({*size, bytes, s.data.size() * sizeof(float)});
        std::memcpy(buffer, s.data.data(), n);
    }
    *size = bytes;
    return nullptr;
}

}  // namespace Xoc
