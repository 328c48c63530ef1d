// The fixed table of atom kinds of V3D files: what the reader matches the atoms it finds against.
#pragma once

#include "reelgate/v3dsdk/io/AtomKind.h"

namespace V3DSDK::Atoms {

// Headers: first generation exact, second generation at least.
inline constexpr AtomKind kVed1Header{FourCC("VED1"), 316};
inline constexpr AtomKind kVed1HeaderOdd{FourCC("VED1"), kVed1OddPayload};
inline constexpr AtomKind kVed2Header{FourCC("VED2"), 68};
// First-generation footers (exact) and second-generation footers (at least).
inline constexpr AtomKind kReosFooter1{FourCC("REOS"), 48};
inline constexpr AtomKind kReobFooter1{FourCC("REOB"), 48};
inline constexpr AtomKind kReofFooter1{FourCC("REOF"), 48};
inline constexpr AtomKind kReocFooter2{FourCC("REOC"), 72};
inline constexpr AtomKind kReobFooter2{FourCC("REOB"), 72};
inline constexpr AtomKind kReofFooter2{FourCC("REOF"), 72};
// The box that carries the metadata blob inside a version-3 frame.
inline constexpr AtomKind kUuidBox{FourCC("uuid"), 29};
inline constexpr AtomKind kVedaAudio{FourCC("VEDA"), 32};
inline constexpr AtomKind kVedvFrame{FourCC("VEDV"), 504};
// Family kinds: the fourth character is a track number.
inline constexpr AtomKind kRdiFrame{FourCC("RDI "), 56};
inline constexpr AtomKind kRdvoIndex{FourCC("RDVO"), 504};
inline constexpr AtomKind kRdvsIndex{FourCC("RDVS"), 504};
inline constexpr AtomKind kRdaoIndex{FourCC("RDAO"), 504};
inline constexpr AtomKind kRdasIndex{FourCC("RDAS"), 504};
inline constexpr AtomKind kRiiIndex{FourCC("RII "), 68};
inline constexpr AtomKind kRiaIndex{FourCC("RIA "), 68};
inline constexpr AtomKind kRixIndex{FourCC("RIX "), 68};

inline constexpr uint32_t kRpadCode = FourCC("RPAD");
inline constexpr uint32_t kFormatVed1 = 0x56454431;  // "VED1"
inline constexpr uint32_t kFormatDsmc = 0x44534D43;  // "DSMC"
inline constexpr uint16_t kCameraR1 = 0x5231;        // "R1"

// The identifier that opens a metadata-carrying "uuid" box.
inline constexpr uint8_t kMetadataUuid[16] = {0x35, 0x75, 0xDD, 0xA0, 0x4A, 0x69, 0x11, 0xDB,
                                              0xBD, 0x87, 0x00, 0x02, 0xA5, 0xD5, 0xC5, 0x1B};

}  // namespace V3DSDK::Atoms
