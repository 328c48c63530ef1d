// Audio of a part file, on clips built byte by byte (the kit's writer writes no audio).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/container/PartFile.h"
#include "reelgate/v3dsdk/container/tests/ClipBuilder.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

// The big-endian size in front counts its own 8 header bytes too, so a 316-byte payload gives an
// atom size of 324.
void Atom(std::string& file, const char* code, const std::string& payload) {
    std::string a(8, '\0');
    PutBe32(a, 0, static_cast<uint32_t>(8 + payload.size()));
    std::memcpy(a.data() + 4, code, 4);
    file += a + payload;
}

// Rounds the file up to the next multiple of `unit` with zero bytes; 134 bytes become 4096, and a
// length that is already a multiple stays as it is.
void AlignTo(std::string& file, size_t unit) { file.resize((file.size() + unit - 1) / unit * unit, '\0'); }

// A first-generation audio atom of major 4 holding `count` 32-bit sample words.
void FirstGenerationAudio(std::string& file, uint32_t count, char fill) {
    std::string p(28, '\0');
    PutBe32(p, 4, 48000);
    // The count is in words over all channels, not in sample frames. With 2 channels, 1200 words
    // are 600 sample frames.
    PutBe32(p, 8, count);
    p[16] = 3;
    p[17] = 32;
    p[18] = 4;
    // The samples start 28 bytes into the payload, which is 36 bytes into the atom; the
    // expectations below rely on both distances.
    p += std::string(count * 4, fill);
    Atom(file, "VEDA", p);
}

// Builds a 324-byte header atom, then one 512-byte frame atom and one audio atom for each entry of
// `blocks`. The file therefore ends in audio and not in a frame, which lets the reader count every
// frame although there is no footer.
std::string FirstGenerationClipWithAudio(const std::vector<uint32_t>& blocks) {
    std::string f(8, '\0');
    std::string h(316, '\0');
    h[0] = 4;
    h[2] = 'R';
    h[3] = '1';
    PutBe32(h, 44, 1920);
    PutBe32(h, 48, 1080);
    PutBe32(h, 52, 25);
    PutBe16(h, 56, 1);
    h[58] = 2;  // channels
    f.clear();
    Atom(f, "VED1", h);
    std::string frame(504, '\x01');
    frame[8] = 4;
    for (size_t i = 0; i < blocks.size(); ++i) {
        Atom(f, "VEDV", frame);
        // Each block is filled with its own letter, so a read from the wrong block shows in the
        // first byte.
        FirstGenerationAudio(f, blocks[i], static_cast<char>('a' + i));
    }
    return f;
}

std::string PathOf(const char* name) { return (suite::test::testFolder() / name).string(); }

}  // namespace

TEST(PartAudio, SampleCountsReadsAndLocations) {
    const std::string path = PathOf("audio.V3D");
    // Sample words: 1200, 600, 300 (4800, 2400 and 1200 bytes); 2 channels of 4 bytes each.
    WriteAll(path, FirstGenerationClipWithAudio({1200, 600, 300}));
    PartFile part;
    PartHeader header;
    ASSERT_EQ(part.Open(path.c_str(), &header), 0);
    EXPECT_EQ(header.frameCount, 3u);
    EXPECT_EQ(header.channelCount, 2u);
    ASSERT_EQ(header.audioBlockCount, 3u);
    // Samples are counted per channel: 1200, 600 and 300 words over 2 channels give 600, 300 and
    // 150.
    EXPECT_EQ(header.audioSampleCount, 600u + 300u + 150u);

    std::vector<uint8_t> out(header.maxAudioBlockSize);
    // Blocks are numbered from 1 and the result is in bytes: 1200 words of 4 bytes are 4800.
    EXPECT_EQ(part.ReadAudioSamples(1, out.data()), 4800u);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[4799], 'a');
    EXPECT_EQ(part.ReadAudioSamples(2, out.data()), 2400u);
    EXPECT_EQ(out[0], 'b');
    // The returned size is that of the whole atom, 1236 bytes, although the buffer receives it
    // without the 8 header bytes.
    EXPECT_EQ(part.ReadAudioBlock(3, out.data()), 36u + 1200u);
    EXPECT_EQ(out[28], 'c');  // the payload starts after the atom header
    EXPECT_EQ(part.ReadAudioSamples(4, out.data()), 0u);
    EXPECT_EQ(part.ReadAudioSpan(2, 100, 50, out.data()), 50u);
    // Start and length are bytes within the block. Block 2 has 2400 bytes, so 50 bytes from 2390
    // on are cut to 10, and a start past the end gives 0.
    EXPECT_EQ(part.ReadAudioSpan(2, 2390, 50, out.data()), 10u);
    EXPECT_EQ(part.ReadAudioSpan(2, 5000, 50, out.data()), 0u);

    uint64_t offset = 0, size = 0;
    ASSERT_TRUE(part.AudioBlockLocation(2, offset, size));
    EXPECT_EQ(size, 2400u);
    const std::string raw = ReadAll(path);
    // The location is that of the samples, not of the atom. Going back 36 bytes reaches the atom's
    // start, and 4 more forward its code.
    EXPECT_EQ(raw.substr(offset - 36 + 4, 4), "VEDA");
}

