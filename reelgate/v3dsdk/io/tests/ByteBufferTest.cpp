/*
 * Checks a buffer that reads big-endian values from a window of bytes, over memory it wraps or
 * owns. Reads and skips move one position forward and throw BufferOverrun where the window is too
 * short. Consume moves the window's start up to that position, and Rewind brings back the whole
 * range.
 */
#include "reelgate/v3dsdk/io/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>

using V3DSDK::BufferOverrun;
using V3DSDK::ByteBuffer;

TEST(ByteBuffer, ReadsBigEndianValuesAndFloats) {
    // Laid out as 2 + 4 + 2 + 8 + 4 + 1 = 21 bytes, the widths of the reads below in their order;
    // 3F 80 00 00 is 1.0f.
    uint8_t raw[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02, 0x03, 0x04,
                     0x05, 0x06, 0x07, 0x08, 0x3F, 0x80, 0x00, 0x00, 0xAA};
    ByteBuffer b(raw, sizeof raw);
    EXPECT_EQ(b.ReadU16(), 0x1234);
    EXPECT_EQ(b.ReadU32(), 0x56789ABCu);
    EXPECT_EQ(b.ReadU16(), 0xDEF0);
    EXPECT_EQ(b.ReadU64(), 0x0102030405060708ull);
    EXPECT_EQ(b.ReadFloat(), 1.0f);
    EXPECT_EQ(b.ReadU8(), 0xAA);
    EXPECT_EQ(b.Position(), sizeof raw);
}

TEST(ByteBuffer, OverrunThrowsOneAndReadsNothing) {
    uint8_t raw[7] = {1, 2, 3, 4, 5, 6, 7};
    ByteBuffer b(raw, sizeof raw);
    b.Skip(4);
    try {
        b.ReadU32();
        FAIL() << "no overrun";
    } catch (const BufferOverrun& e) {
        EXPECT_EQ(e.code, 1);
    }
    // Three bytes were left for a four-byte read. The failed read must not move the position, so
    // the next byte is still raw[4], which is 5.
    EXPECT_EQ(b.Position(), 4u);
    EXPECT_EQ(b.ReadU8(), 5);
    b.Skip(2);
    EXPECT_NO_THROW(b.Skip(0));  // skipping nothing at the end is fine
    EXPECT_THROW(b.Skip(1), BufferOverrun);
    // A huge skip must not wrap around the limit.
    EXPECT_THROW(b.Skip(0xFFFFFFFFu), BufferOverrun);
}

TEST(ByteBuffer, ConsumeAndRewindMoveTheWindow) {
    uint8_t raw[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ByteBuffer b(raw, sizeof raw);
    b.Skip(3);
    EXPECT_EQ(b.Consume(), 3u);
    EXPECT_EQ(b.Data(), raw + 3);
    EXPECT_EQ(b.Size(), 7u);
    EXPECT_EQ(b.ReadU8(), 3);
    b.Rewind();
    EXPECT_EQ(b.Data(), raw);
    EXPECT_EQ(b.Size(), 10u);
    EXPECT_EQ(b.Position(), 0u);
}

TEST(ByteBuffer, OwningBufferIsAlignedAndWrappingNullIsEmpty) {
    ByteBuffer owned(1000);
    EXPECT_TRUE(owned.Owns());
    EXPECT_EQ(owned.Size(), 1000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(owned.Data()) % 4096, 0u);
    ByteBuffer none(nullptr, 50);
    // A null pointer makes the stated 50 bytes count as none, so the first read throws.
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_THROW(none.ReadU8(), BufferOverrun);
}
