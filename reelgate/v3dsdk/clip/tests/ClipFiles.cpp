/*
 * Writes clip files of two formats to disk with contents that can be worked out from the plan.
 * Second-generation clips go through the SDK's own SpannedClipWriter, which is handed frame atoms
 * laid out here in memory; WriteClip returns those atoms and the clip identifier for comparison.
 * First-generation clips use no writer: each part is put together atom by atom in a string and
 * saved whole. Their audio follows the formula of FirstGenerationSample, so an expected sample
 * needs only its channel and position. Bad plans and a refusing writer end in exceptions.
 */
#include "reelgate/v3dsdk/clip/tests/ClipFiles.h"

#include <algorithm>
#include <cstdio>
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

// One frame in two forms: `buffer` goes to the writer and has room beyond the `size` bytes in use,
// while `bytes` is the same atom without padding, handed back to the caller.
struct Atom {
    std::unique_ptr<ByteBuffer> buffer;
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
};

// A second-generation frame atom with the given strip picture, or else a single-strip filler
// picture whose frame value is `value`.
Atom MakeFrame(const ClipPlan& plan, const std::vector<uint8_t>& tags, uint16_t value,
               uint8_t seed, uint8_t flags, const std::vector<uint8_t>& given) {
    // The tag block is padded to a multiple of 32 and the picture follows it: 40 bytes of tags
    // give 64, so the picture starts at 96 + 64 = 160. The length stored at offset 94 is the
    // unpadded 40, in 16 bits.
    const uint32_t a = (static_cast<uint32_t>(tags.size()) + 31) & ~31u;
    // The last argument is true for versions whose low byte is zero, such as 0x500.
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
    // Rounds up to whole 4096-byte blocks and adds one more: an atom of 5000 bytes gets 8192 +
    // 4096 = 12288, all zero behind the atom.
    const uint32_t room = (f.size + 4095) / 4096 * 4096 + 4096;
    f.buffer = std::make_unique<ByteBuffer>(room);
    std::memset(f.buffer->Data(), 0, room);
    std::memcpy(f.buffer->Data(), atom.data(), atom.size());
    // Comes last because the move empties `atom`, whose size and contents are needed above.
    f.bytes = std::move(atom);
    return f;
}

void Gen1Atom(std::string& file, const char* code, const std::string& payload) {
    std::string a(8, '\0');
    // The stored size counts the 8 header bytes too, so a payload of 16 bytes is recorded as 24.
    PutBe32(a, 0, static_cast<uint32_t>(8 + payload.size()));
    std::memcpy(a.data() + 4, code, 4);
    file += a + payload;
}

}  // namespace

// Only frame 0 carries tags. Filler frame values start at 600 in the first track and 700 in the
// second, so frame 2 has 602 and 702 and the tracks can be told apart; a picture given in the plan
// replaces the filler in every frame of its track.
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
    // Zero leaves the writer's own limit in place.
    if (plan.partLimit) writer.SetPartSizeLimit(plan.partLimit);
    for (uint32_t i = 0; i < plan.frames; ++i) {
        const bool ok = plan.hdrv ? writer.WriteFrame(a[i].buffer.get(), a[i].size,
                                                      x[i].buffer.get(), x[i].size)
                                  : writer.WriteFrame(a[i].buffer.get(), a[i].size);
        if (!ok) throw std::runtime_error("writer refused a frame of " + path);
    }
    std::memcpy(out.clipIdentifier, writer.ClipIdentifier(), 16);
    writer.End();
    // These are the atoms as built, not as read back from the file.
    for (Atom& f : a) out.a.push_back(std::move(f.bytes));
    for (Atom& f : x) out.x.push_back(std::move(f.bytes));
    return out;
}

