/*
 * Lays out records in byte vectors and walks them through a ByteSource attached to a ByteBuffer or
 * a File. ReadHeader steps to the record at Next and sets the tag and payload length, and a false
 * result ends the walk. ReadPayload fetches the body of the current record, while peeks and record
 * reads go to offsets of their own.
 */
#include "reelgate/v3dsdk/io/RecordCursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testsupport/TempDir.h"

using namespace V3DSDK;

namespace {

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
// Writes `size` as given, whatever the payload, so that a test can claim a wrong one. A true size
// counts the 8 header bytes too: 16 for a payload of 8.
void PutAtom(std::vector<uint8_t>& v, uint32_t size, const char* code, size_t payload) {
    Put32(v, size);
    v.insert(v.end(), code, code + 4);
    v.insert(v.end(), payload, 0x5A);
}

}  // namespace

TEST(AtomKind, MatchingRules) {
    constexpr AtomKind vedv(FourCC("VEDV"), 600);
    static_assert(FourCC("VEDV") == 0x56454456);
    // The size asked for is a minimum: a kind of 600 satisfies 504 but not 601.
    EXPECT_TRUE(vedv.Matches(FourCC("VEDV"), 504));
    EXPECT_FALSE(vedv.Matches(FourCC("VEDV"), 601));
    // A family match lets the fourth character differ (RDI2 against "RDI "), but not the third.
    EXPECT_TRUE(AtomKind(FourCC("RDI2"), 56).MatchesFamily(FourCC("RDI "), 56));
    EXPECT_FALSE(AtomKind(FourCC("RDX2"), 56).MatchesFamily(FourCC("RDI "), 56));
    // For VED1 the 0x01000000 is dropped, leaving 0x13C = 316; VED2 keeps its size whole.
    EXPECT_EQ(AtomKind(FourCC("VED1"), 0x0100013C).PayloadSize(), 316u);
    EXPECT_EQ(AtomKind(FourCC("VED2"), 0x0100013C).PayloadSize(), 0x0100013Cu);
    EXPECT_TRUE(AtomKind().IsEmpty());
    EXPECT_EQ(vedv, AtomKind(FourCC("VEDV"), 600));
}

TEST(ByteSource, SeekRulesInMemory) {
    std::vector<uint8_t> data(100, 1);
    ByteBuffer buffer(data.data(), 100);
    ByteSource s;
    s.Attach(buffer);
    ByteBuffer out(8);
    EXPECT_TRUE(s.ReadAt(out, 0));  // still at 0: no seek needed
    EXPECT_FALSE(s.Seek(0));        // an explicit seek to 0 is refused
    EXPECT_FALSE(s.Seek(101));
    // The end itself is a valid target, with nothing left to read; 101 is one too far.
    EXPECT_TRUE(s.Seek(100));
    EXPECT_EQ(s.Remaining(), 0u);
    EXPECT_FALSE(s.Read(out, 1));
    EXPECT_TRUE(s.SeekFromEnd(10));
    EXPECT_EQ(s.Position(), 90u);
    EXPECT_FALSE(s.Skip(11));
    EXPECT_TRUE(s.Skip(10));
    // At the end even an empty skip fails, so callers can't treat Skip(0) as a harmless step.
    EXPECT_FALSE(s.Skip(0));
}

// Bad size fields: each atom runs to the end of the source and the walk then stops.
class AtomSizeField : public ::testing::TestWithParam<uint32_t> {};

// The second atom starts at 16 and has 8 + 40 = 48 bytes left, so with a bad size its payload is
// cut to 40 and Next becomes 64. The failed header read after it clears the tag, and no payload
// can be had.
TEST_P(AtomSizeField, RunsToTheEndOfTheSource) {
    std::vector<uint8_t> v;
    PutAtom(v, 16, "AAAA", 8);
    PutAtom(v, GetParam(), "BBBB", 40);
    ByteBuffer buffer(v.data(), static_cast<uint32_t>(v.size()));
    ByteSource s;
    s.Attach(buffer);
    AtomCursor c(s);
    ASSERT_TRUE(c.ReadHeader());
    EXPECT_EQ(c.Tag(), FourCC("AAAA"));
    ASSERT_TRUE(c.ReadHeader());
    EXPECT_EQ(c.Tag(), FourCC("BBBB"));
    EXPECT_EQ(c.PayloadLength(), 40u);
    EXPECT_EQ(c.Next(), v.size());
    EXPECT_FALSE(c.ReadHeader());
    EXPECT_EQ(c.Tag(), 0u);
    EXPECT_EQ(c.ReadPayload(), nullptr);
}

// 0, 1 and 7 are smaller than the header itself; 49 is one more than the 48 bytes left, and the
// last two are far beyond them.
INSTANTIATE_TEST_SUITE_P(Sizes, AtomSizeField,
                         ::testing::Values(0u, 1u, 7u, 49u, 0x7FFFFFFFu, 0xFFFFFFFFu));

TEST(TagCursor, ZeroSizeRunsToTheEnd) {
    // The second header starts at offset 8 with a zero size, so its payload is the 2 bytes left of
    // the 14. In the first, 0x1056 & 0xFFF is 0x56 = 86.
    std::vector<uint8_t> v = {0x00, 0x08, 0x10, 0x56, 1, 2, 3, 4, 0x00, 0x00, 0x00, 0x65, 9, 9};
    ByteBuffer buffer(v.data(), static_cast<uint32_t>(v.size()));
    ByteSource s;
    s.Attach(buffer);
    TagCursor c(s);
    ASSERT_TRUE(c.ReadHeader());
    EXPECT_EQ(c.Tag() & 0xFFF, 86u);
    EXPECT_EQ(c.PayloadLength(), 4u);
    ASSERT_TRUE(c.ReadHeader());
    EXPECT_EQ(c.Tag(), 0x65u);
    EXPECT_EQ(c.PayloadLength(), 2u);
    EXPECT_FALSE(c.ReadHeader());
}

