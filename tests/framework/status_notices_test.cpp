// Notices for the page's status line: a notice that stands for a condition is
// on every page that loads until its key is cleared; one given once reaches
// one page only, the open one or the next to load; nothing goes to a page
// that is not there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/StatusNotices.h"

namespace {

using plugin::NoticeKind;
using plugin::NoticeLife;

constexpr int kNoticeTag = 223;

// A page that records the notices it is sent, as "key=text (kind)".
class NoticePage : public plugin::IEditorDelegate {
public:
    NoticePage() : IEditorDelegate(0) {}
    void BeginInformHostOfParamChangeFromUI(int) override {}
    void EndInformHostOfParamChangeFromUI(int) override {}
    void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data) override
    {
        EXPECT_EQ(msgTag, kNoticeTag);
        const auto doc = nlohmann::json::parse(std::string(static_cast<const char*>(data), dataSize));
        shown.push_back(doc["key"].get<std::string>() + "=" + doc["text"].get<std::string>() + " (" +
                        doc["kind"].get<std::string>() + ")");
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(shown);
        return out;
    }
    std::vector<std::string> shown;
};

using Shown = std::vector<std::string>;

TEST(StatusNotices, NoticesBeforeThePageWaitForItAndThoseGivenOnceReachOnePage)
{
    NoticePage page;
    plugin::StatusNotices notices(page, kNoticeTag);
    notices.set("audio", "The server stopped.", NoticeKind::Error, NoticeLife::UntilCleared);
    notices.set("rack", "The rack was damaged.", NoticeKind::Error, NoticeLife::Once);
    notices.set("hint", "Old text", NoticeKind::Info, NoticeLife::UntilCleared);
    notices.set("hint", "New text", NoticeKind::Info, NoticeLife::UntilCleared);
    EXPECT_EQ(page.Take(), Shown{}) << "no page yet";

    notices.pageLoaded();
    EXPECT_EQ(page.Take(), (Shown{"audio=The server stopped. (error)", "rack=The rack was damaged. (error)",
                                  "hint=New text (info)"}));
    // The page reloads (its helper was replaced): the conditions again, not the notice given once.
    notices.pageLoaded();
    EXPECT_EQ(page.Take(), (Shown{"audio=The server stopped. (error)", "hint=New text (info)"}));

    notices.clear("audio");
    notices.set("hint", "", NoticeKind::Info, NoticeLife::UntilCleared); // empty text clears too
    EXPECT_EQ(page.Take(), (Shown{"audio= (info)", "hint= (info)"}));
    notices.pageLoaded();
    EXPECT_EQ(page.Take(), Shown{});
}

TEST(StatusNotices, AnOpenPageIsToldAtOnceAndAClosedOneNothing)
{
    NoticePage page;
    plugin::StatusNotices notices(page, kNoticeTag);
    notices.pageLoaded();
    notices.set("rack", "Kept aside.", NoticeKind::Error, NoticeLife::Once);
    notices.set("audio", "Stopped.", NoticeKind::Error, NoticeLife::UntilCleared);
    EXPECT_EQ(page.Take(), (Shown{"rack=Kept aside. (error)", "audio=Stopped. (error)"}));
    // A notice given once is cleared on the page too, though no longer held.
    notices.clear("rack");
    EXPECT_EQ(page.Take(), Shown{"rack= (info)"});

    notices.pageClosed();
    notices.set("audio", "Stopped again.", NoticeKind::Error, NoticeLife::UntilCleared);
    notices.set("later", "For the next page.", NoticeKind::Info, NoticeLife::Once);
    notices.clear("nothing");
    EXPECT_EQ(page.Take(), Shown{});
    notices.pageLoaded();
    EXPECT_EQ(page.Take(), (Shown{"audio=Stopped again. (error)", "later=For the next page. (info)"}));
}

} // namespace
