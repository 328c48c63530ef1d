/*
 * Writes part files with PartFile, reads their raw bytes back, and checks both the layout on disk
 * and what a second PartFile reports about it. A part gets its index and footer when it is closed,
 * so the writer has to leave its scope or be closed before the bytes are read. Round trips run
 * once through the footer and once with the footer cut off, where the reader walks the atoms
 * instead. The damage tests patch single fields at offsets that follow from the layout: a header
 * block, padded frames, the index and the footer. Results are numbers: 0 is success, and the
 * meaning of the others depends on the call.
 */
#include "reelgate/v3dsdk/container/PartFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/container/tests/ClipBuilder.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

// The two identifiers share no byte value, so a mix-up of clip and part cannot pass a comparison.
const uint8_t kClipId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kPartId[16] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
                             0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

std::string PathOf(const char* name) { return (suite::test::testFolder() / name).string(); }

// Joins the clip identifier and the part identifier, in this order, to the 32 bytes that the
// expected atoms are built with. Callers pass Ids().data() from a temporary, which lives only
// until the end of that full expression, so the pointer must not be kept.
std::vector<uint8_t> Ids() {
    std::vector<uint8_t> ids(32);
    std::memcpy(ids.data(), kClipId, 16);
    std::memcpy(ids.data() + 16, kPartId, 16);
    return ids;
}

// Creates a part with the fixed picture size and rate that the tests later compare. The frames
// given here only describe the tracks for the header; they are not stored, so a test still has to
// write its first frame.
int CreatePart(PartFile& part, const std::string& path, uint32_t version, TestFrame& first,
               TestFrame* second = nullptr, uint32_t partNumber = 1) {
    // The atom only borrows the buffer; the TestFrame stays its owner and has to live through the
    // call.
    const FrameAtom a{first.buffer.get(), first.size};
    const FrameAtom b{second ? second->buffer.get() : nullptr, second ? second->size : 0};
    // A null last argument is what makes a one-track part, so `b` is passed on only when there is
    // a second frame.
    return part.Create(path.c_str(), version, kClipId, kPartId, partNumber, 1, 4096, 2160, 24000,
                       1001, 0x77, "A001_C002_001.V3D", a, second ? &b : nullptr);
}

// Writes one frame for each track. The number of atoms has to match the tracks given to Create,
// otherwise WriteFrame returns 4.
int Write(PartFile& part, TestFrame& frame, TestFrame* second = nullptr) {
    const FrameAtom a{frame.buffer.get(), frame.size};
    const FrameAtom b{second ? second->buffer.get() : nullptr, second ? second->size : 0};
    return part.WriteFrame(a, second ? &b : nullptr);
}

// The payload that a frame read returns: the atom less its 8 header bytes.
std::vector<uint8_t> Payload(const Bytes& atom) { return {atom.begin() + 8, atom.end()}; }

// Reads frame `n` and cuts the buffer to the frame's real length. `max` has to cover the largest
// frame, since the read is given no buffer size. A failed read returns an empty vector, which
// matches no expected payload.
std::vector<uint8_t> ReadBack(PartFile& part, uint32_t n, bool secondTrack, uint32_t max) {
    std::vector<uint8_t> out(max);
    const bool ok = secondTrack ? part.ReadFrameSecondTrack(n, out.data())
                                : part.ReadFrame(n, out.data());
    if (!ok) return {};
    // The read reports only success, so the length is taken from the frame's location.
    uint64_t offset = 0, size = 0;
    if (secondTrack)
        part.FrameLocationSecondTrack(n, offset, size);
    else
        part.FrameLocation(n, offset, size);
    // The location's size includes the 8 header bytes, which the read leaves out.
    out.resize(size - 8);
    return out;
}

}  // namespace

