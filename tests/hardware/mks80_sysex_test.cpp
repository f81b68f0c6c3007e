/*
 * Checks the byte-level SysEx builders and decoders against literal frames, then against each
 * other. The builders pull parameter values through a getter callback with a context pointer,
 * write into a caller's buffer and return the length, or 0 when they refuse. The decoders turn
 * frames back into parameter indexes with values from 0 to 1, or into file messages, and describe
 * a malformed frame with a fixed error text. Small helpers build single-parameter frames and
 * deliberately damaged ones, so that a row in a table differs from a good frame in a known place.
 * The tests share no state and can run in any order.
 */
#include "hardware/Mks80Sysex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "tests/hardware/Mks80TestBytes.h"

namespace orl::mks80 {
namespace {

using test::Bytes;
using test::hex;

// Ignores the index and reads the one double that ctx points to, so a frame of many parameters is
// built with the same value throughout. The double must outlive the build call.
double constantGetter(int, void* ctx)
{
    return *static_cast<double*>(ctx);
}

// Builds a frame for one parameter. A refused build returns 0, which leaves an empty vector here;
// later tests use that emptiness to tell an unmapped index from a mapped one.
Bytes ipr(int paramIdx, double value, int unit = 0)
{
    Bytes out(kIprSingleSize);
    const int n = buildParamIPR(paramIdx, unit, constantGetter, &value, out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// One expected frame. The build step is a callable, so it runs inside the checking loop and a
// mismatch is reported with the row's own label.
struct GoldenRow {
    const char* what;
    std::function<Bytes()> build;
    Bytes expected;
};

TEST(Mks80Sysex, BuildersWriteGoldenBytes)
{
    // The value byte depends on the parameter's scale. Cutoff is a percentage: 0.5 gives 50
    // (0x32). VCO1 Range runs from 36 to 84, so 0.5 gives 36 + 24 = 60 (0x3C). Split Point runs
    // from 21 to 108, so 0.5 gives 64.5, sent as 65 (0x41). ENV2 Dynamics is inverted: on is sent
    // as 0.
    const GoldenRow rows[] = {
        {"VCF Cutoff A 0.5", [] { return ipr(29, 0.5); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0x18, 0x32, 0xF7}},
        {"VCF Cutoff B 1.0", [] { return ipr(78, 1.0); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x02, 0x18, 0x64, 0xF7}},
        {"VCO1 Range B 8'", [] { return ipr(70, 0.5); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x02, 0x0F, 0x3C, 0xF7}},
        {"VCO1 Range A 0", [] { return ipr(21, 0.0); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0x0F, 0x24, 0xF7}},
        {"VCO1 Range A 1", [] { return ipr(21, 1.0); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0x0F, 0x54, 0xF7}},
        {"VCO2 Range LOW", [] { return ipr(24, 0.0); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0x13, 0x00, 0xF7}},
        {"VCO2 Range 8'", [] { return ipr(24, 0.5); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0x13, 0x3C, 0xF7}},
        {"VCO2 Range HI", [] { return ipr(24, 1.0); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0x13, 0x64, 0xF7}},
        {"LFO Wave Saw Down", [] { return ipr(51, 0.5); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0x02, 0x02, 0xF7}},
        {"VCO Sync 1->2", [] { return ipr(62, 0.5); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0x11, 0x02, 0xF7}},
        {"ENV2 Dynamics B on", [] { return ipr(98, 1.0); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x02, 0x2A, 0x00, 0xF7}},
        {"Key Mode Split-1", [] { return ipr(3, 2.0 / 3.0); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x01, 0x00, 0x01, 0xF7}},
        {"Split Point 0", [] { return ipr(4, 0.0); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x01, 0x01, 0x15, 0xF7}},
        {"Split Point 0.5", [] { return ipr(4, 0.5); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x01, 0x01, 0x41, 0xF7}},
        {"Split Point 1", [] { return ipr(4, 1.0); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x01, 0x01, 0x6C, 0xF7}},
        {"Hold lower On", [] { return ipr(173, 0.5); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x02, 0x07, 0x01, 0xF7}},
        {"LFO2 Rate lower", [] { return ipr(179, 0.37); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x02, 0x0E, 0x25, 0xF7}},
        {"AT Mode lower", [] { return ipr(180, 0.0); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x02, 0x0D, 0x01, 0xF7}},
        {"Master 1.0", [] { return ipr(0, 1.0); }, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x40, 0x01, 0x02, 0x64, 0xF7}},
        {"Stereo 0.25 unit 5", [] { return ipr(169, 0.25, 5); }, {0xF0, 0x41, 0x36, 0x05, 0x20, 0x40, 0x01, 0x04, 0x19, 0xF7}},
        {"unit keeps low nibble", [] { return ipr(168, 0.0, 0x13); }, {0xF0, 0x41, 0x36, 0x03, 0x20, 0x40, 0x01, 0x03, 0x00, 0xF7}},
        {"PGR program 0",
         [] {
             Bytes out(10);
             out.resize(static_cast<size_t>(buildPatchPgr(0, 0, out.data(), 10)));
             return out;
         },
         {0xF0, 0x41, 0x34, 0x00, 0x20, 0x30, 0x00, 0x00, 0x00, 0xF7}},
        {"PGR program 200 unit 3",
         [] {
             // A data byte has seven bits, so program 200 goes out as 200 - 128 = 72 (0x48). The
             // byte before it stays 0, as it does for program 0.
             Bytes out(10);
             out.resize(static_cast<size_t>(buildPatchPgr(3, 200, out.data(), 10)));
             return out;
         },
         {0xF0, 0x41, 0x34, 0x03, 0x20, 0x30, 0x00, 0x48, 0x00, 0xF7}},
        {"RQF unit 0",
         [] {
             Bytes out(13);
             out.resize(static_cast<size_t>(buildRqf(0, out.data(), 13)));
             return out;
         },
         {0xF0, 0x41, 0x41, 0x00, 0x20, 0x4D, 0x4B, 0x53, 0x2D, 0x38, 0x30, 0x00, 0xF7}},
        {"WSF unit 3",
         [] {
             Bytes out(13);
             out.resize(static_cast<size_t>(buildWsf(3, out.data(), 13)));
             return out;
         },
         {0xF0, 0x41, 0x40, 0x03, 0x20, 0x4D, 0x4B, 0x53, 0x2D, 0x38, 0x30, 0x00, 0xF7}},
        {"EOF unit 2",
         [] {
             Bytes out(6);
             out.resize(static_cast<size_t>(buildEof(2, out.data(), 6)));
             return out;
         },
         {0xF0, 0x41, 0x45, 0x02, 0x20, 0xF7}},
        {"patch APR upper, all 0.5",
         [] {
             // A patch frame is 23 bytes: 7 of header, 15 values and the F7. The fourth value is 0
             // although the getter answers 0.5, because no parameter belongs to that position.
             double half = 0.5;
             Bytes out(23);
             out.resize(static_cast<size_t>(buildPatchApr(1, 0, constantGetter, &half, out.data(), 23)));
             return out;
         },
         {0xF0, 0x41, 0x35, 0x00, 0x20, 0x30, 0x01, 0x01, 0x41, 0x32, 0x00, 0x02, 0x02, 0x32, 0x01, 0x32, 0x32,
          0x01, 0x01, 0x32, 0x00, 0x32, 0xF7}},
        {"tone APR lower, all 0",
         [] {
             // A tone frame is 56 bytes: 7 of header, 48 values and the F7. Values of 0.0 do not
             // all become byte 0: ranges start at their lowest code, such as 36 for VCO1 Range,
             // and switches have their own code order.
             double zero = 0.0;
             Bytes out(56);
             out.resize(static_cast<size_t>(buildToneApr(2, 0, constantGetter, &zero, out.data(), 56)));
             return out;
         },
         {0xF0, 0x41, 0x35, 0x00, 0x20, 0x20, 0x02,
          0, 0, 3, 0, 0, 0, 0, 2, 1, 0, 2, 0, 0, 1, 2, 36, 3, 1, 2, 0, 0, 3, 0, 0,
          0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,
          0xF7}},
    };
    for (const GoldenRow& row : rows)
        EXPECT_EQ(hex(row.build()), hex(row.expected)) << row.what;
}

// A refusal must return 0 and leave the buffer as it was. Each capacity refused here for its size
// is one byte short of the frame, for instance 9 for a 10-byte frame or 55 for a 56-byte one. Null
// pointers, a negative index and groups other than 1 and 2 are refused as well.
TEST(Mks80Sysex, BuildersRejectBadArgumentsAndStayInsideTheBuffer)
{
    double value = 0.5;
    // 0xAA has its top bit set, so it cannot be a SysEx data byte, and a stray write of data would
    // show up in the comparison below.
    Bytes out(64, 0xAA);
    EXPECT_EQ(buildParamIPR(29, 0, constantGetter, &value, out.data(), 9), 0);
    EXPECT_EQ(buildParamIPR(-1, 0, constantGetter, &value, out.data(), 64), 0);
    EXPECT_EQ(buildParamIPR(29, 0, nullptr, &value, out.data(), 64), 0);
    EXPECT_EQ(buildParamIPR(29, 0, constantGetter, &value, nullptr, 64), 0);
    EXPECT_EQ(buildToneApr(1, 0, constantGetter, &value, out.data(), 55), 0);
    EXPECT_EQ(buildToneApr(3, 0, constantGetter, &value, out.data(), 64), 0);
    EXPECT_EQ(buildToneApr(0, 0, constantGetter, &value, out.data(), 64), 0);
    EXPECT_EQ(buildPatchApr(2, 0, constantGetter, &value, out.data(), 22), 0);
    EXPECT_EQ(buildPatchApr(2, 0, nullptr, &value, out.data(), 64), 0);
    EXPECT_EQ(buildPatchPgr(0, 0, out.data(), 9), 0);
    EXPECT_EQ(buildRqf(0, out.data(), 12), 0);
    EXPECT_EQ(buildWsf(0, nullptr, 13), 0);
    EXPECT_EQ(buildEof(0, out.data(), 5), 0);
    EXPECT_EQ(hex(out), hex(Bytes(64, 0xAA))) << "a rejected build wrote into the buffer";

    // Exactly the cap is enough, and nothing beyond it is touched.
    EXPECT_EQ(buildToneApr(1, 0, constantGetter, &value, out.data(), 56), 56);
    // Byte 56 is the first one after the frame, so it must still hold the fill value.
    EXPECT_EQ(out[56], 0xAA);

    // The whole sound: all five frames or nothing.
    Bytes sound(kSoundBytes + 1, 0xAA);
    // One byte too few must not leave the frames that would have fitted: the buffer is compared
    // whole after the three refusals, including its extra guard byte.
    EXPECT_EQ(buildSound(0, constantGetter, &value, sound.data(), kSoundBytes - 1), 0);
    EXPECT_EQ(buildSound(0, nullptr, &value, sound.data(), kSoundBytes), 0);
    EXPECT_EQ(buildSound(0, constantGetter, &value, nullptr, kSoundBytes), 0);
    EXPECT_EQ(hex(sound), hex(Bytes(kSoundBytes + 1, 0xAA)));
    EXPECT_EQ(buildSound(0, constantGetter, &value, sound.data(), kSoundBytes), kSoundBytes);
    EXPECT_EQ(sound[kSoundBytes], 0xAA);
}

// Pins the exact set of sendable indexes, so that adding or dropping a mapping by accident fails.
// The gaps matter as much as the entries: 17 and its tone B counterpart 66 build nothing, and
// neither do 115 to 167 or anything above 180.
TEST(Mks80Sysex, ExactlyTheMappedParametersBuildAnIpr)
{
    std::set<int> expected = {0, 1, 2, 168, 169};
    for (int i = 3; i <= 16; ++i)
        expected.insert(i);
    for (int i = 18; i <= 65; ++i)
        expected.insert(i);
    for (int i = 67; i <= 114; ++i)
        expected.insert(i);
    for (int i = 170; i <= 180; ++i)
        expected.insert(i);

    // The range starts below zero and runs far past the last mapped index, so that a missing
    // bounds check in the table lookup is likely to show.
    for (int index = -2; index < 400; ++index)
        EXPECT_EQ(ipr(index, 0.5).size(), expected.count(index) ? 10u : 0u) << "index " << index;
}

// Where every parameter travels: level, group and parameter byte of its IPR, and the
// same index back from the decoder.
TEST(Mks80Sysex, EveryParameterHasItsLevelGroupAndByte)
{
    // By parameter byte; tone B is tone A + 49, the lower patch group moves 6..16 by 164.
    const int toneA[48] = {50, 52, 51, 53, 54, 55, 56, 57, 58, 18, 19, 59, 60, 61, 20, 21,
                           22, 62, 23, 24, 26, 25, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
                           37, 63, 64, 65, 43, 38, 39, 40, 41, 42, 49, 44, 45, 46, 47, 48};
    // The position is the parameter byte and the entry is the index; -1 marks byte 3, which
    // carries nothing. The last two are swapped against index order: byte 13 is index 16 and byte
    // 14 is index 15, so in the lower group byte 13 is 180 and byte 14 is 179.
    const int patchUpper[15] = {3, 4, 5, -1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 15};
    // Indexed by parameter byte like the tables above, so index 0 travels as byte 2 of this level,
    // not as byte 0.
    const int extension[5] = {1, 2, 0, 168, 169};

    struct Row {
        int index;
        uint8_t level, group, byte;
    };
    std::vector<Row> rows;
    // Each tone byte yields two rows. Byte 24, for example, is index 29 in group 1 and 29 + 49 =
    // 78 in group 2.
    for (uint8_t b = 0; b < 48; ++b) {
        rows.push_back({toneA[b], 0x20, 0x01, b});
        rows.push_back({toneA[b] + 49, 0x20, 0x02, b});
    }
    for (uint8_t b = 0; b < 15; ++b) {
        if (patchUpper[b] < 0)
            continue;
        rows.push_back({patchUpper[b], 0x30, 0x01, b});
        // Indexes 3, 4 and 5 have no lower counterpart, and the builder sends them in the upper
        // group. From 6 on, the lower index is 164 higher, so byte 4 is index 6 in the upper group
        // and 170 in the lower.
        if (patchUpper[b] >= 6)
            rows.push_back({patchUpper[b] + 164, 0x30, 0x02, b});
    }
    for (uint8_t b = 0; b < 5; ++b)
        rows.push_back({extension[b], 0x40, 0x01, b});
    // 48 tone bytes in two groups give 96 rows, the patch groups give 14 + 11 and the extension 5.
    // That makes 126, the same size as the set in the test above, so no mapped parameter is left
    // out of this table.
    ASSERT_EQ(rows.size(), 126u);

    for (const Row& row : rows) {
        const Bytes frame = ipr(row.index, 1.0);
        ASSERT_EQ(frame.size(), 10u) << "index " << row.index;
        EXPECT_EQ(frame[5], row.level) << "index " << row.index;
        EXPECT_EQ(frame[6], row.group) << "index " << row.index;
        EXPECT_EQ(frame[7], row.byte) << "index " << row.index;
        EXPECT_EQ(decodeIPR(frame.data(), 10).entries[0].paramIdx, row.index);
    }
    // The lower group shares Key Mode, Split Point and Balance: they decode to 3, 4, 5.
    for (uint8_t b = 0; b < 3; ++b) {
        const Bytes lower = {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x02, b, 0x00, 0xF7};
        EXPECT_EQ(decodeIPR(lower.data(), 10).entries[0].paramIdx, 3 + b);
    }
}

// decode(build(x)): every mapped parameter comes back under its own index, values on
// the byte grid come back unchanged, and any value lands on a grid point that builds
// the same byte again.
TEST(Mks80Sysex, IprRoundTripsEveryMappedParameter)
{
    for (int index = 0; index < 189; ++index) {
        // Unmapped indexes build an empty frame and have nothing to decode.
        if (ipr(index, 0.0).empty())
            continue;
        // A data byte has at most 128 values, so 601 inputs are finer than any grid. They include
        // each hundredth (every sixth step) as well as the thirds, quarters and sixths that
        // stepped parameters use.
        for (int step = 0; step <= 600; ++step) {
            const double x = step / 600.0;
            const Bytes frame = ipr(index, x);
            const IPRDecodeResult r = decodeIPR(frame.data(), static_cast<int>(frame.size()));
            ASSERT_TRUE(r.ok) << hex(frame);
            ASSERT_EQ(r.count, 1);
            ASSERT_EQ(r.entries[0].paramIdx, index);
            const double y = r.entries[0].value;
            ASSERT_GE(y, 0.0);
            ASSERT_LE(y, 1.0);
            // The input x need not survive, but the decoded y must be stable: building from it
            // gives the same frame, and decoding that gives exactly y again. Without this, a value
            // would drift each time it went out and came back.
            const Bytes again = ipr(index, y);
            ASSERT_EQ(hex(again), hex(frame)) << "index " << index << " x " << x;
            const IPRDecodeResult r2 = decodeIPR(again.data(), static_cast<int>(again.size()));
            ASSERT_EQ(r2.entries[0].value, y) << "index " << index;
        }
        // The ends of the range always survive.
        for (double x : {0.0, 1.0}) {
            const Bytes frame = ipr(index, x);
            const IPRDecodeResult r = decodeIPR(frame.data(), static_cast<int>(frame.size()));
            EXPECT_EQ(r.entries[0].value, x) << "index " << index;
        }
    }
    // Percent-scaled parameters keep every hundredth.
    for (int k = 0; k <= 100; ++k) {
        // The comparison is exact, which guards the rounding on both sides. In binary floating
        // point 0.29 * 100 comes out just below 29, so an encoder that cut off the fraction would
        // send 28 and the value would return as 0.28.
        const Bytes frame = ipr(29, k / 100.0);
        EXPECT_EQ(decodeIPR(frame.data(), 10).entries[0].value, k / 100.0);
    }
}

TEST(Mks80Sysex, AprRoundTripsToneAndPatchGroups)
{
    struct Sound {
        double values[189];
    } sound{};
    // Spreads the values so that neighbours differ and a swapped table entry is likely to show. 37
    // and 101 share no factor, so indexes less than 101 apart never get the same value: index 3
    // gets 0.10 and index 50 gets 0.32.
    for (int i = 0; i < 189; ++i)
        sound.values[i] = ((i * 37) % 101) / 100.0;
    // The lambda captures nothing and takes its data through ctx, the same way as the plain
    // function constantGetter.
    auto getter = [](int idx, void* ctx) { return static_cast<Sound*>(ctx)->values[idx]; };

    for (int group : {1, 2}) {
        Bytes tone(56);
        ASSERT_EQ(buildToneApr(group, 0, getter, &sound, tone.data(), 56), 56);
        const IPRDecodeResult t = decodeAPR(tone.data(), 56);
        ASSERT_TRUE(t.ok);
        ASSERT_EQ(t.count, 48);
        for (int e = 0; e < t.count; ++e) {
            const int index = t.entries[static_cast<size_t>(e)].paramIdx;
            // The tone builder asks for tone A indexes in both groups, while the decoder reports
            // group 2 under tone B indexes. The offset has to come off to find the source value:
            // the first entry of group 2 decodes to 99, and its value came from index 50.
            const int toneA = group == 2 ? index - kToneBOffset : index;
            const Bytes single = ipr(toneA + (group == 2 ? kToneBOffset : 0), sound.values[toneA]);
            // The reference is the same value sent through a single-parameter frame, not the
            // original number, because a coarse parameter comes back as its nearest code's value.
            // This also holds the two builders to one encoding.
            EXPECT_EQ(t.entries[static_cast<size_t>(e)].value, decodeIPR(single.data(), 10).entries[0].value)
                << "tone index " << index;
        }

        Bytes patch(23);
        ASSERT_EQ(buildPatchApr(group, 0, getter, &sound, patch.data(), 23), 23);
        const IPRDecodeResult p = decodeAPR(patch.data(), 23);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.count, 14); // value 3 carries no parameter
        for (int e = 0; e < p.count; ++e) {
            const int index = p.entries[static_cast<size_t>(e)].paramIdx;
            // Unlike the tone builder, the patch builder asks the getter for the lower group's own
            // indexes, such as 170, so the decoded index can be used directly.
            const Bytes single = ipr(index, sound.values[index]);
            EXPECT_EQ(p.entries[static_cast<size_t>(e)].value, decodeIPR(single.data(), 10).entries[0].value)
                << "patch index " << index;
        }
    }
}

// Callers' getters see these indexes, so which ones are asked for, and in what order, is part of
// the builders' contract.
TEST(Mks80Sysex, AprBuildersAskTheGetterInTableOrder)
{
    std::vector<int> asked;
    auto recorder = [](int idx, void* ctx) {
        static_cast<std::vector<int>*>(ctx)->push_back(idx);
        return 0.0;
    };
    Bytes out(64);
    buildPatchApr(2, 0, recorder, &asked, out.data(), 64);
    // Fourteen calls fill fifteen values, since the getter is not asked for the unused one. The
    // lower group still begins with the shared 3, 4 and 5, and 180 comes before 179 as in the byte
    // order.
    EXPECT_EQ(asked, (std::vector<int>{3, 4, 5, 170, 171, 172, 173, 174, 175, 176, 177, 178, 180, 179}));
    EXPECT_EQ(out[10], 0x00) << "value 3 is always zero";

    // The recorder only appends, so the list has to be emptied before each build.
    asked.clear();
    buildPatchApr(1, 0, recorder, &asked, out.data(), 64);
    EXPECT_EQ(asked, (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 15}));

