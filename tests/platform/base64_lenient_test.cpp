#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Base64.h"

namespace orl {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Base64Lenient, DecodesPageDataWithBlanksLineBreaksAndStrayPadding)
{
    const Bytes bytes = {0xF0, 0x41, 0x42, 0x00, 0x20, 0xF7, 0x7F};
    const std::string text = Base64Encode(bytes.data(), bytes.size());
    EXPECT_EQ(text, "8EFCACD3fw==");
    const struct {
        std::string text;
        bool ok;
        Bytes out;
    } rows[] = {
        {text, true, bytes},
        {" 8E\r\nFC AC\nD3 f w = =\n", true, bytes},
        {"8EFCACD3fw", true, bytes},        // no padding
        {"8E=FCACD3fw", true, bytes},       // padding anywhere is skipped
        {"8EFCACD3fwA", true, {0xF0, 0x41, 0x42, 0x00, 0x20, 0xF7, 0x7F, 0x00}}, // leftover bits dropped
        {"", true, {}},
        {"====", true, {}},
        {"8EFC!ACD", false, {0xF0, 0x41, 0x42}}, // what came before the bad character stays
        {"8E\tFC", false, {0xF0}},
        {"8E-_", false, {0xF0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        Bytes out = {1, 2, 3};
        EXPECT_EQ(Base64DecodeLenient(row.text, out), row.ok);
        EXPECT_EQ(out, row.out);
    }
}

TEST(Base64Lenient, RoundTripsEveryLengthAndByte)
{
    Bytes bytes;
    for (int n = 0; n < 300; ++n) {
        const std::string text = Base64Encode(bytes.data(), bytes.size());
        EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        Bytes back;
        ASSERT_TRUE(Base64DecodeLenient(text, back));
        ASSERT_EQ(back, bytes) << n;
        bytes.push_back(static_cast<uint8_t>(n * 37));
    }
    EXPECT_EQ(Base64Encode(nullptr, 4), "");
}

// Long texts are encoded piece by piece; the result is one encoding, the same
// as the WDL form writes in place, padded only at its end.
TEST(Base64Lenient, LongTextsAreOneEncodingAcrossPieces)
{
    for (const size_t n : {3071u, 3072u, 3073u, 3074u, 6145u, 100000u}) {
        SCOPED_TRACE(n);
        Bytes bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 256);
        const std::string text = Base64Encode(bytes.data(), bytes.size());
        std::string inPlace((n + 2) / 3 * 4 + 1, '#');
        wdl_base64encode(bytes.data(), inPlace.data(), static_cast<int>(n));
        inPlace.pop_back(); // its terminating zero
        EXPECT_EQ(text, inPlace);
        EXPECT_EQ(text.find('='), n % 3 == 0 ? std::string::npos : text.size() - (3 - n % 3));
        Bytes back;
        ASSERT_TRUE(Base64DecodeLenient(text, back));
        EXPECT_EQ(back, bytes);
    }
}

} // namespace
} // namespace orl
