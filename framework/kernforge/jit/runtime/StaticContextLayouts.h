// The process-wide layouts of the three execution-context kinds at widths 1, 4 and 8, built
// once during the JIT's set-up and only read afterwards. The code generator copies the layout
// of a kernel's kind and width into its code container and takes its fixed offsets from the
// areas below; the contexts allocate and bind by the same layouts.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/runtime/UnifiedShaderContextLayout.h"

namespace WGFShaderCompiler {

enum class ContextKind : uint32_t {
    Custom = 0,       // shader type 7: one instance in one block
    Compute = 1,      // shader type 5: instances in separate blocks
    PixelFamily = 2,  // shader types 0-4: one instance in one block
};

// Offsets of the reserved areas of a kind's layout that generated code addresses (bytes from
// the start of the region named with each). kNoArea where the kind has none.
inline constexpr uint32_t kNoArea = 0xFFFFFFFFu;
struct StaticLayoutAreas {
    uint32_t registerStorage;      // region 2: 8200 registers (compute: the kernel places its own)
    uint32_t systemValues;         // region 2: compute only, the three registers of each thread
    uint32_t argumentArea;         // region 0: 5 registers through which routines are called
    uint32_t mxcsrWords;           // region 0: two 32-bit control words
    uint32_t samplingState;        // region 0: address of the sampling-state object
    uint32_t sharedMemory;         // region 0: thread-group shared memory (compute)
    uint32_t sharedMemorySize;
    uint32_t sharedMemoryRecord;   // region 0: a buffer record over the shared memory (compute)
    uint32_t innerContext;         // region 0: the nested context's pointer
    uint32_t innerOutput;          // region 0: the nested context's output, its input 0 after it
    uint32_t exceptionFlagEntry;   // the entry holding the address of the exception code
};

// Entry numbers of the custom-shader layout.
namespace CustomEntry {
inline constexpr uint32_t kInput = 0;            // 0-31
inline constexpr uint32_t kConstantBuffer = 32;  // 32-159
inline constexpr uint32_t kOutput = 160;
inline constexpr uint32_t kZeroBuffer = 161;     // 161-176, one per lane bound
inline constexpr uint32_t kConstantBufferSize = 177;  // 177-304
inline constexpr uint32_t kUav = 305;            // 305-312
inline constexpr uint32_t kUavTransposed = 313;  // 313-320
inline constexpr uint32_t kUavSize = 321;        // 321-328
inline constexpr uint32_t kUavMemory = 329;      // 329-336
inline constexpr uint32_t kImmediateConstantBuffer = 337;
inline constexpr uint32_t kResource = 339;       // 339-466
inline constexpr uint32_t kSampleCoordinates = 467;
inline constexpr uint32_t kExceptionFlag = 468;
inline constexpr uint32_t kCount = 469;
}  // namespace CustomEntry

// Entry numbers of the compute layout.
namespace ComputeEntry {
inline constexpr uint32_t kConstantBuffer = 0;      // 0-127
inline constexpr uint32_t kZeroBuffer = 128;        // 128-143
inline constexpr uint32_t kResource = 144;          // 144-271: record address and extra address
inline constexpr uint32_t kPointerSlot = 272;       // 272-287
inline constexpr uint32_t kUav = 288;               // 288-295
inline constexpr uint32_t kUavSize = 296;           // 296-303
inline constexpr uint32_t kUavMemory = 304;         // 304-311
inline constexpr uint32_t kUavExtension = 312;      // 312-319
inline constexpr uint32_t kResourceSize = 320;      // 320-447
inline constexpr uint32_t kResourceMemory = 448;    // 448-575
inline constexpr uint32_t kConstantBufferSize = 576;  // 576-703
inline constexpr uint32_t kReplicatedValue = 704;   // 704-959
inline constexpr uint32_t kReplicatedArray = 960;   // 960-1215
inline constexpr uint32_t kStateRecords = 1216;
inline constexpr uint32_t kImmediateConstantBuffer = 1217;
inline constexpr uint32_t kExceptionFlag = 1218;
inline constexpr uint32_t kCount = 1219;
}  // namespace ComputeEntry

// Entry numbers of the pixel-family layout.
namespace PixelEntry {
inline constexpr uint32_t kInput = 0;               // 0-31
inline constexpr uint32_t kConstantBuffer = 32;     // 32-159
inline constexpr uint32_t kOutput = 160;            // 160-191
inline constexpr uint32_t kAuxiliary = 192;
inline constexpr uint32_t kZeroBuffer = 193;        // 193-208
inline constexpr uint32_t kResource = 209;          // 209-336: record address and extra address
inline constexpr uint32_t kResourceSize = 337;      // 337-464
inline constexpr uint32_t kResourceMemory = 465;    // 465-592
inline constexpr uint32_t kPointerSlot = 593;       // 593-608
inline constexpr uint32_t kConstantBufferSize = 609;  // 609-736
inline constexpr uint32_t kReplicatedValue = 737;   // 737-992
inline constexpr uint32_t kReplicatedArray = 993;   // 993-1248
inline constexpr uint32_t kPointerGroup = 1249;     // 1249-1258
inline constexpr uint32_t kStateRecords = 1259;
inline constexpr uint32_t kEntryA = 1260;           // primitive id
inline constexpr uint32_t kEntryB = 1261;           // domain point
inline constexpr uint32_t kEntryC = 1262;           // execution-mask word
inline constexpr uint32_t kImmediateConstantBuffer = 1263;
inline constexpr uint32_t kExceptionFlag = 1264;
inline constexpr uint32_t kCount = 1265;
}  // namespace PixelEntry

// Builds the custom-shader layout of width W; later calls do nothing.
template <uint32_t W>
void BuildCustomShaderLayout();
// Builds all nine layouts (the custom ones by BuildCustomShaderLayout); later calls do nothing.
void BuildStaticContextLayouts();

// The layout of a kind and width (1, 4 or 8), built when asked for the first time.
const UnifiedShaderContextLayout& GetStaticLayout(ContextKind kind, uint32_t width);
const StaticLayoutAreas& GetStaticLayoutAreas(ContextKind kind, uint32_t width);
// Where region 0, 1 or 2 of the kind's layout lies from the context pointer when the context
// is one block; 0 for other regions.
uint32_t GetRegionOffset(ContextKind kind, uint32_t width, uint32_t region);

// The word that the exception-flag entries of the compute and pixel-family layouts point at
// until a caller binds its own.
uint32_t* GetExceptionFlagSink();

}  // namespace WGFShaderCompiler