// Covers one track of the second generation: layout on disk, header fields, frame contents and the
// limits of the frame numbers.
TEST(PartFile, SecondGenerationRoundTripFromFooterAndFromScan) {
    const std::string path = PathOf("A001_C002_001.V3D");
    std::vector<TestFrame> frames;
    // The frames grow by 3000 bytes each, so the third is the largest and decides maxFrameSize
    // below.
    for (uint8_t i = 0; i < 3; ++i) frames.push_back(MakeSecondGenerationFrame(5000 + 3000 * i, 40, 0x11, i));
    std::vector<Bytes> expected;
    {
        PartFile part;
        ASSERT_EQ(CreatePart(part, path, 0x500, frames[0]), 0);
        for (uint8_t i = 0; i < 3; ++i) {
            ASSERT_EQ(Write(part, frames[i]), 0);
            // Frames are numbered from 1 in the file, so loop index 0 is expected as number 1.
            expected.push_back(ExpectedSecondGenerationAtom(frames[i].original, '1', Ids().data(), 1, i + 1));
        }
    }
    // The writer's scope has ended, so index and footer are in the file by now.
    const std::string raw = ReadAll(path);
    ASSERT_EQ(raw.size() % 4096, 0u);
    EXPECT_EQ(raw.substr(4, 4), "VED2");
    // The fixed part is 8 atom header bytes, 60 header bytes, 24 for the track and 2 for the tag
    // length, 94 in all; the 40 tag bytes follow.
    EXPECT_EQ(Be32(raw, 0), 94u + 40u);
    EXPECT_EQ(raw.substr(raw.size() - 4096 + 4, 4), "REOB");  // one footer block at the end
    // The footer records the size of the whole file, itself included.
    EXPECT_EQ(Be32(raw, raw.size() - 4096 + 68), raw.size());

    // The uncut pass has to come first, because the second pass overwrites the file with the
    // shortened bytes.
    for (bool cutFooter : {false, true}) {
        SCOPED_TRACE(cutFooter ? "scan" : "footer");
        // Only the footer's 4096 bytes go; the index atom stays behind the last frame. The file
        // thus does not end in a frame, and the walk still counts all three.
        if (cutFooter) WriteAll(path, raw.substr(0, raw.size() - 4096));
        PartFile part;
        PartHeader header;
        ASSERT_EQ(part.Open(path.c_str(), &header), 0);
        EXPECT_EQ(header.frameCount, 3u);
        EXPECT_EQ(header.major, 5u);
        EXPECT_EQ(header.width, 4096u);
        EXPECT_EQ(header.height, 2160u);
        EXPECT_EQ(header.rateNumerator, 24000u);
        EXPECT_EQ(header.rateDenominator, 1001u);
        EXPECT_EQ(header.partNumber, 1u);
        EXPECT_EQ(header.cameraType, 2u);
        EXPECT_EQ(std::memcmp(header.clipIdentifier, kClipId, 16), 0);
        // This is the size of a whole atom, so a buffer of this size has 8 bytes more than the
        // largest read needs.
        EXPECT_EQ(header.maxFrameSize, expected[2].size());
        for (uint32_t n = 1; n <= 3; ++n) {
            EXPECT_EQ(ReadBack(part, n, false, header.maxFrameSize), Payload(expected[n - 1]));
            uint64_t offset = 0, size = 0;
            ASSERT_TRUE(part.FrameLocation(n, offset, size));
            // Each frame starts on a multiple of 4096, which depends on the padding that the write
            // puts after the frame before it.
            EXPECT_EQ(offset % 4096, 0u);
        }
        std::vector<uint8_t> out(header.maxFrameSize);
        // Valid numbers are 1 to 3; 0 and 4 lie just outside on either side.
        EXPECT_FALSE(part.ReadFrame(0, out.data()));
        EXPECT_FALSE(part.ReadFrame(4, out.data()));
        EXPECT_FALSE(part.ReadFrameSecondTrack(1, out.data()));
    }
}