    asked.clear();
    buildToneApr(2, 0, recorder, &asked, out.data(), 64);
    ASSERT_EQ(asked.size(), 48u);
    EXPECT_EQ(asked.front(), 50) << "tone B is the caller's getter's business";
    EXPECT_EQ(asked[9], 18);
    EXPECT_EQ(asked.back(), 48);
}

struct DecodeRow {
    const char* what;
    Bytes frame;
    int index;
    double value;
};

TEST(Mks80Sysex, DecodersMapBytesToParameters)
{
    // Bytes outside a parameter's range are accepted and mapped to a legal value, not reported as
    // errors: 127 on a percentage gives 1.0, 5 on VCO1 Range gives 0.0, and 120 on Split Point
    // gives 1.0. The extension level takes group 2 as well as group 1.
    const DecodeRow rows[] = {
        {"VCF Cutoff B", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x02, 24, 100, 0xF7}, 78, 1.0},
        {"Octave Shift lower", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x02, 4, 3, 0xF7}, 170, 0.75},
        {"Key Mode lower stays 3", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x02, 0, 1, 0xF7}, 3, 2.0 / 3.0},
        {"Master via extension", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x40, 0x01, 2, 50, 0xF7}, 0, 0.5},
        {"extension clamps", {0xF0, 0x41, 0x36, 0x0F, 0x20, 0x40, 0x02, 4, 127, 0xF7}, 169, 1.0},
        {"VCO1 Range 48 is 16'", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 15, 48, 0xF7}, 21, 0.25},
        {"VCO1 Range below 36", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 15, 5, 0xF7}, 21, 0.0},
        {"VCO2 Range 100 is HI", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 19, 100, 0xF7}, 24, 1.0},
        {"VCO2 Range 48", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 19, 48, 0xF7}, 24, 2.0 / 6.0},
        {"LFO Wave Square", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x02, 2, 5, 0xF7}, 100, 0.75},
        {"PWM Source 3 is 0", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 7, 3, 0xF7}, 57, 0.0},
        {"VCO Sync byte 0", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 17, 0, 0xF7}, 62, 1.0},
        {"Polarity odd", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 8, 7, 0xF7}, 58, 0.0},
        {"Split Point beyond 108", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x01, 1, 120, 0xF7}, 4, 1.0},
        {"Bend Range", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x01, 9, 12, 0xF7}, 11, 0.12},
    };
    for (const DecodeRow& row : rows) {
        const IPRDecodeResult r = decodeIPR(row.frame.data(), static_cast<int>(row.frame.size()));
        ASSERT_TRUE(r.ok) << row.what;
        ASSERT_EQ(r.count, 1) << row.what;
        EXPECT_EQ(r.entries[0].paramIdx, row.index) << row.what;
        // Allows a few units in the last place, since fractions such as 2/3 have no exact binary
        // form and may be computed in another order.
        EXPECT_DOUBLE_EQ(r.entries[0].value, row.value) << row.what;
        EXPECT_EQ(r.error, nullptr);
    }
}