void WriteTwoStripClip(const std::string& path) {
    // The strips cover columns 0 to 527 and 496 to 1023, sharing 32 columns. With a 16-column
    // margin on each inner side they meet at 528 - 16 = 496 + 16 = 512.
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

// Channel 0 holds the bare position; the others add a channel mark in the top byte, so position 5
// reads 0xA0000005 in channel 1 and 0xA2000005 in channel 3. The marks stay intact for positions
// below 2^24.
uint32_t FirstGenerationSample(uint32_t channel, uint32_t frame) {
    return channel == 0 ? frame : 0xA0000000u + ((channel - 1) << 24) + frame;
}

void WriteFirstGenerationClip(const std::string& path, const FirstGenerationPlan& plan) {
    const uint32_t channels = plan.channels;
    // Eight channels is the most that the one-byte channel mask below can hold.
    if (channels < 1 || channels > 8 || plan.parts < 1) throw std::invalid_argument("channels or parts");
    // Drops the 7 characters of "001.V3D"; a clip of several parts must end so, since each part's
    // name is the stem with its own number.
    const std::string stem = path.size() > 7 ? path.substr(0, path.size() - 7) : std::string();
    if (plan.parts > 1 && path.substr(stem.size()) != "001.V3D") throw std::invalid_argument(path);
    const size_t blocks = plan.audioBlocks.size();
    // Runs on across blocks and parts, so the audio positions have no jump at a part boundary.
    uint32_t sample = 0;
    for (uint32_t part = 0; part < plan.parts; ++part) {
        std::string h(316, '\0');
        h[0] = 4;
        h[2] = 'R';
        h[3] = '1';
        PutBe32(h, 4, 77);
        PutBe32(h, 8, part + 1);
        PutBe32(h, 44, 2048);
        PutBe32(h, 48, 1080);
        PutBe32(h, 52, plan.rateNumerator);
        PutBe16(h, 56, plan.rateDenominator);
        h[58] = static_cast<char>(channels);
        // At most 255 bytes are copied, ending at offset 314 of 316, so the name is followed by a
        // NUL whatever its length.
        std::memcpy(h.data() + 59, plan.recordedName.data(), std::min<size_t>(plan.recordedName.size(), 255));
        std::string f;
        Gen1Atom(f, "VED1", h);
        // Taking differences of rounded-down shares loses no frame: 7 frames in 3 parts give 2, 2
        // and 3. Audio blocks are shared out the same way.
        const uint32_t firstFrame = plan.frames * part / plan.parts;
        const uint32_t frames = plan.frames * (part + 1) / plan.parts - firstFrame;
        const size_t firstBlock = blocks * part / plan.parts;
        const size_t partBlocks = blocks * (part + 1) / plan.parts - firstBlock;
        // Frames and audio blocks alternate until the shorter list runs out, then the rest of the
        // longer one follows.
        for (uint32_t i = 0; i < std::max<size_t>(frames, partBlocks); ++i) {
            if (i < frames) {
                const uint32_t frame = firstFrame + i;
                std::string p(28, '\0');
                // Frame numbers count from 1 through the whole clip, not per part.
                PutBe32(p, 4, frame + 1);
                p[8] = 4;
                PutBe32(p, 16, 2048);
                PutBe32(p, 20, 1080);
                const std::vector<uint8_t>& t = frame == 0 ? plan.tags : std::vector<uint8_t>{};
                PutBe32(p, 24, static_cast<uint32_t>(t.size()));
                p.append(t.begin(), t.end());
                const std::vector<uint8_t> picture = FillerCompactPicture(600, 4, static_cast<uint8_t>(frame));
                p.append(picture.begin(), picture.end());
                Gen1Atom(f, "VEDV", p);
            }
            if (i < partBlocks) {
                const uint32_t n = plan.audioBlocks[firstBlock + i];
                std::string p(28, '\0');
                PutBe32(p, 4, 48000);
                // Counts samples over all channels: a block of 1000 with 2 channels stores 2000
                // and carries 8000 bytes.
                PutBe32(p, 8, n * channels);
                p[16] = static_cast<char>((1u << channels) - 1);  // channel mask
                p[17] = 32;  // bits per sample
                p[18] = 4;
                std::string data(size_t(n) * 4 * channels, '\0');
                // Samples are interleaved by channel: with 2 channels, position 1 of channel 1 is
                // sample 3, at byte 12.
                for (uint32_t k = 0; k < n; ++k)
                    for (uint32_t c = 0; c < channels; ++c)
                        PutBe32(data, (size_t(k) * channels + c) * 4, FirstGenerationSample(c, sample + k));
                sample += n;
                Gen1Atom(f, "VEDA", p + data);
            }
        }
        Gen1Atom(f, "RPAD", std::string(16, '\0'));
        char number[12];
        std::snprintf(number, sizeof number, "%03u", part + 1);
        // A clip of one part keeps the given path, whatever its name.
        WriteAll(plan.parts > 1 ? stem + number + ".V3D" : path, f);
    }
}

void WriteFirstGenerationClip(const std::string& path, uint32_t frames,
                              const std::vector<uint32_t>& audioBlocks,
                              const std::vector<uint8_t>& tags, const std::string& recordedName,
                              uint32_t rateNumerator, uint16_t rateDenominator) {
    // Channel and part counts stay at the plan's defaults.
    FirstGenerationPlan plan;
    plan.frames = frames;
    plan.audioBlocks = audioBlocks;
    plan.tags = tags;
    plan.recordedName = recordedName;
    plan.rateNumerator = rateNumerator;
    plan.rateDenominator = rateDenominator;
    WriteFirstGenerationClip(path, plan);
}

}  // namespace reelgate_test