// Writes two tracks under two versions that use the track codes the other way round. For 0x505 the
// first track is stored as RDI2 and the second as RDI1, for 0x50A it is the reverse, and reading
// has to hide this from the caller.
TEST(PartFile, SecondGenerationTwoTracksInBothOrders) {
    for (uint32_t version : {0x50Au, 0x505u}) {
        SCOPED_TRACE(version);
        const std::string path = PathOf(version == 0x505 ? "swapped_001.V3D" : "plain_001.V3D");
        std::vector<TestFrame> a, x;
        for (uint8_t i = 0; i < 3; ++i) {
            // The low byte of the version, 10 or 5, is passed to the frame builder too, so that
            // frames and part agree on it.
            a.push_back(MakeSecondGenerationFrame(4000 + 100 * i, 24, 0x13, i, version & 0xFF));
            // The second track's frames are about 2000 bytes larger than the first's, so exchanged
            // tracks differ in length as well as in content.
            x.push_back(MakeSecondGenerationFrame(6000 + 100 * i, 24, 0x03, 100 + i, version & 0xFF));
        }
        const bool swapped = version == 0x505;
        std::vector<Bytes> ea, ex;
        {
            PartFile part;
            ASSERT_EQ(CreatePart(part, path, version, a[0], &x[0]), 0);
            for (uint8_t i = 0; i < 3; ++i) {
                ASSERT_EQ(Write(part, a[i], &x[i]), 0);
                ea.push_back(ExpectedSecondGenerationAtom(a[i].original, swapped ? '2' : '1', Ids().data(), 1, i + 1));
                ex.push_back(ExpectedSecondGenerationAtom(x[i].original, swapped ? '1' : '2', Ids().data(), 1, i + 1));
            }
            // The refused write adds nothing: the reader below still finds three frames.
            EXPECT_EQ(Write(part, a[0]), 4);  // one track where two were created
        }
        const std::string raw = ReadAll(path);
        // Each frame writes the second track's atom first.
        EXPECT_EQ(raw.substr(4096 + 4, 4), swapped ? "RDI1" : "RDI2");
        // The second track adds another 24-byte entry to the 94 fixed bytes, which makes 118; the
        // tag block is 24 bytes here.
        EXPECT_EQ(Be32(raw, 0), 118u + 24u);
        for (bool cutFooter : {false, true}) {
            SCOPED_TRACE(cutFooter ? "scan" : "footer");
            if (cutFooter) WriteAll(path, raw.substr(0, raw.size() - 4096));
            PartFile part;
            PartHeader header;
            ASSERT_EQ(part.Open(path.c_str(), &header), 0);
            EXPECT_EQ(header.frameCount, 3u);
            EXPECT_EQ(header.hdrvTracks, 1);
            for (uint32_t n = 1; n <= 3; ++n) {
                // One maximum serves both tracks, so it has to cover the larger second-track
                // frames as well.
                EXPECT_EQ(ReadBack(part, n, false, header.maxFrameSize), Payload(ea[n - 1]));
                EXPECT_EQ(ReadBack(part, n, true, header.maxFrameSize), Payload(ex[n - 1]));
            }
        }
    }
}

// Covers the first generation, whose frames are padded to multiples of 512 by atoms of their own,
// and whose header and footer are not padded to a block.
TEST(PartFile, FirstGenerationRoundTripWithPadding) {
    const std::string path = PathOf("R001_001.V3D");
    std::vector<TestFrame> frames;
    // 956 picture bytes, 36 bytes of headers and 8 tag bytes add up to 1000. The size is chosen so
    // that the frame ends off a multiple of 512 and padding has to follow.
    frames.push_back(MakeFirstGenerationFrame(1000 - 36 - 8, 8, 1));  // a 1000-byte atom
    frames.push_back(MakeFirstGenerationFrame(3000, 20, 2));
    frames.push_back(MakeFirstGenerationFrame(504, 0, 3));
    ASSERT_EQ(frames[0].size, 1000u);
    std::vector<Bytes> expected;
    {
        PartFile part;
        ASSERT_EQ(CreatePart(part, path, 0x402, frames[0]), 0);
        for (uint8_t i = 0; i < 3; ++i) {
            expected.push_back(ExpectedFirstGenerationAtom(frames[i].original, i + 1));
            ASSERT_EQ(Write(part, frames[i]), 0);
        }
    }
    const std::string raw = ReadAll(path);
    EXPECT_EQ(raw.substr(4, 4), "VED1");
    // 8 atom header bytes and a fixed 316 bytes. The first frame's 8 tag bytes do not add to it.
    EXPECT_EQ(Be32(raw, 0), 324u);
    // Version 0x402 is stored as two bytes, the major 4 and then the minor 2.
    EXPECT_EQ(raw[8], 4);
    EXPECT_EQ(raw[9], 2);
    EXPECT_EQ(Be16(raw, 18), 1u);
    // The name lies 59 bytes into the header payload and ends in a zero byte, on which this
    // comparison depends.
    EXPECT_STREQ(raw.c_str() + 67, "A001_C002_001.V3D");
    // The 1000-byte frame at 324 ends at 1324; a 212-byte "RPAD" takes it to 1536.
    EXPECT_EQ(raw.substr(324 + 4, 4), "VEDV");
    // The 212 bytes include the padding atom's own header: 1324 + 212 = 1536, which is 3 × 512.
    EXPECT_EQ(Be32(raw, 1324), 212u);
    EXPECT_EQ(raw.substr(1328, 4), "RPAD");
    EXPECT_EQ(raw.substr(1536 + 4, 4), "VEDV");
    // The footer of this generation is just 56 bytes at the very end, so it is found from the file
    // size.
    const size_t footer = raw.size() - 56;
    EXPECT_EQ(raw.substr(footer + 4, 4), "REOB");
    // The footer holds the frame count at 24 and the file size at 32.
    EXPECT_EQ(Be32(raw, footer + 24), 3u);
    EXPECT_EQ(Be32(raw, footer + 32), raw.size());

    for (bool cutFooter : {false, true}) {
        SCOPED_TRACE(cutFooter ? "scan" : "footer");
        if (cutFooter) WriteAll(path, raw.substr(0, footer));
        PartFile part;
        PartHeader header;
        ASSERT_EQ(part.Open(path.c_str(), &header), 0);
        EXPECT_EQ(header.frameCount, 3u);
        EXPECT_EQ(header.cameraType, 0x5231u);
        // This generation gives back the plain clip value that CreatePart passes in; the
        // second-generation test compares the 16-byte identifier instead.
        EXPECT_EQ(header.clipValue, 0x77u);
        EXPECT_EQ(header.major, 4u);
        EXPECT_STREQ(header.fileName, "A001_C002_001.V3D");
        EXPECT_EQ(header.audioBlockCount, 0u);
        for (uint32_t n = 1; n <= 3; ++n)
            EXPECT_EQ(ReadBack(part, n, false, header.maxFrameSize), Payload(expected[n - 1]));
    }
}