TEST(Mks80Sysex, IprSkipsUnmappedBytesAndStopsAt64Entries)
{
    // Byte 3 of the patch level has no parameter. The frame is well formed all the same, so
    // decoding succeeds with no entries.
    const Bytes unused = {0xF0, 0x41, 0x36, 0x00, 0x20, 0x30, 0x01, 3, 9, 0xF7};
    IPRDecodeResult r = decodeIPR(unused.data(), 10);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 0);

    // Byte 48 is one past the last tone byte. Its pair is skipped without taking an entry, so the
    // following pair, byte 5, lands in entry 0.
    const Bytes beyond = {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 48, 9, 5, 1, 0xF7};
    r = decodeIPR(beyond.data(), 12);
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.entries[0].paramIdx, 55);
    EXPECT_EQ(r.entries[1].paramIdx, -1) << "unused entries stay empty";

    // 70 mapped pairs, the 66th carrying a bad byte that is never examined.
    Bytes many = {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01};
    // The parameter byte wraps at 48 so that each pair is mapped and takes an entry; skipped pairs
    // would move the point where decoding stops. The last entry kept is i = 63, and 63 - 48 = 15.
    for (int i = 0; i < 70; ++i) {
        many.push_back(static_cast<uint8_t>(i % 48));
        many.push_back(i == 65 ? 0x80 : 10);
    }
    many.push_back(0xF7);
    r = decodeIPR(many.data(), static_cast<int>(many.size()));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 64);
    EXPECT_EQ(r.entries[63].paramIdx, 21) << "pair 64 carries byte 15, VCO1 Range";
}

