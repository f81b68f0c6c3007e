// The editor delegate and its page protocol, driven through the headless web
// view: script calls with the exact text the page expects, page messages of
// every kind, and malformed or unknown messages that must change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "tests/platform/CommaLocale.h"
#include "tests/framework/TestPluginFixture.h"

namespace {

using namespace orl::test;

// Returns a copy, so a test can keep the list it took while later calls add to the view's own list
// or clear it.
std::vector<std::string> Scripts(TestPlugin& plug)
{
    return plug.View().Scripts();
}

// Decodes the base64 text of a SAMFD call into its bytes.
std::string DecodeSAMFD(const std::string& script, int& tag, int& size)
{
    // The width of 65000 in the scan below leaves room in these 65536 chars for the terminating
    // null.
    char text[1 << 16];
    // The payload must not be empty: a scan set needs at least one character, so a call ending in
    // '' would convert two fields, not three.
    EXPECT_EQ(std::sscanf(script.c_str(), "SAMFD(%d, %d, '%65000[^']')", &tag, &size, text), 3) << script;
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text
    // always holds the result.
    std::vector<unsigned char> bytes(std::strlen(text));
    const int n = wdl_base64decode(text, bytes.data(), static_cast<int>(bytes.size()));
    return n < 0 ? std::string() : std::string(bytes.begin(), bytes.begin() + n);
}

TEST(EditorDelegate, PageLoadSendsParameterListThenEveryValue)
{
    TestPlugin plug;
    plug.OpenEditorAndLoadPage();
    const auto scripts = Scripts(plug);
    // The list comes first and then one call per parameter in index order, which is why the checks
    // below read parameter i at scripts[1 + i].
    ASSERT_EQ(scripts.size(), 1u + kNumTestParams);

    int tag = 0, size = 0;
    const std::string json = DecodeSAMFD(scripts[0], tag, size);
    EXPECT_EQ(tag, -1);
    const auto doc = nlohmann::json::parse(json);
    EXPECT_EQ(json.substr(0, 13), R"({"id":"params)"); // keys in byte order, compact
    ASSERT_EQ(doc["params"].size(), static_cast<size_t>(kNumTestParams));
    EXPECT_EQ(doc["params"][kWave]["id"], kWave);
    EXPECT_EQ(doc["params"][kWave]["name"], "Wave");
    EXPECT_EQ(doc["params"][kWave]["type"], "enum");
    EXPECT_EQ(doc["params"][kCutoff]["display_type"], 1);
    // What the page shows comes with the list.
    EXPECT_EQ(doc["params"][kWave]["items"], nlohmann::json({"Tri", "Saw", "Pulse", "Square"}));
    EXPECT_EQ(doc["params"][kCutoff]["unit"], "Hz");
    EXPECT_EQ(doc["params"][kDrive]["default_normalized"], 0.5);
    // The size sent with the call is the padded base64 length plus one. For 8 bytes that is 4 *
    // ((8 + 2) / 3) + 1 = 13.
    EXPECT_EQ(size, static_cast<int>(4 * ((json.size() + 2) / 3) + 1));

    // Drive 0.25 on a power curve of 2 sits at 0.5; Voices 8 of 1..16 at 7/15.
    EXPECT_EQ(scripts[1 + kDrive], "SPVFD(5, 0.5)");
    EXPECT_EQ(scripts[1 + kVoices], "SPVFD(2, 0.4666666666666667)"); // every digit the double has
    EXPECT_EQ(scripts[1 + kActive], "SPVFD(4, 1)");
}

TEST(EditorDelegate, ScriptCallsHaveTheExactText)
{
    TestPlugin plug;
    plug.OpenEditorAndLoadPage();
    // Loading the page has already sent the list and the values. Dropping them lets the checks
    // index the calls below from 0.
    plug.View().ClearScripts();

    const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    plug.SendParameterValueFromDelegate(3, 0.5, true);
    plug.SendParameterValueFromDelegate(1, 2.0, true);     // normalized: sent unclamped
    // With false as the last argument the value is a real one and is normalized first, which
    // clamps it: 99.0 arrives as 1, while the normalized 2.0 above goes out as 2.
    plug.SendParameterValueFromDelegate(kGain, 99.0, false); // real value above the maximum
    plug.SendControlValueFromDelegate(2, 0.25);
    plug.SendControlMsgFromDelegate(1, 2, 0, nullptr);
    plug.SendControlMsgFromDelegate(1, 2, 3, "abc");
    plug.SendArbitraryMsgFromDelegate(203, 8, eight);
    plug.SendArbitraryMsgFromDelegate(201, 0, nullptr);
    plug.SendMidiMsgFromDelegate(plugin::IMidiMsg(5, 144, 60, 100));
    plug.SendJSONFromDelegate(nlohmann::json{{"b", "\xC3\xA9"}, {"a", 1}});

    // The two calls that carry data count it differently. SCMFD gives the number of raw bytes, 3
    // for "abc", whereas SAMFD gives the base64 length plus one, 13 for eight bytes, and 0 when
    // there is no data. The MIDI offset of 5 appears nowhere in the SMMFD text.
    const std::vector<std::string> expected = {
        "SPVFD(3, 0.5)",
        "SPVFD(1, 2)",
        "SPVFD(0, 1)",
        "SCVFD(2, 0.250000)",
        "SCMFD(1, 2, 0, '')",
        "SCMFD(1, 2, 3, 'YWJj')",
        "SAMFD(203, 13, 'AQIDBAUGBwg=')",
        "SAMFD(201, 0, '')",
        "SMMFD(144, 60, 100)",
    };
    const auto scripts = Scripts(plug);
    // The extra script is the JSON message, sent last and checked by decoding it. This has to be
    // an ASSERT because the loop below indexes scripts by the expected count.
    ASSERT_EQ(scripts.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(scripts[i], expected[i]);
    int tag = 0, size = 0;
    // The members were given as b, then a, and come out sorted.
    EXPECT_EQ(DecodeSAMFD(scripts.back(), tag, size), "{\"a\":1,\"b\":\"\xC3\xA9\"}"); // UTF-8, not escaped
    EXPECT_EQ(tag, -1);
}

// A decimal comma would do more than look wrong: the page would read "SPVFD(12, 0,5)" as a call
// with three arguments.
TEST(EditorDelegate, NumbersInScriptsIgnoreTheProcessLocale)
{
    TestPlugin plug;
    plug.OpenEditorAndLoadPage();
    plug.View().ClearScripts();
    {
        orl::test::CommaLocale comma;
        if (!comma.Ok())
            GTEST_SKIP() << "no comma-decimal locale available";
        plug.SendParameterValueFromDelegate(12, 0.5, true);
        plug.SendControlValueFromDelegate(0, -60.0);
        plug.SendParameterValueFromDelegate(kGain, -23.0, false);
    }
    ASSERT_EQ(Scripts(plug).size(), 3u);
    EXPECT_EQ(Scripts(plug)[0], "SPVFD(12, 0.5)");
    EXPECT_EQ(Scripts(plug)[1], "SCVFD(0, -60.000000)");
    EXPECT_EQ(Scripts(plug)[2], "SPVFD(0, 0.5)");
}

// Whatever the page sets, it ends up holding the very value the plug-in
// keeps: told it, with every digit, whenever the two differ at all (a step,
// the curve's round trip in the last bit), and told nothing when they agree.
TEST(EditorDelegate, ThePageHoldsExactlyTheKeptValueOfWhatItSets)
{
    TestPlugin plug;
    plug.OpenEditorAndLoadPage();
    // Counts the values where the kept one differs from the sent one by rounding alone, so the end
    // of the test can prove that the sweep met such cases.
    int lastBitOnly = 0;
    for (const int idx : {kCutoff, kDrive, kGain}) {
        for (int k = 0; k <= 1000; ++k) {
            const double sent = k / 1000.0;
            plug.View().ClearScripts();
            plug.View().PostMessageFromPage(
                nlohmann::json{{"msg", "SPVFUI"}, {"paramIdx", idx}, {"value", sent}}.dump().c_str());
            const double kept = plug.GetParam(idx)->GetNormalized();
            // The page already shows what it set, so it holds the sent value unless a script tells
            // it otherwise. If several scripts come, the last one wins.
            double held = sent;
            for (const std::string& script : Scripts(plug)) {
                int shownIdx = -1;
                char value[64] = {};
                // The number is taken as text and converted by strtod, so the exact comparison
                // below tests the digits that were really sent.
                ASSERT_EQ(std::sscanf(script.c_str(), "SPVFD(%d, %63[^)])", &shownIdx, value), 2) << script;
                EXPECT_EQ(shownIdx, idx);
                held = std::strtod(value, nullptr);
            }
            ASSERT_EQ(held, kept) << "parameter " << idx << " set to " << sent;
            // A script must go out exactly when the two doubles differ. Comparing with a tolerance
            // would hide a missing script for a difference in the last bit.
            EXPECT_EQ(Scripts(plug).empty(), kept == sent) << "parameter " << idx << " set to " << sent;
            // The bound of 1e-12 separates rounding in the curve from a real move to a parameter
            // step, which is far larger.
            lastBitOnly += kept != sent && std::abs(kept - sent) < 1e-12;
        }
    }
    // Without this check the test could pass on a sweep in which every difference was a whole
    // step, leaving the last-bit case untested.
    EXPECT_GT(lastBitOnly, 0) << "the sweep meets values kept a bit away from what the page sent";
}

TEST(EditorDelegate, ScriptsAreCutToTheMaximumLength)
{
    TestPlugin plug;
    plug.OpenEditorAndLoadPage();
    plug.View().ClearScripts();
    EXPECT_EQ(plug.GetMaxJSStringLength(), 8192);

    // 9000 bytes become 4 * 3000 = 12000 base64 characters, so the announced size is 12001 and the
    // whole call is 12019 characters long: over the default limit, well under the raised one.
    std::vector<unsigned char> big(9000, 0x41);
    plug.SendArbitraryMsgFromDelegate(7, static_cast<int>(big.size()), big.data());
    plug.SetMaxJSStringLength(262144);
    plug.SendArbitraryMsgFromDelegate(7, static_cast<int>(big.size()), big.data());
    plug.SetMaxJSStringLength(10);
    plug.SendMidiMsgFromDelegate(plugin::IMidiMsg(0, 144, 60, 100));

    const auto scripts = Scripts(plug);
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[0].size(), 8192u);
    // The size field still announces the full data although the text after it has been cut.
    EXPECT_EQ(scripts[0].substr(0, 17), "SAMFD(7, 12001, '");
    EXPECT_EQ(scripts[1].size(), std::string("SAMFD(7, 12001, '')").size() + 12000);
    EXPECT_EQ(scripts[1].back(), ')');
    // The limit counts characters without a terminator: "SMMFD(144," is exactly 10 long. The cut
    // falls wherever the limit is, even inside the argument list.
    EXPECT_EQ(scripts[2], "SMMFD(144,");
}

TEST(EditorDelegate, ScriptsWhileClosedOrLoadingAreDropped)
{
    TestPlugin plug;
    plug.SendControlValueFromDelegate(0, 0.5); // no view yet
    // The init function starts a page load that the test finishes by hand, so the page is still
    // loading once OpenWindow has returned.
    plug.SetEditorInitFunc([&plug] { plug.LoadHTML("<p>"); });
    plug.OpenWindow(nullptr);
    plug.SendControlValueFromDelegate(1, 0.5); // page still loading
    EXPECT_TRUE(plug.View().Scripts().empty());
    // Both calls count as dropped, the one made before the window was opened included. They are
    // not queued, so finishing the load does not deliver them later.
    EXPECT_EQ(plug.View().DroppedScripts().size(), 2u);
    plug.View().FinishLoading();
    plug.SendControlValueFromDelegate(2, 0.5);
    // Only the last script is compared, because finishing the load sends the parameter list and
    // values ahead of it.
    EXPECT_EQ(plug.View().Scripts().back(), "SCVFD(2, 0.500000)");
}

TEST(EditorDelegate, AControlValueThePageShowsIsSentAgainOnlyToANewPage)
{
    TestPlugin plug;
    plug.OpenEditorAndLoadPage();
    plug.View().ClearScripts();
    // The last value is remembered per tag. The second -60.0 for tag 0 is skipped, -59.5 is sent,
    // tag 1 gets its own -60.0, and the final -59.5 is skipped although a call for another tag
    // came in between.
    for (const auto& [tag, value] : {std::pair{0, -60.0}, {0, -60.0}, {0, -59.5}, {1, -60.0}, {0, -59.5}})
        plug.SendControlValueFromDelegate(tag, value); // a meter every 20 ms
    EXPECT_EQ(Scripts(plug),
              (std::vector<std::string>{"SCVFD(0, -60.000000)", "SCVFD(0, -59.500000)", "SCVFD(1, -60.000000)"}));

    plug.OnWebContentLoaded(); // a page loaded again shows nothing yet
    // Cleared after the reload, not before, since the reload itself sends the parameter list and
    // values.
    plug.View().ClearScripts();
    plug.SendControlValueFromDelegate(0, -59.5);
    EXPECT_EQ(Scripts(plug), std::vector<std::string>{"SCVFD(0, -59.500000)"});
}

TEST(EditorDelegate, OpenWindowRunsTheEditorInitFunctionTwiceAtTheEditorSize)
{
    TestPlugin plug;
    int runs = 0;
    plug.SetEditorInitFunc([&runs] { ++runs; });
    void* view = plug.OpenWindow(nullptr);
    EXPECT_NE(view, nullptr);
    EXPECT_EQ(view, plug.GetHelperView());
    // One OpenWindow runs the function twice, so an init function has to tolerate being repeated.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(plug.View().ReadyCount(), 1);
    EXPECT_EQ(plug.View().GetBounds().w, 1180.f);
    EXPECT_EQ(plug.View().GetBounds().h, 760.f);

    EXPECT_TRUE(plug.Resize(1300, 800)); // asks the host
    plug.OnParentWindowResize(1400, 900); // the host resized: it is not asked
    // Only Resize may reach the host. If OnParentWindowResize asked too, a host answering with
    // another resize could go round in circles; the view still takes the new 1400 width.
    ASSERT_EQ(plug.resizes.size(), 1u);
    EXPECT_EQ(plug.resizes[0], std::make_pair(1300, 800));
    EXPECT_EQ(plug.View().GetBounds().w, 1400.f);

    plug.CloseWindow();
    EXPECT_FALSE(plug.View().IsOpen());
}

// Width and height are clamped independently and in place, and the result is true only if neither
// had to change. 800 x 700 becomes 910 x 700 and returns false; 910 x 650, exactly on the lower
// limits, is left alone and returns true.
TEST(EditorDelegate, ConstrainEditorResizeClampsToTheLimits)
{
    TestPlugin plug;
    struct Case {
        int w, h, outW, outH;
        bool inside;
    } cases[] = {
        {800, 700, 910, 700, false},
        {1000, 700, 1000, 700, true},
        {910, 650, 910, 650, true},
        {200000, 100, 100000, 650, false},
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        EXPECT_EQ(plug.ConstrainEditorResize(w, h), c.inside);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
    }
}

// Four base64 characters give three bytes, less one for each '=': "YWJj" gives 3, "YWI=" 2 and
// "YQ==" 1.
TEST(EditorDelegate, SamfuiPayloadSizeFollowsThePadding)
{
    struct Case {
        const char* data; // nullptr: no "data" member
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"YWJj", {'a', 'b', 'c'}},
        {"YWI=", {'a', 'b'}},
        {"YQ==", {'a'}},
        {"", {}},
        {nullptr, {}},
    };
    for (const Case& c : cases) {
        TestPlugin plug;
        plug.OpenEditorAndLoadPage();
        // The message is put together by hand so that the "data" member can be left out
        // altogether. The closing brace is added only after the optional member.
        std::string msg = R"({"msg":"SAMFUI","msgTag":202,"ctrlTag":-1)";
        if (c.data)
            msg += std::string(R"(,"data":")") + c.data + "\"";
        msg += "}";
        plug.View().PostMessageFromPage(msg.c_str());
        ASSERT_EQ(plug.messages.size(), 1u) << msg;
        EXPECT_EQ(plug.messages[0].msgTag, 202);
        EXPECT_EQ(plug.messages[0].ctrlTag, -1);
        EXPECT_EQ(plug.messages[0].data, c.bytes);
        // An empty string and an absent member reach the hook alike: the message is still
        // delivered, but without data.
        EXPECT_EQ(plug.messages[0].hadData, !c.bytes.empty());
    }
}