// Imitates a recording that stopped in the middle of a frame, before index and footer were
// written. The reader has to keep the whole frames and give up the torn one.
TEST(PartFile, InterruptedRecordingLosesItsLastFrame) {
    const std::string path = PathOf("cut_001.V3D");
    std::vector<TestFrame> frames;
    for (uint8_t i = 0; i < 3; ++i) frames.push_back(MakeSecondGenerationFrame(5000, 8, 0x11, i));
    {
        PartFile part;
        ASSERT_EQ(CreatePart(part, path, 0x500, frames[0]), 0);
        // A 5000-byte picture with its headers needs more than one block of 4096, so each frame
        // takes 8192 bytes.
        for (auto& f : frames) ASSERT_EQ(Write(part, f), 0);
    }
    std::string raw = ReadAll(path);
    // Header block, then frames of 8192 bytes each; cut inside the third frame.
    WriteAll(path, raw.substr(0, 4096 + 2 * 8192 + 3000));
    PartFile part;
    PartHeader header;
    ASSERT_EQ(part.Open(path.c_str(), &header), 0);
    // Frames 1 and 2 are whole and stay; of frame 3 only 3000 bytes are there.
    EXPECT_EQ(header.frameCount, 2u);
}

// Create must never overwrite a recording: an existing path gives 1 and the file keeps its bytes.
// Bad arguments give 4, a null path 1, and a path that cannot be created 2.
TEST(PartFile, CreateRefusesExistingFilesAndBadArguments) {
    const std::string path = PathOf("exists_001.V3D");
    suite::test::writeFile(path, "keep me");
    TestFrame f = MakeSecondGenerationFrame(4000, 8, 0x11, 1);
    PartFile part;
    EXPECT_EQ(CreatePart(part, path, 0x500, f), 1);
    EXPECT_EQ(suite::test::readFile(path), "keep me");

    const FrameAtom a{f.buffer.get(), f.size};
    const std::string fresh = PathOf("fresh_001.V3D");
    EXPECT_EQ(part.Create(nullptr, 0x500, kClipId, kPartId, 1, 1, 1, 1, 1, 1, 0, "", a, nullptr), 1);
    // This call and the next three each spoil one argument: a zero after the part number, a null
    // clip identifier, part number 0, and a second track for a first-generation version.
    EXPECT_EQ(part.Create(fresh.c_str(), 0x500, kClipId, kPartId, 1, 0, 1, 1, 1, 1, 0, "", a, nullptr), 4);
    EXPECT_EQ(part.Create(fresh.c_str(), 0x500, nullptr, kPartId, 1, 1, 1, 1, 1, 1, 0, "", a, nullptr), 4);
    EXPECT_EQ(part.Create(fresh.c_str(), 0x500, kClipId, kPartId, 0, 1, 1, 1, 1, 1, 0, "", a, nullptr), 4);
    EXPECT_EQ(part.Create(fresh.c_str(), 0x402, kClipId, kPartId, 1, 1, 1, 1, 1, 1, 0, "", a, &a), 4);
    // A refused call must leave no file behind, or the next attempt on that path would fail as
    // already existing.
    EXPECT_FALSE(std::filesystem::exists(fresh));
    // Create does not make folders, so a path below a folder that is not there gives 2.
    EXPECT_EQ(part.Create(PathOf("no/such/folder.V3D").c_str(), 0x500, kClipId, kPartId, 1, 1, 1, 1,
                          1, 1, 0, "", a, nullptr),
              2);
}

