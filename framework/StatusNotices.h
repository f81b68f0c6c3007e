#pragma once
// Notices for the status line of a plug-in's page, each under a key. A notice
// that stands for a condition (an audio server that stopped) stays on the
// line until its key is cleared, however often the page loads again; a
// notice given once (a damaged file kept aside at start) reaches the page now,
// or the next page that loads, and is then forgotten. The page holds them as
// its own keyed messages: the newest shows, and when it goes the newest one
// still held shows again. Main thread only.
#include <string>
#include <vector>

#include "framework/IEditorDelegate.h"

namespace plugin {

enum class NoticeKind { Info, Error };
enum class NoticeLife { UntilCleared, Once };

class StatusNotices {
public:
    // Notices go to page as application messages of tag: {"key", "text",
    // "kind" ("info" or "error")}; an empty text clears the key's notice.
    StatusNotices(IEditorDelegate& page, int tag) : mPage(page), mTag(tag) {}

    // Shows text under key (replacing the key's notice) on a loaded page and
    // holds it for the pages that load later, as life says. Empty text clears.
    void set(const std::string& key, const std::string& text, NoticeKind kind, NoticeLife life);
    void clear(const std::string& key);
    // A page has loaded: every notice held goes to it; those given once are
    // then forgotten. Later notices go to it at once.
    void pageLoaded();
    // The page is gone (its window closed): notices wait for the next one.
    void pageClosed() { mPageShown = false; }
    // The text held under key, empty when none.
    std::string text(const std::string& key) const;

private:
    struct Notice {
        std::string key;
        std::string text;
        NoticeKind kind;
        NoticeLife life;
    };
    void send(const std::string& key, const std::string& text, NoticeKind kind);

    IEditorDelegate& mPage;
    const int mTag;
    std::vector<Notice> mNotices;
    bool mPageShown = false;
};

} // namespace plugin
