#include "reelgate/v3dsdk/clip/tests/ClipFiles.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "reelgate/v3dsdk/container/SpannedClipWriter.h"
#include "reelgate/v3dsdk/container/tests/ClipBuilder.h"
#include "reelgate/v3dsdk/decode/tests/FramePictures.h"

namespace reelgate_test {

using V3DSDK::ByteBuffer;
using V3DSDK::StoreU16;
using V3DSDK::StoreU32;

namespace {

struct Atom {
    std::unique_ptr<ByteBuffer> buffer;
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
};

// A second-generation frame atom with the given strip picture, or else a single-strip filler
// picture whose frame value is `value`.
Atom MakeFrame(const ClipPlan& plan, const std::vector<uint8_t>& tags, uint16_t value,
               uint8_t seed, uint8_t flags, const std::vector<uint8_t>& given) {
    const uint32_t a = (static_cast<uint32_t>(tags.size()) + 31) & ~31u;
    const std::vector<uint8_t> picture =
        !given.empty() ? given
                       : SingleStripPicture(plan.width, value, seed, (plan.version & 0xFF) == 0).Bytes(3000);
    std::vector<uint8_t> atom(96 + a + picture.size(), 0);
    uint8_t* p = atom.data();
    p[8] = static_cast<uint8_t>(plan.version >> 8);
    p[9] = static_cast<uint8_t>(plan.version);
    p[10] = 'R';
    p[11] = '2';
    p[12] = plan.camera;
    p[14] = 12;
    StoreU32(p + 84, plan.width);
    StoreU32(p + 88, plan.height);
    p[92] = flags;
    StoreU16(p + 94, static_cast<uint16_t>(tags.size()));
    if (!tags.empty()) std::memcpy(p + 96, tags.data(), tags.size());
    std::memcpy(p + 96 + a, picture.data(), picture.size());
    Atom f;
    f.size = static_cast<uint32_t>(atom.size());
    const uint32_t room = (f.size + 4095) / 4096 * 4096 + 4096;
    f.buffer = std::make_unique<ByteBuffer>(room);
    std::memset(f.buffer->Data(), 0, room);
    std::memcpy(f.buffer->Data(), atom.data(), atom.size());
    f.bytes = std::move(atom);
    return f;
}

void Gen1Atom(std::string& file, const char* code, const std::string& payload) {
    std::string a(8, '\0');
    PutBe32(a, 0, static_cast<uint32_t>(8 + payload.size()));
    std::memcpy(a.data() + 4, code, 4);
    file += a + payload;
}

}  // namespace

WrittenClip WriteClip(const std::string& path, const ClipPlan& plan) {
    WrittenClip out;
    std::vector<Atom> a, x;
    for (uint32_t i = 0; i < plan.frames; ++i) {
        a.push_back(MakeFrame(plan, i == 0 ? plan.tags : std::vector<uint8_t>{},
                              static_cast<uint16_t>(600 + i), static_cast<uint8_t>(i),
                              plan.hdrv ? 0x13 : 0x11, plan.aPicture));
        if (plan.hdrv)
            x.push_back(MakeFrame(plan, i == 0 ? plan.xTags : std::vector<uint8_t>{},
                                  static_cast<uint16_t>(700 + i), static_cast<uint8_t>(100 + i), 0x03, plan.xPicture));
    }
    V3DSDK::SpannedClipWriter writer;
    if (writer.Begin(path.c_str(), plan.version, plan.width, plan.height, plan.rateNumerator,
                     plan.rateDenominator, 0) != 0)
        throw std::runtime_error("writer refused " + path);
    if (plan.partLimit) writer.SetPartSizeLimit(plan.partLimit);
    for (uint32_t i = 0; i < plan.frames; ++i) {
        const bool ok = plan.hdrv ? writer.WriteFrame(a[i].buffer.get(), a[i].size,
                                                      x[i].buffer.get(), x[i].size)
                                  : writer.WriteFrame(a[i].buffer.get(), a[i].size);
        if (!ok) throw std::runtime_error("writer refused a frame of " + path);
    }
    std::memcpy(out.clipIdentifier, writer.ClipIdentifier(), 16);
    writer.End();
    for (Atom& f : a) out.a.push_back(std::move(f.bytes));
    for (Atom& f : x) out.x.push_back(std::move(f.bytes));
    return out;
}

void WriteTwoStripClip(const std::string& path) {
    FlatStrip left, right;
    left.x = 0, left.width = 528, left.right = 16;
    right.x = 496, right.width = 528, right.left = 16;
    for (FlatStrip* f : {&left, &right}) f->top = 4, f->bottom = 4;
    const uint32_t a[4] = {2600, 2100, 1990, 2600}, x[4] = {1400, 2060, 2020, 1400};
    std::copy(a, a + 4, left.values);
    std::copy(x, x + 4, right.values);
    ClipPlan plan;
    plan.frames = 1;
    plan.width = 1024, plan.height = 512;
    plan.aPicture = FlatStripPicture(plan.height, {left, right}, 5, 600).Bytes();
    WriteClip(path, plan);
}

void WriteFirstGenerationClip(const std::string& path, uint32_t frames,
                              const std::vector<uint32_t>& audioBlocks,
                              const std::vector<uint8_t>& tags, const std::string& recordedName,
                              uint32_t rateNumerator, uint16_t rateDenominator) {
    std::string h(316, '\0');
    h[0] = 4;
    h[2] = 'R';
    h[3] = '1';
    PutBe32(h, 4, 77);
    PutBe32(h, 8, 1);
    PutBe32(h, 44, 2048);
    PutBe32(h, 48, 1080);
    PutBe32(h, 52, rateNumerator);
    PutBe16(h, 56, rateDenominator);
    h[58] = 2;
    std::memcpy(h.data() + 59, recordedName.data(), std::min<size_t>(recordedName.size(), 255));
    std::string f;
    Gen1Atom(f, "VED1", h);
    uint32_t sample = 0;
    for (uint32_t i = 0; i < std::max<size_t>(frames, audioBlocks.size()); ++i) {
        if (i < frames) {
            std::string p(28, '\0');
            PutBe32(p, 4, i + 1);
            p[8] = 4;
            PutBe32(p, 16, 2048);
            PutBe32(p, 20, 1080);
            const std::vector<uint8_t>& t = i == 0 ? tags : std::vector<uint8_t>{};
            PutBe32(p, 24, static_cast<uint32_t>(t.size()));
            p.append(t.begin(), t.end());
            const std::vector<uint8_t> picture = FillerCompactPicture(600, 4, static_cast<uint8_t>(i));
            p.append(picture.begin(), picture.end());
            Gen1Atom(f, "VEDV", p);
        }
        if (i < audioBlocks.size()) {
            const uint32_t n = audioBlocks[i];
            std::string p(28, '\0');
            PutBe32(p, 4, 48000);
            PutBe32(p, 8, n * 2);
            p[16] = 3;   // channel mask
            p[17] = 32;  // bits per sample
            p[18] = 4;
            std::string data(n * 8, '\0');
            for (uint32_t k = 0; k < n; ++k) {
                PutBe32(data, 8 * k, sample + k);
                PutBe32(data, 8 * k + 4, 0xA0000000u + sample + k);
            }
            sample += n;
            Gen1Atom(f, "VEDA", p + data);
        }
    }
    Gen1Atom(f, "RPAD", std::string(16, '\0'));
    WriteAll(path, f);
}

}  // namespace reelgate_test
