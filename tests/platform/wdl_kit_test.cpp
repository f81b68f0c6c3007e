/*
 * Checks the string, list, buffer, Base64 and number-text helpers through small inputs with known
 * results. The cases concentrate on the edges: cut-off lengths, positions past the end, empty and
 * null input, and output buffers that are just large enough or too small. Number formatting and
 * parsing are run a second time under a locale with a decimal comma, where the results must stay
 * the same. Each test builds its own objects, so the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Base64.h"
#include "platform/NumberText.h"
#include "platform/WDL_HeapBuf.h"
#include "platform/WDL_PtrList.h"
#include "platform/WDL_String.h"
#include "tests/platform/CommaLocale.h"

namespace {

TEST(WdlString, SetFormattedCutsAtMaxLength)
{
    WDL_String text;
    text.SetFormatted(5, "%s-%d", "abcdef", 42);
    EXPECT_STREQ(text.Get(), "abcde");
    text.SetFormatted(64, "%s-%d", "ab", 42);
    EXPECT_STREQ(text.Get(), "ab-42");
    // The limit counts only the appended piece, not the whole text: three digits of 123456 are
    // added to the five characters already there.
    text.AppendFormatted(3, "%d", 123456);
    EXPECT_STREQ(text.Get(), "ab-42123");
    // Longer than the internal first-try buffer.
    text.SetFormatted(2000, "%1500d", 7);
    // The width pads 7 with 1499 spaces, so the digit at index 1499 shows that the end of the long
    // text was kept.
    EXPECT_EQ(text.GetLength(), 1500);
    EXPECT_EQ(text.Get()[1499], '7');
}

TEST(WdlString, EditingMembers)
{
    WDL_String text("hello world", 5);
    EXPECT_STREQ(text.Get(), "hello");
    text.Append(",there", 1);
    EXPECT_STREQ(text.Get(), "hello,");
    text.Insert(">", 0);
    // Position 99 lies past the seven characters of ">hello,", so the insertion goes to the end.
    text.Insert("<", 99);
    EXPECT_STREQ(text.Get(), ">hello,<");
    // The arguments are a start and a count: five characters from index 1 are "hello".
    text.DeleteSub(1, 5);
    EXPECT_STREQ(text.Get(), ">,<");
    text.SetLen(1);
    EXPECT_STREQ(text.Get(), ">");
    text.Set(nullptr);
    EXPECT_EQ(text.GetLength(), 0);
}

TEST(WdlPtrList, OwnsItemsOnlyWhenAsked)
{
    WDL_PtrList<std::string> list;
    auto* a = list.Add(new std::string("a"));
    list.Add(new std::string("b"));
    list.Insert(0, new std::string("first"));
    EXPECT_EQ(list.GetSize(), 3);
    // Item a was added at index 0 and moved to 1 when "first" was inserted in front of it.
    EXPECT_EQ(list.Find(a), 1);
    // An index equal to the size yields null instead of reading past the end.
    EXPECT_EQ(list.Get(3), nullptr);
    EXPECT_EQ(*list.Get(0), "first");
    // With true the string itself is deleted as well as its slot; a stays valid and moves back to
    // index 0.
    list.Delete(0, true);
    EXPECT_EQ(*list.Get(0), "a");
    list.Empty(true); // leak checker would report a miss
    EXPECT_EQ(list.GetSize(), 0);
}

TEST(WdlTypedBuf, ResizeKeepsContents)
{
    WDL_TypedBuf<int> buf;
    for (int i = 0; i < 100; ++i) ASSERT_NE(buf.Add(i), nullptr);
    ASSERT_EQ(buf.GetSize(), 100);
    // Growing may move the storage, so the values are read through the pointer Resize returns.
    // Only the first 100 are checked; nothing is assumed about the added ones.
    int* data = buf.Resize(1000);
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(data[i], i);
    buf.Resize(10, false);
    EXPECT_EQ(buf.GetSize(), 10);
    EXPECT_EQ(buf.Get()[9], 9);
    buf.Resize(0);
    EXPECT_EQ(buf.Get(), nullptr);
}

TEST(Base64, RoundTripOfEveryLengthAndByte)
{
    std::vector<unsigned char> bytes(300);
    // 37 is odd, so the first 256 entries take every byte value exactly once.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    // The lengths cover all three remainders modulo 3, and so no padding, one "=" and two.
    for (int length : {0, 1, 2, 3, 4, 5, 255, 256, 300}) {
        // Every started group of three bytes becomes four characters, plus the terminator: length
        // 4 gives two groups, 8 + 1 = 9.
        std::vector<char> text(static_cast<size_t>((length + 2) / 3 * 4 + 1), '#');
        wdl_base64encode(bytes.data(), text.data(), length);
        ASSERT_EQ(std::strlen(text.data()), text.size() - 1) << length;
        // The spare byte keeps the vector non-empty at length 0, where data() could otherwise be
        // null.
        std::vector<unsigned char> back(static_cast<size_t>(length) + 1);
        ASSERT_EQ(wdl_base64decode(text.data(), back.data(), length), length);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + length, bytes.begin())) << length;
    }
}

TEST(Base64, KnownTextsAndMalformedInput)
{
    struct Row {
        const char* plain;
        const char* coded;
    };
    // The last row has bytes above 0x7f, which sign extension would spoil, and needs the "/"
    // character.
    for (const Row& row : {Row{"f", "Zg=="}, Row{"fo", "Zm8="}, Row{"foo", "Zm9v"}, Row{"foobar", "Zm9vYmFy"},
                           Row{"\xff\xfe", "//4="}}) {
        char text[32];
        wdl_base64encode(reinterpret_cast<const unsigned char*>(row.plain), text, static_cast<int>(std::strlen(row.plain)));
        EXPECT_STREQ(text, row.coded);
    }
    unsigned char out[16];
    // In turn: an incomplete group, too much padding, data after padding, a character outside the
    // alphabet, and a space.
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "Zm 9"}) EXPECT_EQ(wdl_base64decode(bad, out, 16), -1) << bad;
    // Never writes past the given room.
    EXPECT_EQ(wdl_base64decode("Zm9vYmFy", out, 5), -1);
    EXPECT_EQ(wdl_base64decode("", out, 16), 0);
}

TEST(NumberText, FixedAndParsedLikeTheCLocale)
{
    char text[64];
    struct Row {
        double value;
        int decimals;
        const char* expected;
    };
    // 2.5 is exact in binary, so with no decimals it is a true tie and goes to the even digit, 2.
    for (const Row& row : {Row{1.5, 2, "1.50"}, Row{-0.125, 3, "-0.125"}, Row{2.5, 0, "2"}, Row{1e20, 1, "100000000000000000000.0"},
                           Row{-1.0 / 0.0, 2, "-inf"}}) {
        orl::platform::FormatFixed(row.value, row.decimals, text, sizeof(text));
        EXPECT_STREQ(text, row.expected);
    }
    // The size includes the terminator, so 5 leaves room for four characters of "123456.00".
    orl::platform::FormatFixed(123456.0, 2, text, 5);
    EXPECT_STREQ(text, "1234"); // cut to the room given

    struct Parse {
        const char* text;
        double value;
        size_t consumed;
    };
    // The consumed count includes leading spaces and the sign: 2 + 4 = 6 for "  +2.5dB". A count
    // of 0 tells "no number" from a parsed zero.
    for (const Parse& row : {Parse{"  +2.5dB", 2.5, 6}, Parse{"-3", -3.0, 2}, Parse{"abc", 0.0, 0}, Parse{".5", 0.5, 2},
                             Parse{"1e3x", 1000.0, 3}, Parse{"1,5", 1.0, 1}, Parse{"", 0.0, 0}}) {
        // 99 matches no row, so a count that was never written shows up.
        size_t consumed = 99;
        EXPECT_DOUBLE_EQ(orl::platform::ParseDouble(row.text, &consumed), row.value) << row.text;
        EXPECT_EQ(consumed, row.consumed) << row.text;
    }
}

TEST(NumberText, CommaLocaleChangesNothing)
{
    orl::test::CommaLocale comma;
    if (!comma.Ok()) GTEST_SKIP() << "no comma-decimal locale available";
    char text[64];
    orl::platform::FormatFixed(0.25, 2, text, sizeof(text));
    EXPECT_STREQ(text, "0.25");
    EXPECT_DOUBLE_EQ(orl::platform::ParseDouble("0.75"), 0.75);
    WDL_String formatted;
    formatted.SetFormatted(64, "%.2f|%g", 1.5, 0.125);
    EXPECT_STREQ(formatted.Get(), "1.50|0.125");
    // The scope is undone afterwards: the process locale is back in force.
    std::snprintf(text, sizeof(text), "%.1f", 2.5);
    // The comma also proves that the locale was really in force, so the checks above were not
    // passing under a plain C locale.
    EXPECT_STREQ(text, "2,5");
}

} // namespace
