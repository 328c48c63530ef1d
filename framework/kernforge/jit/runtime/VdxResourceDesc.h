// The resource descriptor: the record through which a runtime describes one image or buffer to
// generated code. Generated code and the runtime routines read it at fixed byte offsets (the
// static_asserts below); the context bindings store its address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace WGFShaderCompiler {

// A buffer as the buffer routines see it. For a raw buffer ElementCount is its size in bytes
// and Stride 0; for a structured buffer ElementCount counts structures of Stride bytes.
struct BufferView {
    uint32_t ElementCount;
    uint32_t Stride;
    void* Data;
};

// Byte offsets of routine slots that generated code calls through (one 64-bit address each).
namespace ResourceRoutineOffset {
inline constexpr uint32_t kLoad1 = 0x3B0;  // "ld", width 1: + 8 x mip index (0-14)
inline constexpr uint32_t kSampleRoutines = 1648;  // 36 sampling slots, 1648-1928
inline constexpr uint32_t kSampleNearest4 = 1904;
inline constexpr uint32_t kSampleLinear4 = 1912;
inline constexpr uint32_t kSampleNearest8 = 1920;
inline constexpr uint32_t kSampleLinear8 = 1928;
}  // namespace ResourceRoutineOffset

struct VdxResourceDesc {
    // Every byte zero: no image, no buffer, no routine. The code that sets a descriptor up
    // writes the fields it uses.
    VdxResourceDesc();

    int32_t Header[2];     // 0: set to 1, 1 in the runtime's default descriptor
    int32_t Width;         // 8: pixels
    int32_t Height;        // 12
    int32_t BitsPerPixel;  // 16
    uint8_t Reserved20[892];
    BufferView View;      // 912: ElementCount, 916: Stride, 920: Data
    uint64_t ViewWord;    // 928
    uint8_t Extension[8];  // 936: the extension area of a buffer record
    void* Routines[124];   // 944-1935: routine slots, addressed by byte offset (RoutineAt)
    void* SampleNearest;   // 1936: point routine of the chosen pair
    void* SampleLinear;    // 1944: bilinear routine of the pair
    const void* ImageData;  // 1952: pixel (0, 0)
    int32_t LastColumn;     // 1960: width - 1
    int32_t LastRow;        // 1964: height - 1
    int32_t Channels;       // 1968: 1 to 4
    int32_t BytesPerChannel;  // 1972: 4 for float, 1 for 8-bit formats
    int32_t FormatValue;      // 1976
    float FormatScale;        // 1980: 1/255 for 8-bit formats
    int32_t RowPitch[4];      // 1984: bytes from one row to the next, four times
    int32_t PixelSize[4];     // 2000: bytes per pixel, four times

    // The routine slot at a byte offset of the descriptor (944 to 1928, a multiple of 8).
    void*& RoutineAt(uint32_t byteOffset) { return Routines[(byteOffset - 944) / 8]; }
};

static_assert(sizeof(BufferView) == 16);
static_assert(offsetof(VdxResourceDesc, Width) == 8);
static_assert(offsetof(VdxResourceDesc, BitsPerPixel) == 16);
static_assert(offsetof(VdxResourceDesc, View) == 912);
static_assert(offsetof(VdxResourceDesc, View) + offsetof(BufferView, Stride) == 916);
static_assert(offsetof(VdxResourceDesc, View) + offsetof(BufferView, Data) == 920);
static_assert(offsetof(VdxResourceDesc, Extension) == 936);
static_assert(offsetof(VdxResourceDesc, Routines) == 944);
static_assert(offsetof(VdxResourceDesc, SampleNearest) == 1936);
static_assert(offsetof(VdxResourceDesc, SampleLinear) == 1944);
static_assert(offsetof(VdxResourceDesc, ImageData) == 1952);
static_assert(offsetof(VdxResourceDesc, LastColumn) == 1960);
static_assert(offsetof(VdxResourceDesc, Channels) == 1968);
static_assert(offsetof(VdxResourceDesc, FormatScale) == 1980);
static_assert(offsetof(VdxResourceDesc, RowPitch) == 1984);
static_assert(offsetof(VdxResourceDesc, PixelSize) == 2000);
static_assert(sizeof(VdxResourceDesc) == 2016);

inline VdxResourceDesc::VdxResourceDesc() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

// The buffer fields of a descriptor; a null descriptor is no buffer.
inline const BufferView* ViewOf(const VdxResourceDesc* record) {
    return record ? &record->View : nullptr;
}

}  // namespace WGFShaderCompiler