// A part closed before its first frame holds nothing but its header. The second generation pads
// that header to 4096 bytes, the first leaves it at 324.
TEST(PartFile, ClosingWithoutFramesWritesNoIndexAndNoFooter) {
    for (uint32_t version : {0x500u, 0x403u}) {
        const std::string path = PathOf(version == 0x500 ? "empty2.V3D" : "empty1.V3D");
        TestFrame f = version == 0x500 ? MakeSecondGenerationFrame(4000, 8, 0x11, 1)
                                       : MakeFirstGenerationFrame(600, 0, 1);
        {
            PartFile part;
            ASSERT_EQ(CreatePart(part, path, version, f), 0);
        }
        EXPECT_EQ(std::filesystem::file_size(path), version == 0x500 ? 4096u : 324u);
    }
}

// The limit covers the whole finished file, so a write has to leave room for the index and footer
// that follow at close.
TEST(PartFile, SizeLimitMakesThePartFull) {
    const std::string path = PathOf("full_001.V3D");
    std::vector<TestFrame> frames;
    for (uint8_t i = 0; i < 4; ++i) frames.push_back(MakeSecondGenerationFrame(5000, 8, 0x11, i));
    {
        PartFile part;
        // Header 4096 + two frames of 8192 + index 4096 + footer 4096.
        part.SetSizeLimit(4096 + 2 * 8192 + 4096 + 4096);
        ASSERT_EQ(CreatePart(part, path, 0x500, frames[0]), 0);
        EXPECT_EQ(Write(part, frames[0]), 0);
        EXPECT_EQ(Write(part, frames[1]), 0);
        // The limit is 28672 bytes. A third frame would end at 28672 already, and index and footer
        // would take the file to 36864, so the write returns 1.
        EXPECT_EQ(Write(part, frames[2]), 1);
        EXPECT_TRUE(part.IsFull());
    }
    const std::string raw = ReadAll(path);
    // The file may reach the limit exactly; only going beyond it is refused.
    EXPECT_EQ(raw.size(), 4096u + 2 * 8192 + 4096 + 4096);
    // A part closed because it was full ends in "REOF", where the other second-generation parts
    // end in "REOB".
    EXPECT_EQ(raw.substr(raw.size() - 4096 + 4, 4), "REOF");
    PartFile part;
    PartHeader header;
    ASSERT_EQ(part.Open(path.c_str(), &header), 0);
    // Only the two accepted frames are counted, not the refused third.
    EXPECT_EQ(header.frameCount, 2u);
}

