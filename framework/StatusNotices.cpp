/*
 * Keeps keyed notices and forwards them to the page, with mPageShown deciding how. Without a page
 * a notice waits in mNotices; with one it is sent at once and held only if it is UntilCleared. A
 * key has at most one held notice, and setting it again moves it to the end, so a new page
 * receives them in the order they were last set.
 */
#include "framework/StatusNotices.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "framework/PageReply.h"

namespace plugin {

void StatusNotices::set(const std::string& key, const std::string& text, NoticeKind kind, NoticeLife life)
{
    if (text.empty()) {
        clear(key);
        return;
    }
    std::erase_if(mNotices, [&key](const Notice& notice) { return notice.key == key; });
    if (mPageShown)
        send(key, text, kind);
    if (!mPageShown || life == NoticeLife::UntilCleared)
        mNotices.push_back({key, text, kind, life});
}

void StatusNotices::clear(const std::string& key)
{
    std::erase_if(mNotices, [&key](const Notice& notice) { return notice.key == key; });
    // Also for a notice given once: the page may still show it.
    if (mPageShown)
        send(key, {}, NoticeKind::Info);
}

void StatusNotices::pageLoaded()
{
    mPageShown = true;
    for (const Notice& notice : mNotices)
        send(notice.key, notice.text, notice.kind);
    // Erased only after sending: a held Once notice reaches this page but not the next.
    std::erase_if(mNotices, [](const Notice& notice) { return notice.life == NoticeLife::Once; });
}

void StatusNotices::send(const std::string& key, const std::string& text, NoticeKind kind)
{
    const std::string message = orl::PageJsonText(
        nlohmann::json{{"key", key}, {"text", text}, {"kind", kind == NoticeKind::Error ? "error" : "info"}});
    mPage.SendArbitraryMsgFromDelegate(mTag, static_cast<int>(message.size()), message.data());
}

std::string StatusNotices::text(const std::string& key) const
{
    for (const Notice& notice : mNotices) {
        if (notice.key == key)
            return notice.text;
    }
    return {};
}

} // namespace plugin