TEST(EditorDelegate, SmmfuiQueuesMidiForTheProcessorAndAFullRingDrops)
{
    TestPlugin plug;
    plug.OpenEditorAndLoadPage();
    // One message more than the ring holds. The first data byte numbers them, so the loop below
    // can tell which one was lost.
    for (int i = 0; i < 33; ++i) {
        const std::string msg = R"({"msg":"SMMFUI","statusByte":144,"dataByte1":)" + std::to_string(i) +
                                R"(,"dataByte2":100})";
        plug.View().PostMessageFromPage(msg.c_str());
    }
    auto& ring = plug.GetMidiMsgFromEditorRing();
    EXPECT_EQ(ring.Available(), 32u);
    plugin::IMidiMsg msg;
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(ring.Pop(msg));
        EXPECT_EQ(msg.mOffset, 0);
        EXPECT_EQ(msg.mStatus, 144);
        // The messages come out in the order they were sent, 0 to 31. The one dropped is the
        // newest, number 32, and nothing already queued is overwritten.
        EXPECT_EQ(msg.mData1, i);
        EXPECT_EQ(msg.mData2, 100);
    }
    EXPECT_FALSE(ring.Pop(msg));
}

TEST(EditorDelegate, EditGesturesAndKeysReachTheirHooks)
{
    TestPlugin plug;
    plug.OpenEditorAndLoadPage();
    auto& view = plug.View();
    view.PostMessageFromPage(R"({"msg":"BPCFUI","paramIdx":3})");
    view.PostMessageFromPage(R"({"msg":"EPCFUI","paramIdx":3})");
    ASSERT_EQ(plug.hostEdits.size(), 2u);
    EXPECT_EQ(plug.hostEdits[0].kind, 'B');
    EXPECT_EQ(plug.hostEdits[1].kind, 'E');
    EXPECT_EQ(plug.hostEdits[1].idx, 3);

    // Letters keep their code and keypad digits move to the digit row, 100 becoming 52. Other
    // codes, such as 124, 186 and 7, give a VK of 0, yet the key still reaches the hook with its
    // text.
    struct Case {
        int keyCode;
        const char* utf8;
        bool isUp;
        int vk;
        const char* text;
    } cases[] = {
        {100, "4", false, 52, "4"},          // keypad digit as the digit row
        {65, "a", true, 65, "a"},
        {124, "F13", false, 0, "F13"},
        {186, ";", false, 0, ";"},
        {7, "x", false, 0, "x"},
        {69, "ab\xE2\x82\xAC", false, 69, "ab"}, // 5 bytes: cut before the euro sign, not inside it
    };
    for (const Case& c : cases) {
        plug.keys.clear();
        // C differs from S and A, so a hook that mixed it up with either of them would fail.
        const nlohmann::json msg = {{"msg", "SKPFUI"}, {"keyCode", c.keyCode}, {"utf8", c.utf8}, {"S", true},
                                    {"C", false},      {"A", true},            {"isUp", c.isUp}};
        view.PostMessageFromPage(msg.dump().c_str());
        ASSERT_EQ(plug.keys.size(), 1u) << c.keyCode;
        EXPECT_EQ(plug.keys[0].first.VK, c.vk);
        EXPECT_STREQ(plug.keys[0].first.utf8, c.text);
        EXPECT_TRUE(plug.keys[0].first.S);
        EXPECT_FALSE(plug.keys[0].first.C);
        EXPECT_TRUE(plug.keys[0].first.A);
        EXPECT_EQ(plug.keys[0].second, c.isUp);
    }
}

