// Little-endian fields at any byte offset (the shared records are packed, with 32-bit fields
// at odd offsets).
#pragma once

#include <cstdint>
#include <cstring>

namespace reelgate::le {

// Builds the value byte by byte, so neither the alignment of p nor the machine's byte order
// matters: 50 52 46 44 gives 0x44465250. Each byte is widened to unsigned before its shift, as a
// promoted int shifted by 24 could reach the sign bit.
inline uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
inline uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }
inline int64_t I64(const uint8_t* p) { return static_cast<int64_t>(U64(p)); }
// The bits are copied, not converted; memcpy avoids reading an integer through a float pointer,
// which the aliasing rules forbid.
inline float F32(const uint8_t* p) {
    const uint32_t u = U32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

inline void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }
inline void PutU64(uint8_t* p, uint64_t v) {
    PutU32(p, uint32_t(v));
    PutU32(p + 4, uint32_t(v >> 32));
}
inline void PutI64(uint8_t* p, int64_t v) { PutU64(p, static_cast<uint64_t>(v)); }
inline void PutF32(uint8_t* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    PutU32(p, u);
}

}  // namespace reelgate::le