// Goes through the frames that Create and WriteFrame turn down. After each refusal the part has to
// stay usable and hold nothing of the refused frame, which the final count of 1 checks.
TEST(PartFile, FramesThatCannotBeTakenAreRefused) {
    const std::string path = PathOf("refuse_001.V3D");
    // A metadata tag block too large for the 4096-byte header block fails the header write.
    TestFrame huge = MakeSecondGenerationFrame(4000, 4096 - 96 - 24 + 1, 0x11, 1);
    PartFile part;
    EXPECT_EQ(CreatePart(part, path, 0x500, huge), 3);
    // A failed header write leaves no file, so the same path and the same PartFile can be used for
    // the next Create.
    EXPECT_FALSE(std::filesystem::exists(path));
    // 3976 tag bytes are the most that fit; the frame above has 3977.
    TestFrame fits = MakeSecondGenerationFrame(4000, 4096 - 96 - 24, 0x11, 1);
    ASSERT_EQ(CreatePart(part, path, 0x500, fits), 0);
    // The tag limit holds for every frame and not just for the one that Create sees.
    EXPECT_EQ(Write(part, huge), 3);
    EXPECT_EQ(Write(part, fits), 0);

    TestFrame badPicture = MakeSecondGenerationFrame(4000, 8, 0x11, 2);
    badPicture.buffer->Data()[96 + 32 + 1] = 0x15;  // not a compact picture header we know
    EXPECT_EQ(Write(part, badPicture), 3);

    // A buffer without room for the padding to 4096.
    TestFrame tight = MakeSecondGenerationFrame(4000, 8, 0x11, 3);
    // The window covers the frame's own memory with only 10 spare bytes behind it. The padding
    // goes into the caller's buffer, so a buffer that ends before the next multiple of 4096 is
    // refused.
    ByteBuffer window(tight.buffer->Data(), tight.size + 10);
    EXPECT_EQ(part.WriteFrame(FrameAtom{&window, tight.size}, nullptr), 3);
    EXPECT_EQ(part.WriteFrame(FrameAtom{tight.buffer.get(), 0}, nullptr), 3);
    FrameAtom secondTrack{tight.buffer.get(), tight.size};
    // The reverse of the two-track test: a second atom for a part created with one track gives 4,
    // not 3.
    EXPECT_EQ(part.WriteFrame(FrameAtom{tight.buffer.get(), tight.size}, &secondTrack), 4);
    // `part` is still in scope here, so it has to be closed by hand before the reader opens the
    // same file.
    part.Close();

    PartFile reader;
    PartHeader header;
    ASSERT_EQ(reader.Open(path.c_str(), &header), 0);
    EXPECT_EQ(header.frameCount, 1u);
}

// Files made corrupt on purpose are refused with 3, never read out of bounds.
TEST(PartFile, CorruptFilesAreRefused) {
    // Every bad file below is derived from this intact part of one frame, apart from the empty and
    // the garbage one.
    const std::string good = PathOf("good_001.V3D");
    {
        TestFrame f = MakeSecondGenerationFrame(4000, 8, 0x11, 1);
        PartFile part;
        ASSERT_EQ(CreatePart(part, good, 0x500, f), 0);
        ASSERT_EQ(Write(part, f), 0);
    }
    const std::string raw = ReadAll(good);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases;
    // An empty file can be opened but holds no header, so it counts as damaged with 3 and not as
    // absent with 2.
    cases.push_back({"empty", ""});
    cases.push_back({"garbage", std::string(10000, '\x5A')});
    // The header atom is 94 + 8 = 102 bytes long, so a cut at 60 ends inside it.
    cases.push_back({"truncated header", raw.substr(0, 60)});
    {
        std::string s = raw;
        // File offsets are 8 higher than payload offsets: the track count is payload byte 56, the
        // alignment below is byte 6 and the major byte 0.
        s[64] = 0;  // no video track
        cases.push_back({"no tracks", s});
    }
    {
        std::string s = raw;
        s[14] = 11;  // alignment exponent below 12
        cases.push_back({"alignment 11", s});
    }
    {
        std::string s = raw;
        s[8] = 4;  // a second-generation header of major 4
        cases.push_back({"wrong major", s});
    }
    {
        std::string s = raw;
        // The track entry starts at 68 and is 24 bytes long, so the tag length stands at 92. A
        // length of 65535 reaches far past the 102-byte header.
        PutBe16(s, 68 + 24, 0xFFFF);  // tag block length past the header atom
        cases.push_back({"tag block too long", s});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf("bad.V3D");
        WriteAll(path, c.bytes);
        PartFile part;
        PartHeader header;
        // The check does not stop the loop, so one wrongly accepted file does not hide the
        // remaining cases.
        EXPECT_EQ(part.Open(path.c_str(), &header), 3);
    }
    PartFile part;
    // Open keeps its codes apart: 1 for a null path, 2 for a file that is not there, 3 for damaged
    // content.
    EXPECT_EQ(part.Open(nullptr, nullptr), 1);
    EXPECT_EQ(part.Open(PathOf("missing.V3D").c_str(), nullptr), 2);
}

