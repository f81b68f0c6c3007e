// Suites that open editors read back what the page was sent: in them the
// recording headless view stands in for the desktop web view.
#include "platform/HeadlessWebView.h"

namespace {

[[maybe_unused]] const bool kHeadlessInstalled = [] {
    plugin::SetWebViewImplFactory(&plugin::HeadlessWebView::Make);
    return true;
}();

} // namespace
