/*
 * Exercises the numbered-name parser and the clip writer by writing small clips into the test
 * folder and then reading the finished files back, partly as raw bytes and partly through
 * PartFile. The size limits are worked out from 8192 bytes per stored 5000-byte frame plus 4096
 * each for header, index and footer, so a change to that layout moves the points where parts
 * split. A part can be read back once its writer has ended, by End or by leaving scope.
 */
#include "reelgate/v3dsdk/container/SpannedClipWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/container/PartNumberedName.h"
#include "reelgate/v3dsdk/container/tests/ClipBuilder.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {
std::string PathOf(const std::string& name) { return (suite::test::testFolder() / name).string(); }
}  // namespace

// Number and digit count come from the digits right before the extension, or at the end of a name
// without one. Format pads to the digit count that was parsed, so 7 gives 007 for a three-digit
// name and 07 for a two-digit one. A name without such digits parses as -1 with 0 digits and
// formats to null.
TEST(PartNumberedName, FindsAndRewritesTheNumber) {
    struct Case {
        const char* name;
        int number;
        uint32_t digits;
        const char* formatted7;  // Format(7)
    };
    const Case cases[] = {
        {"/clips/A001_C001_005.V3D", 5, 3, "/clips/A001_C001_007.V3D"},
        {"A_12.V3D", 12, 2, "A_07.V3D"},
        {"clip.V3D", -1, 0, nullptr},
        {"A_001.V3D.bak", -1, 0, nullptr},
        {"take42", 42, 2, "take07"},
        {".5", 5, 1, ".7"},  // a '.' at index 0 does not count: digits at the very end
        {"", -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartNumberedName n;
        n.Parse(c.name);
        EXPECT_EQ(n.Number(), c.number);
        EXPECT_EQ(n.DigitCount(), c.digits);
        const char* f = n.Format(7);
        if (c.formatted7)
            EXPECT_STREQ(f, c.formatted7);
        else
            EXPECT_EQ(f, nullptr);
    }
    // Two digits reach 99, so 100 gives null rather than a wider name.
    PartNumberedName n;
    n.Parse("X_01.V3D");
    EXPECT_EQ(n.MaxNumber(), 99u);
    EXPECT_EQ(n.Format(100), nullptr);
    EXPECT_STREQ(n.Format(99), "X_99.V3D");
}

TEST(SpannedClipWriter, SizeLimitSplitsTheClipIntoNumberedParts) {
    const std::string target = PathOf("A001_C003_005.V3D");  // the first part is still 001
    std::vector<TestFrame> frames;
    for (uint8_t i = 0; i < 7; ++i) frames.push_back(MakeSecondGenerationFrame(5000, 16, 0x11, i));
    {
        // No End call is made here: the inner scope destroys the writer, and the REOC footer
        // expected below relies on that finishing the last part.
        SpannedClipWriter writer;
        ASSERT_EQ(writer.Begin(target.c_str(), 0x500, 4096, 2160, 25, 1, 0), 0);
        // Room for the header, three frames of 8192, the index and the footer.
        writer.SetPartSizeLimit(4096 + 3 * 8192 + 4096 + 4096);
        // The limit is 36864 bytes and three frames fill it exactly, so frames 4 and 7 open new
        // parts and seven frames split as 3, 3 and 1.
        for (auto& f : frames) ASSERT_TRUE(writer.WriteFrame(f.buffer.get(), f.size));
        EXPECT_EQ(writer.PartNumber(), 3u);
    }
    EXPECT_FALSE(std::filesystem::exists(target));
    const char* names[] = {"A001_C003_001.V3D", "A001_C003_002.V3D", "A001_C003_003.V3D"};
    const uint32_t counts[] = {3, 3, 1};
    const char* codes[] = {"REOF", "REOF", "REOC"};
    std::vector<std::vector<uint8_t>> partIds;
    uint64_t frameNumber = 1;
    uint8_t clipId[16] = {};
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(names[p]);
        const std::string raw = ReadAll(PathOf(names[p]));
        // The footer is the last 4096 bytes of a part, with its code 4 bytes in. REOF marks a part
        // that is followed by another, REOC the one that ends the clip.
        EXPECT_EQ(raw.substr(raw.size() - 4096 + 4, 4), codes[p]);
        // Bytes 16 to 31 identify the clip and must match in the three parts; bytes 32 to 47
        // identify the part and must differ; the big-endian word at 48 is the part number, from 1.
        partIds.emplace_back(raw.begin() + 32, raw.begin() + 48);
        if (p == 0) std::memcpy(clipId, raw.data() + 16, 16);
        EXPECT_EQ(std::memcmp(raw.data() + 16, clipId, 16), 0);
        EXPECT_EQ(Be16(raw, 48), p + 1);
        PartFile part;
        PartHeader header;
        ASSERT_EQ(part.Open(PathOf(names[p]).c_str(), &header), 0);
        ASSERT_EQ(header.frameCount, counts[p]);
        std::vector<uint8_t> out(header.maxFrameSize);
        for (uint32_t n = 1; n <= counts[p]; ++n, ++frameNumber) {
            ASSERT_TRUE(part.ReadFrame(n, out.data()));
            // Frame numbers continue across the parts (low word at atom byte 76).
            EXPECT_EQ(LoadU32(out.data() + 76 - 8), frameNumber);
        }
    }
    EXPECT_NE(partIds[0], partIds[1]);
    EXPECT_NE(partIds[1], partIds[2]);
    EXPECT_NE(partIds[0], partIds[2]);
}