// Separates two kinds of damage. An index that is not recognised is replaced by the walk and costs
// nothing, while an index with wild entries is accepted, and only the reads of those frames fail.
TEST(PartFile, BrokenIndexFallsBackToTheScanAndWildEntriesFailTheirReads) {
    const std::string path = PathOf("index_001.V3D");
    std::vector<TestFrame> frames;
    for (uint8_t i = 0; i < 2; ++i) frames.push_back(MakeSecondGenerationFrame(5000, 8, 0x11, i));
    {
        PartFile part;
        ASSERT_EQ(CreatePart(part, path, 0x500, frames[0]), 0);
        for (auto& f : frames) ASSERT_EQ(Write(part, f), 0);
    }
    const std::string raw = ReadAll(path);
    // Header block 4096 and two frames of 8192 put the index at 20480.
    const size_t index = 4096 + 2 * 8192;
    // Guards the patches below: if the layout changes, the test stops here instead of patching
    // unrelated bytes.
    ASSERT_EQ(raw.substr(index + 4, 4), "RII1");
    {
        std::string s = raw;
        s[index + 4] = 'X';  // the footer points at something that is not an index
        WriteAll(path, s);
        PartFile part;
        PartHeader header;
        ASSERT_EQ(part.Open(path.c_str(), &header), 0);
        EXPECT_EQ(header.frameCount, 2u);
        std::vector<uint8_t> out(header.maxFrameSize);
        EXPECT_TRUE(part.ReadFrame(2, out.data()));
    }
    {
        std::string s = raw;
        // Entries start 68 bytes into the index and are 12 bytes long, so the second one starts at
        // 80. An offset of 16777215 lies far beyond a file of under 30000 bytes.
        PutBe32(s, index + 68 + 12, 0x00FFFFFF);  // second entry's offset far past the end
        PutBe32(s, index + 68 + 8, 0x8000FFFF);   // first entry's size: top bit, not readable
        PutBe32(s, index + 68 + 4, 0x8000FFFF);
        WriteAll(path, s);
        PartFile part;
        PartHeader header;
        ASSERT_EQ(part.Open(path.c_str(), &header), 0);
        // The entries are still counted; a frame's place is only checked when the frame is read.
        EXPECT_EQ(header.frameCount, 2u);
        std::vector<uint8_t> out(header.maxFrameSize);
        EXPECT_FALSE(part.ReadFrame(1, out.data()));
        EXPECT_FALSE(part.ReadFrame(2, out.data()));
    }
}

// When the walk finds more frames in one track than in the other, the clip is as long as the
// shorter track, so that each frame number exists in both.
TEST(PartFile, ScanEvensOutTracksOfDifferentLengths) {
    const std::string path = PathOf("uneven_001.V3D");
    std::vector<TestFrame> a, x;
    for (uint8_t i = 0; i < 3; ++i) {
        // The last argument is the minor version and agrees with the 0x50A given to Create.
        a.push_back(MakeSecondGenerationFrame(4000, 8, 0x13, i, 10));
        x.push_back(MakeSecondGenerationFrame(4000, 8, 0x03, 50 + i, 10));
    }
    std::vector<Bytes> ex;
    {
        PartFile part;
        ASSERT_EQ(CreatePart(part, path, 0x50A, a[0], &x[0]), 0);
        for (uint8_t i = 0; i < 3; ++i) {
            ASSERT_EQ(Write(part, a[i], &x[i]), 0);
            ex.push_back(ExpectedSecondGenerationAtom(x[i].original, '2', Ids().data(), 1, i + 1));
        }
    }
    std::string raw = ReadAll(path);
    raw.resize(raw.size() - 4096);  // no footer: the atoms are walked
    // Frame 2's first-track atom (after the header and frame 1's two atoms, behind frame 2's
    // second-track atom) is made unrecognisable: track 1 has 2 frames, track 2 has 3.
    const size_t atom = 4096 + 3 * 8192;
    ASSERT_EQ(raw.substr(atom + 4, 4), "RDI1");
    // One changed letter is enough: the atom keeps its size, so the walk can step over it to frame
    // 3.
    raw[atom + 4] = 'X';
    WriteAll(path, raw);
    PartFile part;
    PartHeader header;
    ASSERT_EQ(part.Open(path.c_str(), &header), 0);
    // The tracks hold 2 and 3 frames, so the clip has 2.
    EXPECT_EQ(header.frameCount, 2u);
    EXPECT_EQ(ReadBack(part, 2, true, header.maxFrameSize), Payload(ex[1]));
    std::vector<uint8_t> out(header.maxFrameSize);
    // The second track's third frame is still in the file, but it lies beyond the common length
    // and cannot be read.
    EXPECT_FALSE(part.ReadFrameSecondTrack(3, out.data()));
}