TEST(EditorDelegate, MalformedAndUnknownPageMessagesChangeNothing)
{
    // The rows cover text that is no JSON object, unknown or wrongly cased names, members that are
    // missing or of the wrong type, and numbers out of range. 99999999999 exceeds a 32-bit int and
    // must not wrap to a valid index; 300 does not fit a status byte; "YWJ" is not a whole group
    // of four characters.
    const char* messages[] = {
        "",
        "not json",
        "[1,2]",
        "{\"msg\":\"SPVFUI\",\"paramIdx\":0,\"value\":0.5", // cut short
        "{}",
        R"({"msg":"XYZ","paramIdx":0,"value":0.5})",
        R"({"msg":42})",
        R"({"msg":"spvfui","paramIdx":0,"value":0.5})",
        R"({"msg":"SPVFUI","paramIdx":"0","value":0.5})",
        R"({"msg":"SPVFUI","paramIdx":0})",
        R"({"msg":"SPVFUI","paramIdx":0,"value":"0.5"})",
        R"({"msg":"SPVFUI","paramIdx":99,"value":0.5})",
        R"({"msg":"SPVFUI","paramIdx":-1,"value":0.5})",
        R"({"msg":"SPVFUI","paramIdx":1.5,"value":0.5})",
        R"({"msg":"SPVFUI","paramIdx":99999999999,"value":0.5})",
        R"({"msg":"BPCFUI","paramIdx":1000})",
        R"({"msg":"EPCFUI"})",
        R"({"msg":"SAMFUI","ctrlTag":0})",
        R"({"msg":"SAMFUI","msgTag":1,"ctrlTag":2,"data":"="})",
        R"({"msg":"SAMFUI","msgTag":1,"ctrlTag":2,"data":"@@@@"})",
        R"({"msg":"SAMFUI","msgTag":1,"ctrlTag":2,"data":"YWJ"})",
        R"({"msg":"SMMFUI","statusByte":300,"dataByte1":1,"dataByte2":2})",
        R"({"msg":"SMMFUI","statusByte":-1,"dataByte1":1,"dataByte2":2})",
        R"({"msg":"SMMFUI","statusByte":144,"dataByte1":1})",
        R"({"msg":"SKPFUI","keyCode":65,"utf8":"a","S":false,"C":false,"A":false})",
        R"({"msg":"SKPFUI","keyCode":65,"utf8":7,"S":false,"C":false,"A":false,"isUp":false})",
    };
    // One plug-in takes every message, so the checks at the end cover them all together: a failure
    // shows that some message got through, not which one.
    TestPlugin plug;
    plug.OpenEditorAndLoadPage();
    const double before = plug.GetParam(0)->Value();
    for (const char* msg : messages)
        plug.View().PostMessageFromPage(msg);
    plug.OnMessageFromWebView(nullptr);
    EXPECT_TRUE(plug.changes.empty());
    EXPECT_TRUE(plug.hostEdits.empty());
    EXPECT_TRUE(plug.messages.empty());
    EXPECT_TRUE(plug.keys.empty());
    EXPECT_EQ(plug.GetMidiMsgFromEditorRing().Available(), 0u);
    EXPECT_EQ(plug.GetParam(0)->Value(), before);
}

TEST(EditorDelegate, RestoreStatePushesEveryValue)
{
    TestPlugin plug;
    plug.OpenEditorAndLoadPage();
    plug.View().ClearScripts();
    // The parameter is changed directly, behind the page's back. Index 2 of the four items 0 to 3
    // normalizes to 2/3.
    plug.GetParam(kWave)->Set(2);
    plug.OnRestoreState();
    const auto scripts = Scripts(plug);
    // No parameter list goes out this time, so unlike after a page load, a parameter's script sits
    // at its own index with no offset.
    ASSERT_EQ(scripts.size(), static_cast<size_t>(kNumTestParams));
    EXPECT_EQ(scripts[kWave], "SPVFD(3, 0.6666666666666666)");
}

} // namespace
