/*
 * Checks that what a chunk writes can be read back exactly, and that reads of truncated or damaged
 * data are refused. Reads are chained by position: each returns the offset after what it consumed,
 * or -1 on failure, so one wrong size would shift every later read. Strings are stored as a
 * four-byte length followed by their bytes, without a terminator. The last test counts allocations
 * instead of measuring time, which keeps its result independent of machine speed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/IByteChunk.h"
#include "tests/support/AllocationCounter.h"

namespace {

using plugin::IByteChunk;

TEST(ByteChunk, RoundTripOfEveryTypedPutAndGet)
{
    IByteChunk chunk;
    // The values expose sign and width mistakes: 250 read as a signed byte would be -6, and 65000
    // as a signed 16-bit number would be -536.
    const int8_t i8 = -5;
    const uint8_t u8 = 250;
    const int16_t i16 = -30000;
    const uint16_t u16 = 65000;
    const int32_t i32 = std::numeric_limits<int32_t>::min();
    const uint32_t u32 = 0xDEADBEEF;
    const int64_t i64 = -1234567890123456789LL;
    const float f = -0.15625f;
    const double d = 3.141592653589793;
    const bool b = true;
    chunk.Put(&i8);
    chunk.Put(&u8);
    chunk.Put(&i16);
    chunk.Put(&u16);
    chunk.Put(&i32);
    chunk.Put(&u32);
    chunk.Put(&i64);
    chunk.Put(&f);
    chunk.Put(&d);
    chunk.Put(&b);
    chunk.PutString("Orlune \xC3\xA9");
    chunk.PutString("");
    // A null string is written like an empty one, so it still takes up a length field and the
    // reads below stay in step.
    chunk.PutString(nullptr);
    const uint8_t raw[3] = {1, 2, 3};
    const int sizeBefore = chunk.Size();
    EXPECT_EQ(chunk.PutBytes(raw, 3), sizeBefore + 3);

    int8_t ri8;
    uint8_t ru8;
    int16_t ri16;
    uint16_t ru16;
    int32_t ri32;
    uint32_t ru32;
    int64_t ri64;
    float rf;
    double rd;
    bool rb;
    // The preloaded text proves that reading an empty string overwrites the destination instead of
    // leaving it alone.
    WDL_String s1, s2("keep"), s3("keep");
    uint8_t rraw[3];
    int pos = 0;
    pos = chunk.Get(&ri8, pos);
    pos = chunk.Get(&ru8, pos);
    pos = chunk.Get(&ri16, pos);
    pos = chunk.Get(&ru16, pos);
    pos = chunk.Get(&ri32, pos);
    pos = chunk.Get(&ru32, pos);
    pos = chunk.Get(&ri64, pos);
    pos = chunk.Get(&rf, pos);
    pos = chunk.Get(&rd, pos);
    pos = chunk.Get(&rb, pos);
    pos = chunk.GetString(s1, pos);
    const int beforeEmpty = pos;
    pos = chunk.GetString(s2, pos);
    // An empty string consumes just its four-byte length.
    EXPECT_EQ(pos, beforeEmpty + 4);
    pos = chunk.GetString(s3, pos);
    pos = chunk.GetBytes(rraw, 3, pos);
    // Landing exactly on the size shows that the reads consumed every byte written, with no
    // padding left over.
    EXPECT_EQ(pos, chunk.Size());
    EXPECT_EQ(ri8, i8);
    EXPECT_EQ(ru8, u8);
    EXPECT_EQ(ri16, i16);
    EXPECT_EQ(ru16, u16);
    EXPECT_EQ(ri32, i32);
    EXPECT_EQ(ru32, u32);
    EXPECT_EQ(ri64, i64);
    EXPECT_EQ(rf, f);
    EXPECT_EQ(rd, d);
    EXPECT_EQ(rb, b);
    EXPECT_STREQ(s1.Get(), "Orlune \xC3\xA9");
    EXPECT_STREQ(s2.Get(), "");
    EXPECT_STREQ(s3.Get(), "");
    EXPECT_EQ(std::memcmp(rraw, raw, 3), 0);

    // Little-endian layout, as the host state stores it.
    IByteChunk layout;
    const int32_t value = 0x01020304;
    layout.Put(&value);
    layout.PutString("ab");
    // The integer's low byte comes first, then the length 2 in four bytes, then the two
    // characters: 4 + 4 + 2 = 10.
    const uint8_t expected[] = {4, 3, 2, 1, 2, 0, 0, 0, 'a', 'b'};
    ASSERT_EQ(layout.Size(), 10);
    EXPECT_EQ(std::memcmp(layout.Data(), expected, 10), 0);
}

TEST(ByteChunk, ShortReadsFailAndTouchNothing)
{
    IByteChunk chunk;
    const int32_t a = 7;
    chunk.Put(&a);
    chunk.Put(&a);
    double d = 42.0;
    // The chunk holds 8 bytes, so this read starts at 4 and finds half of the 8 it needs.
    EXPECT_EQ(chunk.Get(&d, chunk.Size() - 4), -1);
    EXPECT_EQ(d, 42.0);
    int32_t v = 9;
    // The last valid start for four bytes is 4. Position 5 leaves three bytes and 8 leaves none,
    // while the largest int would overflow a check that adds the size to the position.
    for (int pos : {-1, -4, 5, 8, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()})
        EXPECT_EQ(chunk.Get(&v, pos), -1) << pos;
    EXPECT_EQ(v, 9);
    EXPECT_EQ(chunk.GetBytes(&v, -1, 0), -1);
    EXPECT_EQ(chunk.GetBytes(&v, 0, 8), 8); // an empty read at the end is fine
    // A null source or a negative count appends nothing, and the returned size stays at 8.
    EXPECT_EQ(chunk.PutBytes(nullptr, 4), 8);
    EXPECT_EQ(chunk.PutBytes(&v, -3), 8);
}

// A damaged string length never moves a reader backwards or past the end.
TEST(ByteChunk, SweepOfDamagedStringLengths)
{
    // The prefix puts the length field at 6 and the text at 10 in a 20-byte chunk, leaving room
    // for a negative length to point backwards.
    constexpr int kPrefix = 6;
    constexpr int kTail = 10; // bytes after the length field
    struct Row {
        int32_t length;
        int result; // -1, or the position after the string
        const char* text;
    };
    // The position advances by the stored length, not by the visible text: length 10 ends at 20
    // although the string reads "abc". In the last row, 10 plus the length is exactly one more
    // than the int32 maximum.
    const Row rows[] = {
        {0, kPrefix + 4, ""},
        {1, kPrefix + 5, "a"},
        {kTail, kPrefix + 4 + kTail, "abc"}, // stops at the stored zero byte
        {kTail + 1, -1, nullptr},
        {-1, -1, nullptr},
        {-4, -1, nullptr},
        {-(kPrefix + 4), -1, nullptr}, // would point back at the length itself
        {std::numeric_limits<int32_t>::min(), -1, nullptr},
        {std::numeric_limits<int32_t>::max(), -1, nullptr},
        {std::numeric_limits<int32_t>::max() - kPrefix - 3, -1, nullptr}, // end overflows int32
    };
    for (const Row& row : rows) {
        IByteChunk chunk;
        const uint8_t prefix[kPrefix] = {};
        chunk.PutBytes(prefix, kPrefix);
        chunk.Put(&row.length);
        const char tail[kTail] = {'a', 'b', 'c', 0, 'x', 'y', 'z', 0, 0, 0};
        chunk.PutBytes(tail, kTail);
        WDL_String text("unchanged");
        const int pos = chunk.GetString(text, kPrefix);
        EXPECT_EQ(pos, row.result) << row.length;
        // A refused read must leave the destination as it was, hence the comparison with the
        // initial text.
        EXPECT_STREQ(text.Get(), row.text ? row.text : "unchanged") << row.length;
    }
    WDL_String text("unchanged");
    IByteChunk shortChunk;
    shortChunk.PutBytes("\x01\x00", 2); // not even the length is there
    EXPECT_EQ(shortChunk.GetString(text, 0), -1);
    EXPECT_EQ(shortChunk.GetString(text, -2), -1);
    EXPECT_STREQ(text.Get(), "unchanged");
}

// A state read from a host stream arrives in small pieces: filling a chunk
// must copy its bytes a logarithmic number of times, not once per step.
TEST(ByteChunk, FillingInSmallPiecesReallocatesGeometrically)
{
    constexpr int kPiece = 128;
    constexpr int kTotal = 8 << 20;
    std::vector<uint8_t> piece(kPiece);
    IByteChunk chunk;
    // Opened after the piece buffer and the chunk exist, so the buffer's own allocation isn't
    // counted.
    orl::test::AllocationScope scope;
    for (int i = 0; i < kTotal / kPiece; ++i) {
        // Stamps each piece with the low byte of its index, so the final check can recognise the
        // last one: index 65535 gives 255.
        piece[0] = static_cast<uint8_t>(i);
        ASSERT_EQ(chunk.PutBytes(piece.data(), kPiece), (i + 1) * kPiece);
    }
    // The total is 65,536 pieces, or 2 to the power 16, so sixteen doublings lead from one piece
    // to 8 MB. Growing by a fixed small step would far exceed this limit.
    EXPECT_LE(scope.count(), 16u) << "8 MB in 128-byte pieces";
    EXPECT_EQ(chunk.Data()[kTotal - kPiece], static_cast<uint8_t>(kTotal / kPiece - 1));
}

} // namespace