// Counts and sizes a footer or an index claims beyond what the file holds are damage: the part
// is walked atom by atom instead (or refused when the walk finds no frame), and no count larger
// than the file's entries drives a loop or a caller's allocation.
TEST(PartFile, ClaimsBeyondTheFileAreBoundedByIt) {
    const std::string path = PathOf("claims_001.V3D");
    std::vector<TestFrame> frames;
    for (uint8_t i = 0; i < 2; ++i) frames.push_back(MakeSecondGenerationFrame(5000, 8, 0x11, i));
    {
        PartFile part;
        ASSERT_EQ(CreatePart(part, path, 0x500, frames[0]), 0);
        for (auto& f : frames) ASSERT_EQ(Write(part, f), 0);
    }
    const std::string raw = ReadAll(path);
    const size_t footer = raw.size() - 4096;
    const size_t index = 4096 + 2 * 8192;
    ASSERT_EQ(raw.substr(footer + 4, 4), "REOB");
    ASSERT_EQ(raw.substr(index + 4, 4), "RII1");
    // The footer's first audio entry (after the one track entry) claims billions of blocks.
    const auto claimAudio = [&](std::string& s) {
        // The track entry fills footer bytes 80 to 103, so the audio entry starts at 104. The
        // atom's size has to be raised to include it.
        PutBe32(s, footer, 256);  // room for the entry in the footer atom
        s[footer + 77] = 1;
        // Both kinds of entry keep their count 12 bytes in, so this is the audio entry's block
        // count, 4294967112.
        PutBe32(s, footer + 104 + 12, 0xFFFFFF48);
    };

    struct Case {
        const char* name;
        std::string bytes;
        // The result expected from Open; `frames` is compared only when that is 0.
        int result;
        uint32_t frames;
    };
    std::vector<Case> cases;
    {
        std::string s = raw;
        // Taken at its word, this count would drive a loop of four billion steps over an index of
        // two entries.
        PutBe32(s, footer + 80 + 12, 4000000000u);  // frames beyond the index's two entries
        cases.push_back({"frame count", s, 0, 2});
    }
    {
        std::string s = raw;
        PutBe32(s, footer + 80 + 12, 0);  // no frames, yet audio blocks
        claimAudio(s);
        cases.push_back({"audio without frames", s, 0, 2});
    }
    {
        // The same footer behind a header that no frame follows: nothing gives a clip.
        std::string s = raw;
        PutBe32(s, footer + 80 + 12, 0);
        claimAudio(s);
        // Just the header block followed by the footer: the footer's claim is rejected and the
        // walk finds no frame either, so Open returns 3.
        cases.push_back({"audio without any frame", raw.substr(0, 4096) + s.substr(footer), 3, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(path, c.bytes);
        PartFile part;
        PartHeader header;
        ASSERT_EQ(part.Open(path.c_str(), &header), c.result);
        // A refused file gives no header to check.
        if (c.result != 0) continue;
        EXPECT_EQ(header.frameCount, c.frames);
        // The claimed audio blocks must not appear, since the walk replaces everything the footer
        // said.
        EXPECT_EQ(header.audioBlockCount, 0u);
        EXPECT_EQ(header.audioSampleCount, 0u);
        EXPECT_EQ(ReadBack(part, 2, false, header.maxFrameSize), Payload(ExpectedSecondGenerationAtom(
                                                                    frames[1].original, '1', Ids().data(), 1, 2)));
    }

    // An index entry that claims a frame larger than the file: the largest size reported is
    // the file's, and the frame fails its read.
    std::string s = raw;
    // Unlike the 0x8000FFFF in the index test, this size has its top bit clear, so only its
    // comparison with the file can expose it.
    PutBe32(s, index + 68 + 12 + 8, 0x7FFFFFF0);  // the second entry's size
    WriteAll(path, s);
    PartFile part;
    PartHeader header;
    ASSERT_EQ(part.Open(path.c_str(), &header), 0);
    EXPECT_EQ(header.frameCount, 2u);
    // The size is capped at the file's length, so the buffer allocated below stays at 28672 bytes
    // instead of 2 GB.
    EXPECT_EQ(header.maxFrameSize, s.size());
    std::vector<uint8_t> out(header.maxFrameSize);
    // The damage stays with its own entry: frame 1 can still be read.
    EXPECT_TRUE(part.ReadFrame(1, out.data()));
    EXPECT_FALSE(part.ReadFrame(2, out.data()));
}