TEST(AtomCursor, OddFirstGenerationHeaderSizeReadsAs324Bytes) {
    std::vector<uint8_t> v;
    // 0x144 is 324, the 8 header bytes and 316 of payload. Taken literally the size would run past
    // the source and swallow the VEDV atom.
    PutAtom(v, 0x01000144, "VED1", 316);
    PutAtom(v, 600, "VEDV", 592);
    ByteBuffer buffer(v.data(), static_cast<uint32_t>(v.size()));
    ByteSource s;
    s.Attach(buffer);
    AtomCursor c(s);
    ASSERT_TRUE(c.ReadHeader());
    EXPECT_TRUE(c.Is(FourCC("VED1"), 316));
    auto payload = c.ReadPayload();
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->Size(), 316u);
    ASSERT_TRUE(c.ReadHeader());  // the walk goes on to the frame after it
    EXPECT_TRUE(c.IsAtLeast(FourCC("VEDV"), 504));
}

TEST(AtomCursor, AlignSkipsToTheNextUnitButNotPastTheEnd) {
    const std::string path = (suite::test::testFolder() / "atoms.bin").string();
    std::vector<uint8_t> v;
    PutAtom(v, 5000, "AAAA", 4992);
    v.resize(8192, 0);
    PutAtom(v, 8192, "BBBB", 8184);
    PutAtom(v, 100, "CCCC", 92);
    suite::test::writeFile(path, std::string(v.begin(), v.end()));
    File f;
    ASSERT_TRUE(f.Open(path.c_str()));
    ByteSource s;
    s.Attach(f);
    AtomCursor c(s);
    ASSERT_TRUE(c.ReadHeader());
    // The argument is a power of two: 12 means units of 4096 bytes.
    c.Align(12);
    EXPECT_EQ(c.Next(), 8192u);  // 5000 + 3192
    ASSERT_TRUE(c.ReadHeader());
    EXPECT_EQ(c.Tag(), FourCC("BBBB"));
    c.Align(12);
    EXPECT_EQ(c.Next(), 16384u);  // already on a unit: nothing skipped
    ASSERT_TRUE(c.ReadHeader());
    EXPECT_EQ(c.Tag(), FourCC("CCCC"));
    auto payload = c.ReadPayload();
    ASSERT_NE(payload, nullptr);
    c.Align(12);
    // CCCC ends at 16384 + 100 = 16484. The next unit would be 20480, past the end, so Next stops
    // at the file's size.
    EXPECT_EQ(c.Next(), v.size());  // near the end only what remains is skipped
}

TEST(AtomCursor, PeeksLeaveTheWalkWhereItWas) {
    std::vector<uint8_t> v;
    PutAtom(v, 16, "AAAA", 8);
    PutAtom(v, 16, "BBBB", 8);
    PutAtom(v, 24, "CCCC", 16);
    ByteBuffer buffer(v.data(), static_cast<uint32_t>(v.size()));
    ByteSource s;
    s.Attach(buffer);
    AtomCursor c(s);
    ASSERT_TRUE(c.ReadHeader());
    // The argument is the payload's size: 56 - 16 - 8 = 32, where the header of CCCC starts.
    ASSERT_TRUE(c.PeekTrailing(16));
    EXPECT_EQ(c.Tag(), FourCC("CCCC"));
    ASSERT_TRUE(c.PeekAt(16));
    EXPECT_EQ(c.Tag(), FourCC("BBBB"));
    EXPECT_FALSE(c.PeekAt(1000));
    EXPECT_FALSE(c.PeekTrailing(1000));
    // Peeks replace the tag but not Next, so the walk goes on at BBBB, the atom after AAAA.
    EXPECT_EQ(c.Next(), 16u);
    ASSERT_TRUE(c.ReadHeader());
    EXPECT_EQ(c.Tag(), FourCC("BBBB"));
}

TEST(AtomCursor, RecordReadsCheckSizesAgainstSourceAndDestination) {
    std::vector<uint8_t> v;
    PutAtom(v, 16, "AAAA", 8);
    PutAtom(v, 24, "BBBB", 16);
    ByteBuffer buffer(v.data(), static_cast<uint32_t>(v.size()));
    ByteSource s;
    s.Attach(buffer);
    AtomCursor c(s);
    // The size passed in includes the header, so 24 yields a record of 16 bytes; a destination
    // must hold those 16.
    auto record = c.ReadRecordAt(16, 24);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Size(), 16u);
    EXPECT_EQ(c.ReadRecordAt(16, 0x7FFFFFFF), nullptr);  // claims more than the source holds
    EXPECT_EQ(c.ReadRecordAt(1000, 24), nullptr);
    ByteBuffer small(8);
    EXPECT_FALSE(c.ReadRecordAtInto(small, 16, 24));
    ByteBuffer enough(16);
    EXPECT_TRUE(c.ReadRecordAtInto(enough, 16, 24));
    uint32_t size = 1000;
    c.SetNext(16);
    c.AccountSize(size);
    // The claimed 1000 is more than the source has, so Next grows only by what remains plus the 8
    // header bytes.
    EXPECT_EQ(c.Next(), 16u + s.Remaining() + 8);
}
