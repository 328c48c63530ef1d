#include "reelgate/v3dsdk/io/File.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/io/FileAccess.h"

using V3DSDK::ByteBuffer;
using V3DSDK::File;

namespace {

// A file whose byte i is (i * 7 + i / 251) mod 256, so every position reads differently.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

class FileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        path = (suite::test::testFolder() / "data.bin").string();
        content = Pattern(20000);
        suite::test::writeFile(path, content);
        ASSERT_TRUE(file.Open(path.c_str()));
        sector = file.SectorSize();
        ASSERT_GE(sector, 512u);
    }
    std::string Bytes(size_t at, size_t n) const { return content.substr(at, n); }
    static std::string Of(const ByteBuffer& b, size_t n) {
        return std::string(reinterpret_cast<const char*>(b.Data()), n);
    }

    std::string path, content;
    File file;
    uint32_t sector = 0;
};

}  // namespace

TEST_F(FileFixture, SeekKeepsTheSystemPointerOnASectorBoundary) {
    ASSERT_TRUE(file.Seek(sector + 488));
    EXPECT_EQ(file.PhysicalPos(), sector);
    EXPECT_EQ(file.LogicalPos(), sector + 488u);
    ASSERT_TRUE(file.Seek(sector + 508));  // same sector: only the logical position moves
    EXPECT_EQ(file.PhysicalPos(), sector);
    EXPECT_EQ(file.LogicalPos(), sector + 508u);
}

TEST_F(FileFixture, UnalignedReadsGoThroughTheCache) {
    ByteBuffer out(64);
    const uint64_t at = 2 * sector - 24;  // 16 bytes ending 8 before the sector end
    ASSERT_TRUE(file.Seek(at));
    const uint64_t before = File::SystemReadCount();
    ASSERT_TRUE(file.Read(out, 16));
    EXPECT_EQ(Of(out, 16), Bytes(at, 16));
    EXPECT_EQ(File::SystemReadCount(), before + 1);
    EXPECT_EQ(file.PhysicalPos(), 2u * sector);  // sector [sector, 2*sector) was read

    // Inside the cached sector: no system read.
    ASSERT_TRUE(file.Seek(at + 16));
    ASSERT_TRUE(file.Read(out, 8));
    EXPECT_EQ(Of(out, 8), Bytes(at + 16, 8));
    EXPECT_EQ(File::SystemReadCount(), before + 1);

    // Crossing the end of the cached range misses and reads two sectors.
    ASSERT_TRUE(file.Seek(at + 16));
    ASSERT_TRUE(file.Read(out, 16));
    EXPECT_EQ(Of(out, 16), Bytes(at + 16, 16));
    EXPECT_EQ(File::SystemReadCount(), before + 2);
    EXPECT_EQ(file.PhysicalPos(), 3u * sector);
}

TEST_F(FileFixture, AlignedReadsGoStraightIntoTheBuffer) {
    ByteBuffer out(4096);
    ASSERT_TRUE(file.Seek(8192));
    ASSERT_TRUE(file.Read(out, 4096));
    EXPECT_EQ(file.PhysicalPos(), 12288u);
    EXPECT_EQ(file.LogicalPos(), 12288u);
    EXPECT_EQ(Of(out, 4096), Bytes(8192, 4096));
}

TEST_F(FileFixture, ReadsPastTheEndFail) {
    ByteBuffer out(4096);
    // Cached read past the end: fails and the logical position stays.
    ASSERT_TRUE(file.Seek(content.size() - 10));
    EXPECT_FALSE(file.Read(out, 20));
    EXPECT_EQ(file.LogicalPos(), content.size() - 10);
    // Direct read past the end: both positions stand after the last byte that came.
    const uint64_t lastSector = content.size() / sector * sector;
    ASSERT_TRUE(file.Seek(lastSector));
    EXPECT_FALSE(file.Read(out, 4096 / sector * sector));
    EXPECT_EQ(file.LogicalPos(), content.size());
    EXPECT_EQ(file.PhysicalPos(), content.size());
}

TEST_F(FileFixture, ReadLargerThanTheBufferFailsWithoutReading) {
    ByteBuffer out(16);
    const uint64_t before = File::SystemReadCount();
    EXPECT_FALSE(file.Read(out, 17));
    EXPECT_EQ(File::SystemReadCount(), before);
}

TEST_F(FileFixture, ReleasedFileReopensAndReadsTheRightBytes) {
    ByteBuffer out(4096);
    ASSERT_TRUE(file.Seek(4096));
    ASSERT_TRUE(file.Read(out, 4096));
    file.Release();
    EXPECT_FALSE(file.HasHandle());
    // The fresh handle stands at 0: the read must seek again, not trust the old pointer.
    ASSERT_TRUE(file.Seek(8192));
    ASSERT_TRUE(file.Read(out, 4096));
    EXPECT_EQ(Of(out, 4096), Bytes(8192, 4096));
}

TEST(File, CreatedFileWritesAndCannotReopen) {
    const std::string path = (suite::test::testFolder() / "out.bin").string();
    File f;
    ASSERT_TRUE(f.Create(path.c_str()));
    uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ByteBuffer b(data, sizeof data);
    ASSERT_TRUE(f.Write(b, 4));
    ASSERT_TRUE(f.Write(b));
    EXPECT_EQ(f.Size(), 14u);
    f.Release();  // no kept path: nothing to release
    f.Close();
    EXPECT_FALSE(f.Reopen());
    const std::string written = suite::test::readFile(path);
    EXPECT_EQ(written, std::string("\x01\x02\x03\x04\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 14));
}

TEST(File, OpenFailuresAndSectorSizeDefaults) {
    File f;
    EXPECT_FALSE(f.Open((suite::test::testFolder() / "missing").string().c_str()));
    EXPECT_FALSE(f.Open(nullptr));
    EXPECT_EQ(V3DSDK::SectorSize("a"), 512u);
    EXPECT_EQ(V3DSDK::SectorSize(nullptr), 512u);
    EXPECT_EQ(V3DSDK::SectorSize("\\\\?\\C:\\x"), 512u);
    EXPECT_EQ(V3DSDK::SectorSize("/no/such/folder/file"), 512u);
    EXPECT_GE(V3DSDK::ProcessorCount(), 1u);
}