TEST(SpannedClipWriter, FirstGenerationClipAndRefusals) {
    const std::string target = PathOf("R_001.V3D");
    std::vector<TestFrame> frames;
    for (uint8_t i = 0; i < 4; ++i) frames.push_back(MakeFirstGenerationFrame(2000, 8, i));
    SpannedClipWriter writer;
    EXPECT_FALSE(writer.WriteFrame(frames[0].buffer.get(), frames[0].size));  // no Begin
    // A null or empty target is refused with 1, and the same writer must still accept the proper
    // Begin that follows.
    EXPECT_EQ(writer.Begin(nullptr, 0x403, 1, 1, 24, 1, 0), 1);
    EXPECT_EQ(writer.Begin("", 0x403, 1, 1, 24, 1, 0), 1);
    ASSERT_EQ(writer.Begin(target.c_str(), 0x403, 2048, 1080, 24, 1, 9), 0);
    EXPECT_FALSE(writer.WriteFrame(frames[0].buffer.get(), 0));
    // A second buffer that is given with a size of 0 makes the whole write fail, even though the
    // first buffer is valid.
    EXPECT_FALSE(writer.WriteFrame(frames[0].buffer.get(), frames[0].size, frames[1].buffer.get(), 0));
    EXPECT_FALSE(std::filesystem::exists(target));  // refused before anything was written
    for (auto& f : frames) ASSERT_TRUE(writer.WriteFrame(f.buffer.get(), f.size));
    writer.End();
    PartFile part;
    PartHeader header;
    ASSERT_EQ(part.Open(target.c_str(), &header), 0);
    EXPECT_EQ(header.frameCount, 4u);
    EXPECT_EQ(header.width, 2048u);
    // The 9 is the last argument of Begin, carried into the header.
    EXPECT_EQ(header.clipValue, 9u);
    EXPECT_STREQ(header.fileName, "R_001.V3D");
}

TEST(SpannedClipWriter, NameWithoutPartNumberCannotContinue) {
    const std::string target = PathOf("plain.V3D");
    std::vector<TestFrame> frames;
    for (uint8_t i = 0; i < 3; ++i) frames.push_back(MakeSecondGenerationFrame(5000, 8, 0x11, i));
    SpannedClipWriter writer;
    ASSERT_EQ(writer.Begin(target.c_str(), 0x500, 64, 64, 24, 1, 0), 0);
    // The limit of 20480 bytes holds exactly one 8192-byte frame, so the second write has to open
    // a new part.
    writer.SetPartSizeLimit(4096 + 8192 + 4096 + 4096);
    EXPECT_TRUE(writer.WriteFrame(frames[0].buffer.get(), frames[0].size));
    // The next part would have the same name, which exists: the write ends with false.
    EXPECT_FALSE(writer.WriteFrame(frames[1].buffer.get(), frames[1].size));
}

TEST(SpannedClipWriter, FolderSearchBaseNameAndIdentifiers) {
    const auto folder = suite::test::testFolder() / "out";
    // The result tells three cases apart: -1 for a folder that does not exist, 0 for one without
    // V3D files, 1 when one is found.
    EXPECT_EQ(FolderHasV3DFiles(folder.string().c_str()), -1);
    std::filesystem::create_directory(folder);
    EXPECT_EQ(FolderHasV3DFiles(folder.string().c_str()), 0);
    suite::test::writeFile(folder / "notes.txt", "x");
    EXPECT_EQ(FolderHasV3DFiles(folder.string().c_str()), 0);
    suite::test::writeFile(folder / "A_001.V3D", "x");
    EXPECT_EQ(FolderHasV3DFiles(folder.string().c_str()), 1);
    EXPECT_EQ(FolderHasV3DFiles((folder.string() + "/").c_str()), 1);

    EXPECT_STREQ(BaseName("C:\\clips\\A001_C001.V3D"), "A001_C001.V3D");
    EXPECT_STREQ(BaseName("/clips/A001_C001.V3D"), "A001_C001.V3D");
    // A separator at the very end does not start a new name, so the result is "b/" and not an
    // empty string.
    EXPECT_STREQ(BaseName("a/b/"), "b/");
    EXPECT_STREQ(BaseName("name"), "name");

    uint8_t a[16], b[16];
    NewIdentifier(a);
    NewIdentifier(b);
    EXPECT_NE(std::memcmp(a, b, 16), 0);
    // These are the fixed bits of a version 4 UUID: the high half of byte 6 is 4, and the top two
    // bits of byte 8 are 10.
    EXPECT_EQ(a[6] >> 4, 4);
    EXPECT_EQ(a[8] & 0xC0, 0x80);
}