TEST(Mks80Sysex, AprDecodesToneBInTableOrder)
{
    Bytes frame = {0xF0, 0x41, 0x35, 0x00, 0x20, 0x20, 0x02};
    // Each value equals its position, so the last one, 47, must come back as 0.47 on a percentage
    // parameter.
    for (int i = 0; i < 48; ++i)
        frame.push_back(static_cast<uint8_t>(i));
    frame.push_back(0xF7);
    const IPRDecodeResult r = decodeAPR(frame.data(), static_cast<int>(frame.size()));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.count, 48);
    EXPECT_EQ(r.entries[0].paramIdx, 99);  // LFO Rate B
    EXPECT_EQ(r.entries[9].paramIdx, 67);  // VCO Key Follow B
    EXPECT_EQ(r.entries[47].paramIdx, 97); // ENV2 Key Follow B
    EXPECT_DOUBLE_EQ(r.entries[47].value, 0.47);
    std::set<int> indexes;
    for (int e = 0; e < 48; ++e)
        indexes.insert(r.entries[static_cast<size_t>(e)].paramIdx);
    // 48 different indexes with 67 as the lowest and 114 as the highest fill that range without
    // gaps, so each tone B parameter is decoded exactly once.
    EXPECT_EQ(indexes.size(), 48u);
    EXPECT_EQ(*indexes.begin(), 67);
    EXPECT_EQ(*indexes.rbegin(), 114);
}

