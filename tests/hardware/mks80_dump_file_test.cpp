// Dump files: the Standard MIDI File of a received dump, the DAT frames of a payload,
// and the frames read back from a dump file.
#include "hardware/Mks80DumpFile.h"

#include <gtest/gtest.h>

#include "tests/hardware/Mks80TestBytes.h"

namespace orl::mks80 {
namespace {

using test::Bytes;
using test::datFrame;
using test::hex;
using test::readFileBytes;
using test::shortFrame;

// Keeps each frame apart, to compare with frames read back from the joined bytes of
// `test::datFile`.
std::vector<Bytes> patternedDats(int unit, int count)
{
    std::vector<Bytes> frames;
    for (const Bytes& block : test::patternedBlocks(count)) frames.push_back(datFrame(unit, block));
    return frames;
}

TEST(BulkDumpMidiFile, MatchesTheGoldenFileByteForByte)
{
    const Bytes golden = readFileBytes(ORL_TEST_DATA_DIR "/dump-3dat-unit0.mid");
    // 14 bytes of file header, 8 of track header and a track of 7 + 15 + 3 x 259 + 9 + 4 = 812.
    ASSERT_EQ(golden.size(), 834u);
    EXPECT_EQ(hex(BuildBulkDumpMidiFile(test::datFile(0, test::patternedBlocks(3)), 3)), hex(golden));
}

TEST(BulkDumpMidiFile, TrackHoldsTempoWsfFramesEofAndEndOfTrack)
{
    const Bytes file = BuildBulkDumpMidiFile(test::datFile(3, test::patternedBlocks(2)), 2);
    ASSERT_GT(file.size(), 22u);
    // Format 0, one track, 0x01E0 = 480 ticks per quarter note, then the track length 0x229 = 553.
    EXPECT_EQ(hex(Bytes(file.begin(), file.begin() + 22)),
              "4D 54 68 64 00 00 00 06 00 00 00 01 01 E0 4D 54 72 6B 00 00 02 29");
    const Bytes track(file.begin() + 22, file.end());
    ASSERT_EQ(track.size(), 0x229u); // 7 + 15 + 2 x 259 + 9 + 4
    size_t at = 0;
    // Takes the next `n` bytes as hex and moves on. It has no bounds check of its own; the size
    // assertion above keeps the reads inside the track.
    auto next = [&](size_t n) {
        const Bytes piece(track.begin() + static_cast<long>(at), track.begin() + static_cast<long>(at + n));
        at += n;
        return hex(piece);
    };
    // Tempo 0x07A120 = 500000 microseconds per quarter note, so one tick lasts 500000 / 480, about
    // 1.04 ms.
    EXPECT_EQ(next(7), "00 FF 51 03 07 A1 20");
    // Delta 0, F0, then the length 0x0C, which counts the 12 bytes after it including the F7. The
    // 03 is the unit of the DAT frames.
    EXPECT_EQ(next(15), "00 F0 0C 41 40 03 20 4D 4B 53 2D 38 30 00 F7");
    for (int k = 0; k < 2; ++k) {
        // Delta 81 40 is 1 x 128 + 64 = 192 ticks, 200 ms at this tempo. Length 81 7E is 128 + 126
        // = 254, the frame without its F0. The event is 2 + 1 + 2 + 254 = 259 bytes.
        EXPECT_EQ(next(7), "81 40 F0 81 7E 41 42");
        // Two of the 254 bytes, 41 42, were already taken with the seven above.
        at += 254 - 2;
    }
    EXPECT_EQ(next(8), "81 40 F0 05 41 45 03 20");
    // The F7 that closes the EOF frame, then delta 0 and the End of Track event.
    EXPECT_EQ(next(5), "F7 00 FF 2F 00");
    EXPECT_EQ(at, track.size());
}

TEST(BulkDumpMidiFile, BuildsNothingWithoutCountOrCompleteFrame)
{
    // A complete frame, so the count of 0 alone is what makes the first call build nothing.
    const Bytes dat = datFrame(0, {});
    EXPECT_TRUE(BuildBulkDumpMidiFile(dat, 0).empty());
    EXPECT_TRUE(BuildBulkDumpMidiFile({}, 1).empty());
    // An F7 before the F0 closes nothing, and the F0 that follows is never finished.
    EXPECT_TRUE(BuildBulkDumpMidiFile({0x41, 0x42, 0xF7, 0xF0, 0x41}, 1).empty());
    EXPECT_TRUE(BuildBulkDumpMidiFile({0x00, 0xF0}, 1).empty());

    // Any frame kind is copied; without a DAT the file's unit is 0.
    const Bytes ack = shortFrame(kOpAck, 9);
    const std::vector<Bytes> frames = ReadDumpFileFrames(BuildBulkDumpMidiFile(ack, 1));
    ASSERT_EQ(frames.size(), 3u);
    // The unit byte is 00 although the ACK carries 9: the unit is not taken from an ACK.
    EXPECT_EQ(hex(frames[0]), "F0 41 40 00 20 4D 4B 53 2D 38 30 00 F7");
    EXPECT_EQ(hex(frames[1]), hex(ack));
    EXPECT_EQ(hex(frames[2]), hex(shortFrame(kOpEof, 0)));
}

TEST(DatFrameBoundaries, TakesSpansThatBeginWithTheDatHeader)
{
    // Each expected pair is offset and length, F0 and F7 included. In the longest row the F0 at 1
    // meets its F7 at 5, giving {1, 5}; the one at 7 ends at 10, giving {7, 4}; the one at 11 has
    // no F7 and is left out. In the row after it, a second F0 inside an open span does not start a
    // new one, so all 8 bytes are one frame.
    const struct {
        Bytes payload;
        std::vector<std::pair<uint64_t, uint64_t>> frames;
    } rows[] = {
        {{}, {}},
        {{0xF0, 0x41, 0x42, 0xF7}, {{0, 4}}},
        {{0xF0, 0x41, 0xF7}, {}},
        {{0xF0, 0x41, 0x43, 0x00, 0xF7}, {}},
        {{0x12, 0xF0, 0x41, 0x42, 0x01, 0xF7, 0x00, 0xF0, 0x41, 0x42, 0xF7, 0xF0, 0x41, 0x42}, {{1, 5}, {7, 4}}},
        {{0xF0, 0x41, 0x42, 0x00, 0xF0, 0x41, 0x42, 0xF7}, {{0, 8}}},
        {{0xF0}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(hex(row.payload));
        const auto frames = ParseDatFrameBoundaries(row.payload);
        ASSERT_EQ(frames.size(), row.frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].offset, row.frames[i].first);
            EXPECT_EQ(frames[i].length, row.frames[i].second);
        }
    }
    EXPECT_TRUE(ParseDatFrameBoundaries(nullptr, 4).empty());
    // A MIDI file's SysEx events carry their length after the F0, so it yields no frames.
    EXPECT_TRUE(ParseDatFrameBoundaries(BuildBulkDumpMidiFile(test::datFile(0, test::patternedBlocks(2)), 2)).empty());
}

TEST(DumpFileFrames, ReadsBackWhatWasWrittenAndPlainSysExFiles)
{
    const std::vector<Bytes> dats = patternedDats(5, 3);
    const Bytes all = test::datFile(5, test::patternedBlocks(3));
    const std::vector<Bytes> frames = ReadDumpFileFrames(BuildBulkDumpMidiFile(all, 3));
    ASSERT_EQ(frames.size(), 5u);
    // Byte 2 is the opcode, after F0 and 41.
    EXPECT_EQ(frames[0][2], kOpWsf);
    // The WSF comes first, so DAT `i` is frame `i + 1`.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(hex(frames[i + 1]), hex(dats[i]));
    EXPECT_EQ(hex(frames[4]), hex(shortFrame(kOpEof, 5)));

    // A plain SysEx file: its F0 .. F7 spans, an unfinished last one left out.
    Bytes syx = all;
    syx.insert(syx.end(), {0xF0, 0x41, 0x42});
    const std::vector<Bytes> plain = ReadDumpFileFrames(syx);
    // Three, not five: no WSF or EOF is added for a plain file.
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(hex(plain[2]), hex(dats[2]));
}

// Hand-made MIDI files: other events, running status, a frame split into packets, damage.
TEST(DumpFileFrames, WalksTheEventsOfEveryTrack)
{
    // Builds a format 1 file. The track count goes into a single byte, so it must stay below 256;
    // chunk lengths are big-endian.
    auto smf = [](const std::vector<Bytes>& tracks) {
        Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, static_cast<uint8_t>(tracks.size()), 0x01, 0xE0};
        for (const Bytes& t : tracks) {
            const auto n = static_cast<uint32_t>(t.size());
            file.insert(file.end(), {'M', 'T', 'r', 'k', static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                     static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
            file.insert(file.end(), t.begin(), t.end());
        }
        return file;
    };
    const Bytes ack = shortFrame(kOpAck, 1);
    const Bytes eof = shortFrame(kOpEof, 1);
    // 62 100 has no status byte and reuses the 0x90 before it. C0 takes one data byte, not two; a
    // reader that took two would lose its place before the frames that follow.
    const Bytes notes = {0x00, 0x90, 60, 100, 0x10, 62, 100, 0x00, 0xC0, 5, 0x00, 0xFF, 0x03, 0x02, 'h', 'i'};
    Bytes first = notes;
    first.insert(first.end(), {0x00, 0xF0, 0x05, 0x41, 0x43, 0x01, 0x20, 0xF7}); // ACK in one event
    // The first packet has no F7, so the frame stays open over the delta 0x60 until the F7 packet
    // brings the rest.
    first.insert(first.end(), {0x00, 0xF0, 0x03, 0x41, 0x45, 0x01, 0x60, 0xF7, 0x02, 0x20, 0xF7}); // EOF in two
    first.insert(first.end(), {0x00, 0xF7, 0x02, 0x11, 0x22}); // an escape: not a frame
    first.insert(first.end(), {0x00, 0xFF, 0x2F, 0x00, 0x00, 0xF0, 0x05, 0x41, 0x43, 0x01, 0x20, 0xF7}); // after the end
    // The last event claims 0x7F = 127 bytes where one is left.
    const Bytes second = {0x00, 0xF0, 0x05, 0x41, 0x43, 0x01, 0x20, 0xF7, 0x00, 0xF0, 0x7F, 0x41}; // then a cut event

    const std::vector<Bytes> frames = ReadDumpFileFrames(smf({first, second}));
    // ACK and EOF from the first track, ACK from the second: End of Track stops its own track, not
    // the file.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(hex(frames[0]), hex(ack));
    EXPECT_EQ(hex(frames[1]), hex(eof));
    EXPECT_EQ(hex(frames[2]), hex(ack));

    // A chunk length beyond the file, data bytes without a status, a too long quantity.
    Bytes cut = smf({{0x00, 0xF0, 0x05, 0x41, 0x43, 0x01, 0x20, 0xF7}});
    // Byte 21 is the low byte of the track length (14 of file header, 4 of "MTrk", the last of 4
    // length bytes). It turns 8 into 64, and the frame that is there must still be read.
    cut[21] = 0x40;
    EXPECT_EQ(ReadDumpFileFrames(cut).size(), 1u);
    // With no status to run on, 0x40 ends the reading of the track, even though a whole ACK
    // follows.
    EXPECT_TRUE(ReadDumpFileFrames(smf({{0x00, 0x40, 0x00, 0xF0, 0x05, 0x41, 0x43, 0x01, 0x20, 0xF7}})).empty());
    // A variable-length quantity has at most four bytes; this one goes on into a fifth.
    EXPECT_TRUE(ReadDumpFileFrames(smf({{0x80, 0x80, 0x80, 0x80, 0x00, 0xF0}})).empty());
    EXPECT_TRUE(ReadDumpFileFrames(nullptr, 10).empty());
}

} // namespace
} // namespace orl::mks80
