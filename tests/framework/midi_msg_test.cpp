/*
 * Checks the small value types that carry MIDI and parameter groups, without a plug-in or an
 * editor. Most tests walk a table of inputs chosen at the edges: the ends of the pitch wheel,
 * controller numbers just outside 0 to 127, and a SysEx message one byte too long. The group list
 * is used as a caller would use it, looking a name up first and adding it only if absent, and is
 * then cleared and filled again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "framework/IMidiMsg.h"
#include "framework/ParamGroupList.h"

namespace {

using plugin::IMidiMsg;

TEST(MidiMsg, DerivedViews)
{
    struct Row {
        uint8_t status, data1, data2;
        IMidiMsg::EStatusMsg kind;
        int channel;
        double wheel;
    };
    // The high four bits of the status choose the kind and the low four the channel, which is
    // reported even where the kind is kNone, as 8 for 0xF8. The wheel joins two 7-bit halves,
    // data2 being the upper: 64 * 128 + 0 = 8192 is the centre, 0.0, and 127 * 128 + 127 = 16383
    // gives 8191 / 8192, just short of 1.
    for (const Row& row : {Row{0x90, 60, 100, IMidiMsg::kNoteOn, 0, 0},
                           Row{0x8F, 60, 0, IMidiMsg::kNoteOff, 15, 0},
                           Row{0xB3, 7, 127, IMidiMsg::kControlChange, 3, 0},
                           Row{0xE0, 0, 64, IMidiMsg::kPitchWheel, 0, 0.0},
                           Row{0xE0, 0, 0, IMidiMsg::kPitchWheel, 0, -1.0},
                           Row{0xE1, 127, 127, IMidiMsg::kPitchWheel, 1, 8191.0 / 8192.0},
                           Row{0xF0, 0, 0, IMidiMsg::kNone, 0, 0},
                           Row{0xF8, 0, 0, IMidiMsg::kNone, 8, 0},
                           Row{0x45, 0, 0, IMidiMsg::kNone, 5, 0}}) {
        const IMidiMsg msg(0, row.status, row.data1, row.data2);
        EXPECT_EQ(msg.StatusMsg(), row.kind) << int(row.status);
        EXPECT_EQ(msg.Channel(), row.channel) << int(row.status);
        if (row.kind == IMidiMsg::kPitchWheel) {
            EXPECT_DOUBLE_EQ(msg.PitchWheel(), row.wheel);
        }
    }
    EXPECT_DOUBLE_EQ(IMidiMsg(0, 0xB0, 1, 127).ControlChangeValue(), 1.0);
}

TEST(MidiMsg, ControllerNames)
{
    struct Row {
        int cc;
        const char* name;
    };
    for (const Row& row : {Row{0, "BankSel.MSB"}, Row{3, "Contr. 3"}, Row{7, "MainVolume"}, Row{19, "Gen.Purp.4"},
                           Row{20, "Contr. 20"}, Row{31, "Contr. 31"}, Row{32, "BankSel.LSB"}, Row{43, "Expr. LSB"},
                           Row{47, "Contr. 47"}, Row{51, "Gen.P.4LSB"}, Row{64, "Damper Ped"}, Row{66, "Sostenuto "},
                           Row{70, "SoundCont 1"}, Row{79, "SoundCont 10"}, Row{84, "Portamento"}, Row{90, "Contr. 90"},
                           Row{91, "FX 1 Depth"}, Row{95, "FX 5 Depth"}, Row{101, "Reg MSB"}, Row{102, "Contr. 102"},
                           Row{120, "Contr. 120"}, Row{121, "Reset Ctrl"}, Row{127, "PolyModeOn"}, Row{-1, ""},
                           Row{128, ""}})
        EXPECT_STREQ(IMidiMsg::CCNameStr(row.cc), row.name) << row.cc;
    // The table samples the names; this makes sure that no two of the 128 controllers share one.
    std::set<std::string> distinct;
    for (int cc = 0; cc < 128; ++cc) distinct.insert(IMidiMsg::CCNameStr(cc));
    EXPECT_EQ(distinct.size(), 128u);
}

TEST(SysExData, RefusesWhatDoesNotFit)
{
    std::vector<uint8_t> message(600, 0x11);
    message.front() = 0xF0;
    const plugin::SysExData fits(7, 512, message.data());
    EXPECT_EQ(fits.mOffset, 7);
    EXPECT_EQ(fits.mSize, 512);
    EXPECT_EQ(std::memcmp(fits.mData, message.data(), 512), 0);

    // The source starts with 0xF0, so a zero first byte shows that nothing was copied. A message
    // that does not fit is refused whole, not cut to 512.
    for (int32_t size : {513, 600, -1}) {
        const plugin::SysExData refused(0, size, message.data()); // ASan: no read or write past 512
        EXPECT_EQ(refused.mSize, 0) << size;
        EXPECT_EQ(refused.mData[0], 0) << size;
        EXPECT_FALSE(plugin::SysExData::Fits(size));
    }
    // A null source with a valid size keeps the size and gives zeroed bytes.
    const plugin::SysExData zeroed(0, 10, nullptr);
    EXPECT_EQ(zeroed.mSize, 10);
    EXPECT_EQ(zeroed.mData[5], 0);
}

TEST(ParamGroupList, DistinctGroupsInOrderAndClearedForAnotherRound)
{
    plugin::ParamGroupList groups;
    // The second round must number the groups from 1 again, which fails if Clear leaves anything
    // behind.
    for (int round = 0; round < 2; ++round) {
        std::vector<int> units;
        for (const char* group : {"Upper", "", "Lower", "Upper", "FX", "Lower"}) {
            if (!*group) {
                units.push_back(0);
                continue;
            }
            const int found = groups.Find(group);
            // Unit 0 stands for no group. Find gives an index from 0, hence the + 1, while Add
            // already returns the new unit: "Upper" is added as 1 and later found at 0, giving 1
            // again.
            units.push_back(found >= 0 ? found + 1 : groups.Add(group));
        }
        EXPECT_EQ(units, (std::vector<int>{1, 0, 2, 1, 3, 2}));
        EXPECT_STREQ(groups.GetGroup(2), "FX");
        EXPECT_EQ(groups.GetGroup(3), nullptr);
        groups.Clear();
        EXPECT_EQ(groups.NGroups(), 0);
    }
}

} // namespace