struct ErrorRow {
    const char* expected; // nullptr: not this kind of message
    Bytes frame;
};

// Makes a tone A frame that is valid at the default size and then overwrites the given positions,
// each change being an offset and its new byte. Another size gives a correctly terminated frame
// with the wrong number of values.
Bytes toneApr(std::initializer_list<std::pair<int, uint8_t>> changes, int size = 56)
{
    Bytes frame(static_cast<size_t>(size), 0x10);
    frame[0] = 0xF0;
    frame[1] = 0x41;
    frame[2] = 0x35;
    frame[3] = 0x00;
    frame[4] = 0x20;
    frame[5] = 0x20;
    frame[6] = 0x01;
    frame.back() = 0xF7;
    // The changes go in last so that they can also replace header bytes or the F7, as the
    // missing-terminator row does with offset 55.
    for (auto [at, value] : changes)
        frame[static_cast<size_t>(at)] = value;
    return frame;
}

TEST(Mks80Sysex, IprAndAprDecodersNameEachFault)
{
    // The error text is null when the frame is not an IPR at all: empty, without room for one
    // pair, or with another opcode or maker byte. A frame that is recognised but malformed gets a
    // text, so a caller can ignore the first kind and report the second.
    const ErrorRow iprRows[] = {
        {nullptr, {}},
        {nullptr, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0xF7}},
        {nullptr, {0xF0, 0x41, 0x35, 0x00, 0x20, 0x20, 0x01, 0x00, 0x00, 0xF7}},
        {nullptr, {0xF0, 0x43, 0x36, 0x00, 0x20, 0x20, 0x01, 0x00, 0x00, 0xF7}},
        {"IPR: unit byte has high nibble set", {0xF0, 0x41, 0x36, 0x10, 0x20, 0x20, 0x01, 0x00, 0x00, 0xF7}},
        {"IPR: format type byte is not 0x20", {0xF0, 0x41, 0x36, 0x00, 0x21, 0x20, 0x01, 0x00, 0x00, 0xF7}},
        {"IPR: missing F7 terminator", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0x00, 0x00, 0x00}},
        {"IPR: odd (param,value) payload length", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0x00, 0xF7}},
        {"IPR: unknown group byte (want 0x01/0x02)", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x03, 0x00, 0x00, 0xF7}},
        {"IPR: data byte >= 0x80", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0x18, 0x80, 0xF7}},
        {"IPR: data byte >= 0x80", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0x18, 0x10, 0x90, 0x00, 0xF7}},
        {"IPR: unknown level byte (want 0x20/0x30/0x40)", {0xF0, 0x41, 0x36, 0x00, 0x20, 0x50, 0x01, 0x00, 0x00, 0xF7}},
    };
    for (const ErrorRow& row : iprRows) {
        const IPRDecodeResult r = decodeIPR(row.frame.data(), static_cast<int>(row.frame.size()));
        EXPECT_FALSE(r.ok) << hex(row.frame);
        EXPECT_EQ(r.count, 0) << hex(row.frame);
        // EXPECT_STREQ treats null as equal to null only, so a null expectation also fails if the
        // decoder returns an empty text.
        EXPECT_STREQ(r.error, row.expected) << hex(row.frame);
        // Nothing is handed over from a bad frame, even when the fault comes late: in the row
        // ending in 0x90, 0x00 the first pair is good, yet no entry is filled.
        EXPECT_EQ(r.entries[0].paramIdx, -1);
    }
    EXPECT_FALSE(decodeIPR(nullptr, 10).ok);

    const ErrorRow aprRows[] = {
        {nullptr, {0xF0, 0x41, 0x35, 0x00, 0x20, 0x20, 0xF7}},
        {nullptr, {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 0xF7}},
        {"APR: unit byte has high nibble set", toneApr({{3, 0x7F}})},
        {"APR: format type byte is not 0x20", toneApr({{4, 0x01}})},
        {"APR: missing F7 terminator", toneApr({{55, 0x7F}})},
        {"APR: unknown group byte (want 0x01/0x02)", toneApr({{6, 0x00}})},
        {"APR: unknown level byte (want 0x20/0x30)", toneApr({{5, 0x40}})},
        {"APR: value count mismatch (want 48 tone / 15 patch)", toneApr({}, 55)},
        {"APR: value count mismatch (want 48 tone / 15 patch)", toneApr({{5, 0x30}})},
        {"APR: data byte >= 0x80", toneApr({{54, 0x80}})},
    };
    for (const ErrorRow& row : aprRows) {
        const IPRDecodeResult r = decodeAPR(row.frame.data(), static_cast<int>(row.frame.size()));
        EXPECT_FALSE(r.ok) << hex(row.frame);
        EXPECT_EQ(r.count, 0) << hex(row.frame);
        EXPECT_STREQ(r.error, row.expected) << hex(row.frame);
    }
    // Level 0x40 is valid for single parameters, although the APR decoder rejects it in the table
    // above.
    const Bytes extensionIpr = {0xF0, 0x41, 0x36, 0x00, 0x20, 0x40, 0x01, 0x02, 50, 0xF7};
    EXPECT_TRUE(decodeIPR(extensionIpr.data(), 10).ok);
}

