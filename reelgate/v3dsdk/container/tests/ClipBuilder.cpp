/*
 * Builds frame atoms in memory and the bytes they should hold once the clip writer has filled in
 * its fields, so that tests can compare whole atoms. A Make function leaves the writer's fields
 * zero and passes the atom to Finish, which returns a padded buffer for the writer and an
 * untouched copy. The matching Expected function takes that copy and sets by hand the length,
 * code, frame number and other writer fields. The remaining helpers move whole files to and from
 * strings and read or patch big-endian numbers in them.
 */
#include "reelgate/v3dsdk/container/tests/ClipBuilder.h"

#include "reelgate/v3dsdk/decode/tests/FramePictures.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace reelgate_test {

using V3DSDK::ByteBuffer;
using V3DSDK::StoreU16;
using V3DSDK::StoreU32;
using V3DSDK::StoreU64;

namespace {

// Rounds the size up to whole 4096-byte blocks and adds one more: 5096 bytes become 8192 + 4096 =
// 12288. The size and the copy are taken before the atom is moved into `original`.
TestFrame Finish(Bytes atom) {
    TestFrame f;
    f.size = static_cast<uint32_t>(atom.size());
    const uint32_t room = (f.size + 4095) / 4096 * 4096 + 4096;
    f.buffer = std::make_unique<ByteBuffer>(room);
    std::memset(f.buffer->Data(), 0xEE, room);  // padding must be zeroed by the writer
    std::memcpy(f.buffer->Data(), atom.data(), atom.size());
    f.original = std::move(atom);
    return f;
}

// Below 4 bytes the record's two 16-bit words do not fit, so the block is filler alone; with n = 0
// nothing is written.
void FillTags(uint8_t* p, uint32_t n, uint8_t seed) {
    // One tag record (uint16 size, uint16 tag word) covering the block, then filler.
    if (n >= 4) {
        StoreU16(p, static_cast<uint16_t>(n));
        StoreU16(p + 2, 0x1000 | 50);
        for (uint32_t i = 4; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i);
    } else {
        for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i);
    }
}

}  // namespace

TestFrame MakeSecondGenerationFrame(uint32_t pictureBytes, uint16_t tagBytes, uint8_t flags,
                                    uint8_t seed, uint8_t minor) {
    // The tag block is padded to a multiple of 32, and the picture starts after the padding: 50
    // tag bytes take 64, so the picture begins at 160.
    const uint32_t a = (uint32_t{tagBytes} + 31) & ~31u;
    Bytes atom(96 + a + pictureBytes, 0);
    uint8_t* p = atom.data();
    p[8] = 5;
    p[9] = minor;
    p[10] = 'R';
    p[11] = '2';
    p[12] = 2;   // camera model
    p[14] = 12;  // alignment exponent
    // These bytes and the words at 64 and 68 are nonzero marks that the expected atom keeps, so a
    // writer that overwrote them would fail the comparison.
    for (int i = 50; i < 64; ++i) p[i] = static_cast<uint8_t>(0xA0 + i);
    StoreU32(p + 64, 0x11223344);
    StoreU32(p + 68, 0x55667788u + seed);
    StoreU32(p + 84, 4096);
    StoreU32(p + 88, 2160);
    p[92] = flags;
    StoreU16(p + 94, tagBytes);
    FillTags(p + 96, tagBytes, seed);
    const Bytes picture = SingleStripPicture(4096, 0, seed, minor == 0).Bytes(pictureBytes);
    // The copy below uses the picture's own length, so one longer than `pictureBytes` would run
    // past the end of the atom.
    if (picture.size() != pictureBytes) throw std::invalid_argument("picture too small");
    std::memcpy(p + 96 + a, picture.data(), picture.size());
    return Finish(std::move(atom));
}

TestFrame MakeFirstGenerationFrame(uint32_t pictureBytes, uint32_t tagBytes, uint8_t seed) {
    // The tag block is not padded here: with 50 tag bytes the picture starts at 36 + 50 = 86.
    Bytes atom(36 + tagBytes + pictureBytes, 0);
    uint8_t* p = atom.data();
    StoreU32(p + 8, 0xCAFE0000u + seed);
    p[16] = 4;
    p[17] = 2;
    StoreU32(p + 20, 0x01020304);
    StoreU32(p + 24, 4096);
    StoreU32(p + 28, 2304);
    StoreU32(p + 32, tagBytes);
    FillTags(p + 36, tagBytes, seed);
    // 4096 × 2304 is a large frame: two tiles of four tile-parts.
    const Bytes picture = FillerCompactPicture(pictureBytes, 8, seed);
    std::memcpy(p + 36 + tagBytes, picture.data(), picture.size());
    return Finish(std::move(atom));
}

// `ids` must point to at least 32 readable bytes. The length stored is that of the atom without
// the padding behind it.
Bytes ExpectedSecondGenerationAtom(const Bytes& original, char atomNumber, const uint8_t* ids,
                                   uint16_t part, uint64_t frameNumber) {
    Bytes e = original;
    StoreU32(e.data(), static_cast<uint32_t>(e.size()));
    e[4] = 'R';
    e[5] = 'D';
    e[6] = 'I';
    e[7] = static_cast<uint8_t>(atomNumber);
    e[15] = 0;
    std::memcpy(e.data() + 16, ids, 32);
    StoreU16(e.data() + 48, part);
    StoreU64(e.data() + 72, frameNumber);
    return e;
}

Bytes ExpectedFirstGenerationAtom(const Bytes& original, uint32_t frameNumber) {
    Bytes e = original;
    StoreU32(e.data(), static_cast<uint32_t>(e.size()));
    std::memcpy(e.data() + 4, "VEDV", 4);
    StoreU32(e.data() + 12, frameNumber);
    e[18] = e[19] = 0;
    return e;
}

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

uint32_t Be32(const std::string& s, size_t at) {
    return V3DSDK::LoadU32(reinterpret_cast<const uint8_t*>(s.data() + at));
}
uint16_t Be16(const std::string& s, size_t at) {
    return V3DSDK::LoadU16(reinterpret_cast<const uint8_t*>(s.data() + at));
}
// Overwrites four bytes in place and never grows the string, so `at + 4` must not pass its end.
void PutBe32(std::string& s, size_t at, uint32_t v) {
    V3DSDK::StoreU32(reinterpret_cast<uint8_t*>(s.data() + at), v);
}
void PutBe16(std::string& s, size_t at, uint16_t v) {
    V3DSDK::StoreU16(reinterpret_cast<uint8_t*>(s.data() + at), v);
}

}  // namespace reelgate_test
