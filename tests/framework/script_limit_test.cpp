// Scripts longer than the maximum script length: every cut is logged with
// its call and size, and an answer the page waits for is replaced by a
// short error answer of the same form instead of a cut that cannot run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Logger.h"
#include "tests/framework/TestPluginFixture.h"
#include "tests/support/PageScripts.h"

namespace {

using orl::test::SamfdPayload;
using orl::test::TestPlugin;

std::string LogText()
{
    std::ifstream in(orl::Logger::instance().path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ScriptLimit, CutsAreLoggedAndAnswersBecomeShortErrors)
{
    struct Row {
        int tag;
        nlohmann::json payload; // null: binary bytes
        const char* nameKey;    // the answer's request key; null when no answer is awaited
    };
    const std::string big(600, 'x');
    const Row rows[] = {
        {203, {{"operation", "loadPatch"}, {"status", "ok"}, {"values", big}}, "operation"},
        {220, {{"op", "save"}, {"status", "ok"}, {"path", big}}, "op"},
        {204, {{"patches", big}}, nullptr}, // no status: not an answer
        {207, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        TestPlugin plug;
        plug.OpenEditorAndLoadPage();
        plug.View().ClearScripts();
        plug.SetMaxJSStringLength(300);
        const std::string bytes = row.payload.is_null() ? std::string(500, '\x07') : row.payload.dump();
        plug.SendArbitraryMsgFromDelegate(row.tag, static_cast<int>(bytes.size()), bytes.data());

        const std::vector<std::string>& scripts = plug.View().Scripts();
        ASSERT_EQ(scripts.size(), 1u) << row.tag;
        EXPECT_EQ(scripts[0].rfind("SAMFD(" + std::to_string(row.tag) + ", ", 0), 0u) << row.tag;
        if (row.nameKey) {
            const nlohmann::json answer = nlohmann::json::parse(SamfdPayload(scripts[0]), nullptr, false);
            ASSERT_TRUE(answer.is_object()) << scripts[0];
            EXPECT_EQ(answer[row.nameKey], row.payload[row.nameKey]);
            EXPECT_EQ(answer["status"], "error");
            EXPECT_TRUE(answer["message"].is_string());
        } else {
            EXPECT_EQ(scripts[0].size(), 300u) << "cut as before";
        }
        EXPECT_NE(LogText().find("Script cut: SAMFD " + std::to_string(row.tag) + ", "), std::string::npos) << row.tag;
    }
}

} // namespace