// Starts from a built RQF frame and replaces the opcode; WSF has the same layout, so one helper
// serves both. The name sits at offsets 5 to 10, the checksum byte at 11 and the F7 at 12.
Bytes fileRequest(uint8_t opcode, std::initializer_list<std::pair<int, uint8_t>> changes = {})
{
    Bytes frame(13);
    buildRqf(0, frame.data(), 13);
    frame[2] = opcode;
    for (auto [at, value] : changes)
        frame[static_cast<size_t>(at)] = value;
    return frame;
}

TEST(Mks80Sysex, FileMessageDecoderNamesEachFault)
{
    Bytes data(248);
    // The mask keeps the pattern within seven bits; a larger byte would make the good frame
    // invalid and hide the faults planted in its copies.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i * 13) & 0x7F);
    const Bytes goodDat = test::datFrame(4, data);

    struct Row {
        const char* expected;
        Bytes frame;
        uint8_t opcode;
    };
    Bytes shortDat = goodDat;
    // Removing a byte from inside the data leaves the F7 in place, so the frame is 254 bytes long
    // and fails on its length, not on its ending.
    shortDat.erase(shortDat.begin() + 10);
    Bytes badDatByte = goodDat;
    badDatByte[100] = 0x80;
    Bytes badChecksumByte = goodDat;
    badChecksumByte[253] = 0x81;
    Bytes wrongChecksum = goodDat;
    // Masking the increment turns 0x7F into 0 instead of 0x80. The byte stays a legal data byte,
    // so only the mismatch is reported and not the range error.
    wrongChecksum[253] = static_cast<uint8_t>((wrongChecksum[253] + 1) & 0x7F);
    Bytes badFormat = goodDat;
    badFormat[4] = 0x21;
    Bytes badUnit = goodDat;
    badUnit[3] = 0x10;

    // Opcode 0 with no text means that the frame is not a file message, and a missing F7 counts as
    // that here, unlike in the IPR and APR decoders. Once the frame is recognised, its opcode is
    // reported even though decoding fails, so the receiver knows which message arrived damaged.
    const Row rows[] = {
        {nullptr, {}, 0},
        {nullptr, {0xF0, 0x41, 0x43, 0x00, 0xF7}, 0},
        {nullptr, {0xF0, 0x41, 0x44, 0x00, 0x20, 0xF7}, 0},
        {nullptr, {0xF0, 0x41, 0x4A, 0x00, 0x20, 0xF7}, 0},
        {nullptr, {0xF0, 0x41, 0x36, 0x00, 0x20, 0xF7}, 0},
        {nullptr, {0xF0, 0x43, 0x43, 0x00, 0x20, 0xF7}, 0},
        {nullptr, {0xF0, 0x41, 0x43, 0x00, 0x20, 0x00}, 0},
        {"unit byte has high nibble set", {0xF0, 0x41, 0x43, 0x10, 0x20, 0xF7}, 0x43},
        {"unit byte has high nibble set", badUnit, 0x42},
        {"format type byte is not 0x20", {0xF0, 0x41, 0x45, 0x00, 0x01, 0xF7}, 0x45},
        {"ACK/EOF/ERR/RJC length != 6", {0xF0, 0x41, 0x4E, 0x00, 0x20, 0x00, 0xF7}, 0x4E},
        {"WSF/RQF length != 13", {0xF0, 0x41, 0x40, 0x00, 0x20, 0x4D, 0x4B, 0x53, 0x2D, 0x38, 0x30, 0xF7}, 0x40},
        {"WSF/RQF file name != 'MKS-80'", fileRequest(0x41, {{10, 0x31}}), 0x41},
        {"WSF/RQF checksum byte != 0x00", fileRequest(0x40, {{11, 0x01}}), 0x40},
        {"DAT length != 255", shortDat, 0x42},
        {"DAT format type unsupported (want 0x20)", badFormat, 0x42},
        {"DAT data byte >= 0x80", badDatByte, 0x42},
        {"DAT checksum byte >= 0x80", badChecksumByte, 0x42},
        {"DAT checksum mismatch", wrongChecksum, 0x42},
    };
    for (const Row& row : rows) {
        const FileMessageDecodeResult r = decodeFileMessage(row.frame.data(), static_cast<int>(row.frame.size()));
        EXPECT_FALSE(r.ok) << hex(row.frame);
        EXPECT_STREQ(r.error, row.expected) << hex(row.frame);
        EXPECT_EQ(r.opcode, row.opcode) << hex(row.frame);
        EXPECT_EQ(r.checksum, 0);
    }
    EXPECT_EQ(decodeFileMessage(shortDat.data(), 254).unit, 4) << "a valid unit is reported with a failed DAT";
}

