/*
 * Fills two tables of procedure pointers by name through the interface broker and calls the colour
 * engine through them. A member call picks its slot by entry number, casts the pointer to the
 * procedure's type and forwards the arguments; the main table hands back the engine's error codes,
 * while the shader table turns them into exceptions. The two accessors share the global tables
 * under one mutex and look procedures up on demand. The shader functions at the end fetch the
 * table for each call, and a holder keeps the shader through a counted container reference.
 */
#include "framework/loomrun/filters/XocInterface.h"

#include <array>
#include <mutex>
#include <string>

#include "framework/nukglue/CNukError.h"
#include "framework/nukglue/NukGlue.h"

namespace Qor {

namespace {

// The position in this list is the entry number, so the order must match the Entry values in the
// header: counting from 0, ProfileFromCode is at 15 and OptimizeTransform at 62. The assertion
// below catches a missing or extra name, but not two that are swapped.
constexpr const char* kShortNames[] = {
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
static_assert(std::size(kShortNames) == XocInterface2::kNumberOfEntries);

// "Xoc_" + short name + "Proc2", or "Proc" for entries 120 to 126, 130 and 132 to 144.
const std::array<std::string, XocInterface2::kNumberOfEntries>& procedureNames() {
    // Built once, on the first call, and kept until the process ends; C++ lets one thread
    // initialise it while others wait.
    static const std::array<std::string, XocInterface2::kNumberOfEntries> names = [] {
        std::array<std::string, XocInterface2::kNumberOfEntries> n;
        for (uint32_t i = 0; i < XocInterface2::kNumberOfEntries; ++i) {
            // Entry 130 gives Xoc_MakePrinterProfileListProc, while its neighbour 131 falls
            // outside the ranges and gives Xoc_ExtractGammaProc2.
            const bool plain = (i >= 120 && i <= 126) || i == 130 || i >= 132;
            n[i] = std::string("Xoc_") + kShortNames[i] + (plain ? "Proc" : "Proc2");
        }
        return n;
    }();
    return names;
}

// The records point into the strings of procedureNames(), which works because that array is static
// and does not change after it is built.
const std::array<Nuk_T_NMT::NukProcName, XocInterface2::kNumberOfEntries>& interface2Names() {
    static const std::array<Nuk_T_NMT::NukProcName, XocInterface2::kNumberOfEntries> names = [] {
        std::array<Nuk_T_NMT::NukProcName, XocInterface2::kNumberOfEntries> n{};
        for (uint32_t i = 0; i < XocInterface2::kNumberOfEntries; ++i)
            n[i] = {kShortNames[i], procedureNames()[i].c_str()};
        return n;
    }();
    return names;
}

// The order follows XocShaderInterface::Entry, because the members index procs by those values.
constexpr Nuk_T_NMT::NukProcName kShaderNames[] = {
    {"NewShader", "XocNewShaderProc"},         {"Family", "XocFamilyProc"},
    {"Strings", "XocStringsProc"},             {"NumParameters", "XocNumParametersProc"},
    {"Parameter", "XocParameterProc"},         {"CopyData", "XocCopyDataProc"},
};
static_assert(std::size(kShaderNames) == XocShaderInterface::kNumberOfEntries);

// Guards the two tables, their flags and the count below. The accessors hold it during the lookup
// too, so two threads cannot bind the same table at once.
std::mutex gTablesMutex;
XocInterface2 gInterface2;
bool gInterface2Bound = false;
XocShaderInterface gShaderInterface;
bool gShaderInterfaceValid = false;
int32_t gShaderInterfaceCount = 0;

// The broker's count of unregistrations, read afresh through a volatile pointer on each call;
// without a counter address it reads as 0.
int32_t unregisterCount() {
    const volatile int32_t* counter = Nuk_T_NMT::nukUnregisterCountAddress();
    return counter != nullptr ? *counter : 0;
}

// Neither the index nor the pointer is checked here. The entry must be below the table's size, Fn
// must be the exact type of that procedure, and the table must come from a successful lookup,
// since a default-made one holds null pointers.
template <class Fn>
Fn proc(void* const* procs, uint32_t entry) {
    return reinterpret_cast<Fn>(procs[entry]);
}

}  // namespace

// An entry of 145 or more gives an empty string rather than null, so the result can be printed
// without a test.
const char* XocInterface2::shortName(uint32_t entry) { return entry < kNumberOfEntries ? kShortNames[entry] : ""; }
const char* XocInterface2::procedureName(uint32_t entry) {
    return entry < kNumberOfEntries ? procedureNames()[entry].c_str() : "";
}

// The engine's result passes through untouched and the caller has to test it; the code here treats
// 0 as success.
int32_t XocInterface2::ProfileFromCode(XocProfile** out, Xoc_ProfileCode code) const {
    return proc<Xoc_ProfileFromCodeProc2>(procs, ProfileFromCodeEntry)(out, code);
}
void XocInterface2::UnReferenceProfile(XocProfile* profile) const {
    proc<Xoc_UnReferenceProfileProc2>(procs, UnReferenceProfileEntry)(profile);
}
void XocInterface2::UnReferenceString(XocString* string) const {
    proc<Xoc_UnReferenceStringProc2>(procs, UnReferenceStringEntry)(string);
}
int32_t XocInterface2::StringASCII(XocString* string, char* buffer, uint32_t* length, uint32_t bufferSize) const {
    return proc<Xoc_StringASCIIProc2>(procs, StringASCIIEntry)(string, buffer, length, bufferSize);
}
int32_t XocInterface2::MakeColorTransform(XocTransform** out, XocProfile* source, XocProfile* destination,
                                          int32_t intent, int32_t flags) const {
    return proc<Xoc_MakeColorTransformProc2>(procs, MakeColorTransformEntry)(out, source, destination, intent, flags);
}
void XocInterface2::ReferenceTransform(XocTransform* transform) const {
    proc<Xoc_ReferenceTransformProc2>(procs, ReferenceTransformEntry)(transform);
}
void XocInterface2::UnReferenceTransform(XocTransform* transform) const {
    proc<Xoc_UnReferenceTransformProc2>(procs, UnReferenceTransformEntry)(transform);
}
int32_t XocInterface2::OptimizeTransform(XocTransform** out, XocTransform* transform, int32_t flags) const {
    return proc<Xoc_OptimizeTransformProc2>(procs, OptimizeTransformEntry)(out, transform, flags);
}

Nuk::NukContainer XocShaderInterface::NewShader(uint32_t family, XocTransform* transform,
                                                const _t_Xoc_Options* options) const {
    // Starts as null, so an engine that reports no error but writes no shader yields null, which
    // newXocShader tests for.
    Nuk::NukContainer shader = nullptr;
    Nuk_T_NMT::checkNukError(proc<XocNewShaderProc>(procs, NewShaderEntry)(family, transform, options, &shader));
    return shader;
}
void XocShaderInterface::Strings(Nuk::NukContainer shader, XocString** functionName, XocString** code) const {
    int32_t unused = 0;
    Nuk_T_NMT::checkNukError(proc<XocStringsProc>(procs, StringsEntry)(shader, functionName, code, &unused));
}
uint32_t XocShaderInterface::NumParameters(Nuk::NukContainer shader) const {
    uint32_t count = 0;
    Nuk_T_NMT::checkNukError(proc<XocNumParametersProc>(procs, NumParametersEntry)(shader, &count));
    return count;
}
void XocShaderInterface::Parameter(Nuk::NukContainer shader, uint32_t index, _t_Xoc_ShaderParameterData* out) const {
    Nuk_T_NMT::checkNukError(proc<XocParameterProc>(procs, ParameterEntry)(shader, index, out));
}
void XocShaderInterface::CopyData(Nuk::NukContainer shader, uint32_t index, float* buffer, uint32_t* size) const {
    Nuk_T_NMT::checkNukError(proc<XocCopyDataProc>(procs, CopyDataEntry)(shader, index, buffer, size));
}

const XocInterface2& xocInterface() {
    std::lock_guard<std::mutex> guard(gTablesMutex);
    if (gInterface2Bound) return gInterface2;
    // The lookup fills a local table, so a failed or throwing lookup leaves the shared one unbound
    // and the next call starts over.
    XocInterface2 found;
    if (!Nuk_T_NMT::lookupNukInterface("XocInterface2", interface2Names().data(), XocInterface2::kNumberOfEntries,
                                       found.procs))
        throw VeskException("couldn't init CXoc");
    gInterface2 = found;
    gInterface2Bound = true;
    return gInterface2;
}

const XocShaderInterface& xocShaderInterface() {
    std::lock_guard<std::mutex> guard(gTablesMutex);
    // The count is read before the lookup. If an interface is unregistered while the lookup runs,
    // the stored count is already out of date and the next call looks up again; reading it
    // afterwards would hide that change.
    const int32_t count = unregisterCount();
    if (gShaderInterfaceValid && count == gShaderInterfaceCount) return gShaderInterface;
    XocShaderInterface found;
    if (!Nuk_T_NMT::lookupNukInterface("XocShaderInterface", kShaderNames, XocShaderInterface::kNumberOfEntries,
                                       found.procs))
        throw VeskException("couldn't init XocShaderInterface");
    gShaderInterface = found;
    gShaderInterfaceValid = true;
    gShaderInterfaceCount = count;
    return gShaderInterface;
}

// The old reference moves into a temporary and is released when that goes out of scope, after the
// new one is in place. Without the self test, assigning a holder to itself would release its
// shader and leave it empty.
XocShaderHolder& XocShaderHolder::operator=(XocShaderHolder&& other) noexcept {
    if (this != &other) {
        XocShaderHolder dropped(std::move(*this));
        shader_ = other.shader_;
        other.shader_ = nullptr;
    }
    return *this;
}

XocShaderHolder::~XocShaderHolder() {
    if (shader_ == nullptr) return;
    auto release = reinterpret_cast<Nuk::NukReleaseContainerProc>(
        Nuk_T_NMT::nukTableAsBound(Nuk_T_NMT::NukTable::Container)[Nuk_T_NMT::ContainerMember::Release]);
    // A null Release entry is skipped, because a destructor has no way to report the failure.
    if (release != nullptr) release(shader_);
}

XocShaderHolder newXocShader(uint32_t family, XocTransform* transform, const _t_Xoc_Options* options) {
    Nuk::NukContainer shader = xocShaderInterface().NewShader(family, transform, options);
    // The null test comes before AddRef, which needs a container to work on. The holder takes over
    // a reference without adding one, so the AddRef here is the counterpart of the release in its
    // destructor.
    if (shader == nullptr) throw Nuk_T_NMT::makeNukError("invalid container");
    Nuk_T_NMT::nukProc<Nuk::NukAddRefContainerProc>(Nuk_T_NMT::NukTable::Container,
                                                    Nuk_T_NMT::ContainerMember::AddRef)(shader);
    return XocShaderHolder(shader);
}

uint32_t xocShaderNumParameters(const XocShaderHolder& shader) {
    return xocShaderInterface().NumParameters(shader.get());
}

_t_Xoc_ShaderParameterData xocShaderParameter(const XocShaderHolder& shader, uint32_t index) {
    // Zeroed first, so a field the engine leaves unwritten reads as zero or null.
    _t_Xoc_ShaderParameterData record{};
    xocShaderInterface().Parameter(shader.get(), index, &record);
    return record;
}

}  // namespace Qor