TEST(PartAudio, TrimAudio) {
    const std::string path = PathOf("trim.V3D");
    WriteAll(path, FirstGenerationClipWithAudio({1200, 600, 300}));
    {
        PartFile part;
        ASSERT_EQ(part.Open(path.c_str(), nullptr), 0);
        // `blocks` goes in as the current block count and comes back as the count that is left; a
        // refused trim leaves it alone.
        uint32_t blocks = 3;
        EXPECT_FALSE(part.TrimAudio(1051, blocks));
        EXPECT_EQ(blocks, 3u);
        EXPECT_EQ(part.AudioSampleCount(), 1050u);
        // 150 from the last block and 50 from the middle one.
        ASSERT_TRUE(part.TrimAudio(200, blocks));
        EXPECT_EQ(blocks, 2u);
        EXPECT_EQ(part.AudioSampleCount(), 850u);
        uint64_t offset = 0, size = 0;
        ASSERT_TRUE(part.AudioBlockLocation(2, offset, size));
        // The middle block loses 50 of its 300 sample frames, which leaves 250 of 2 channels × 4
        // bytes.
        EXPECT_EQ(size, 250u * 8);
    }
    {
        PartFile part;
        // A trim changes only the open part, not the file: after a new Open all 1050 sample frames
        // can be trimmed again.
        ASSERT_EQ(part.Open(path.c_str(), nullptr), 0);
        uint32_t blocks = 3;
        ASSERT_TRUE(part.TrimAudio(1050, blocks));
        EXPECT_EQ(blocks, 1u);
        // Trimming the whole length is accepted but leaves one sample frame in one block, so the
        // audio never becomes empty here.
        EXPECT_EQ(part.AudioSampleCount(), 1u);
        EXPECT_EQ(part.AudioBlockCount(), 1u);
    }
    {
        WriteAll(path, FirstGenerationClipWithAudio({1200}));
        PartFile part;
        PartHeader header;
        ASSERT_EQ(part.Open(path.c_str(), &header), 0);
        EXPECT_EQ(header.audioSampleCount, 600u);
    }
}

// Runs the same file under two firmware builds. Only the build tag differs, so any difference in
// channel or sample count comes from the build number alone.
TEST(PartAudio, DoubledCountFirmwareReportsTwiceTheChannels) {
    for (int32_t build : {41115, 12345}) {
        SCOPED_TRACE(build);
        std::string f;
        std::string h(60, '\0');
        h[0] = 5;
        h[2] = 'R';
        h[3] = '2';
        h[4] = 1;   // camera model
        // The alignment is an exponent: 2 to the power of 12 is 4096, the unit that AlignTo uses
        // below.
        h[6] = 12;  // alignment
        PutBe16(h, 40, 1);
        h[56] = 1;  // one track
        h[57] = 1;  // one audio entry
        std::string track(24, '\0');
        std::memcpy(track.data(), "rdi1", 4);
        PutBe32(track, 8, 1920);
        PutBe32(track, 12, 1080);
        track[16] = 0x11;
        PutBe16(track, 18, 1);
        PutBe32(track, 20, 25);
        std::string audio(20, '\0');
        PutBe32(audio, 8, 0x0000000F);  // one channel
        std::string tags(8, '\0');
        PutBe16(tags, 0, 8);
        PutBe16(tags, 2, 0x1000 | 101);
        // This tag value is what comes back as header.firmwareBuild.
        PutBe32(tags, 4, static_cast<uint32_t>(build));
        std::string lengths(2, '\0');
        // The length of the tag block stands in front of the block itself and must match the 8
        // bytes of `tags`.
        PutBe16(lengths, 0, 8);
        // The order is fixed: 60 header bytes, track entries, audio entries, the tag length, then
        // the tags. With the atom header this comes to 122 bytes.
        Atom(f, "VED2", h + track + audio + lengths + tags);
        AlignTo(f, 4096);
        std::string frame(200, '\0');
        frame[0] = 5;
        for (int i = 0; i < 3; ++i) {
            Atom(f, "RDI1", frame);
            AlignTo(f, 4096);
            // One block after the first frame carries all the audio, so the file still ends in a
            // frame.
            if (i == 0) {
                // 7296 sample frames of one channel: 1.9 × 48000 / 25 × 2 frames.
                Atom(f, "VEDA", std::string(120, '\0') + std::string(7296 * 4, 's'));
                AlignTo(f, 4096);
            }
        }
        const std::string path = PathOf("doubled.V3D");
        WriteAll(path, f);
        PartFile part;
        PartHeader header;
        ASSERT_EQ(part.Open(path.c_str(), &header), 0);
        EXPECT_EQ(header.frameCount, 2u);  // the last frame of the walk is dropped
        EXPECT_EQ(header.firmwareBuild, build);
        EXPECT_EQ(header.channelCount, build == 41115 ? 2u : 1u);
        // The block holds 7296 × 4 = 29184 bytes. Read as 2 channels that is 3648 sample frames,
        // as 1 channel 7296.
        EXPECT_EQ(header.audioSampleCount, build == 41115 ? 3648u : 7296u);
    }
}