TEST(Mks80Sysex, FileMessagesDecodeWhatTheBuildersAndTheUnitSend)
{
    Bytes frame(13);
    for (int unit : {0, 7, 15}) {
        // Both builders have the same signature, so the two pairs have one type and can share the
        // list. Their frames differ only in the opcode.
        for (auto [build, opcode] : {std::pair{&buildRqf, kOpRqf}, std::pair{&buildWsf, kOpWsf}}) {
            const int n = build(unit, frame.data(), 13);
            const FileMessageDecodeResult r = decodeFileMessage(frame.data(), n);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.opcode, opcode);
            EXPECT_EQ(r.unit, unit);
            EXPECT_EQ(r.format, 0x20);
        }
        // The capacity is larger than the frame; the decoder gets the returned length, because the
        // buffer still holds the tail of the longer frame built before.
        const int n = buildEof(unit, frame.data(), 13);
        EXPECT_EQ(decodeFileMessage(frame.data(), n).opcode, kOpEof);
        for (uint8_t op : {kOpAck, kOpErr, kOpRjc}) {
            const Bytes reply = test::shortFrame(op, unit);
            const FileMessageDecodeResult r = decodeFileMessage(reply.data(), 6);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.opcode, op);
            EXPECT_EQ(r.unit, unit);
        }
    }

    Bytes data(248);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(127 - (i % 128));
    Bytes dat = test::datFrame(9, data);
    FileMessageDecodeResult r = decodeFileMessage(dat.data(), 255);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.unit, 9);
    EXPECT_EQ(r.checksum, dat[253]);
    EXPECT_EQ(Bytes(r.data.begin(), r.data.end()), data);

    dat[4] = 0x01; // the older format byte is accepted and reported
    r = decodeFileMessage(dat.data(), 255);
    EXPECT_TRUE(r.ok);
    // The checksum byte was not recomputed after the format byte changed and the frame still
    // decodes, so the sum does not cover the format byte.
    EXPECT_EQ(r.format, 0x01);
}

// The checksum is what must be added to reach a multiple of 128, kept to seven bits. Three times
// 127 is 381, and 381 + 3 = 384 = 3 * 128. A sum that is already a multiple, such as 0x40 + 0x40,
// gives 0 and not 128, which would not fit a data byte.
TEST(Mks80Sysex, DatChecksumCompletesTheSumToAMultipleOf128)
{
    const struct {
        Bytes bytes;
        uint8_t expected;
    } rows[] = {
        {{}, 0x00},
        {{0x00}, 0x00},
        {{0x01}, 0x7F},
        {{0x7F}, 0x01},
        {{0x40, 0x40}, 0x00},
        {{0x7F, 0x7F, 0x7F}, 0x03},
        {Bytes(248, 0x7F), static_cast<uint8_t>((0u - 248u * 127u) & 0x7F)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(datChecksum(row.bytes.data(), static_cast<int>(row.bytes.size())), row.expected) << hex(row.bytes);
    // A null pointer gives 0 even with a positive length, the same result as an empty range.
    EXPECT_EQ(datChecksum(nullptr, 5), 0);
    const Bytes some = {1, 2, 3};
    EXPECT_EQ(datChecksum(some.data(), 0), 0);
}

TEST(Mks80Sysex, EncodersMapNanToTheLowEnd)
{
    // NaN compares false with everything, so it can slip through a clamp written with comparisons,
    // and converting it to an integer is undefined. The three indexes cover a percentage, a range
    // and the split point; for the last, -3.0 and 7.0 must clamp to bytes 21 and 108.
    const double nan = std::nan("");
    EXPECT_EQ(hex(ipr(29, nan)), hex(ipr(29, 0.0)));
    EXPECT_EQ(hex(ipr(21, nan)), hex(ipr(21, 0.0)));
    EXPECT_EQ(hex(ipr(4, -3.0)), hex(ipr(4, 0.0)));
    EXPECT_EQ(hex(ipr(4, 7.0)), hex(ipr(4, 1.0)));
}

} // namespace
} // namespace orl::mks80
