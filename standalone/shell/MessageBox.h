#pragma once
// The program's modal message boxes. Main thread.
#include <string>

#include <gtk/gtk.h>

namespace orl::shell {

enum class MessageButtons { Ok, YesNo };

// Shows text under title until the user answers; true for OK or Yes. It
// stands over a modal dialog that is open, else over parent (may be null).
bool RunMessageBox(GtkWindow* parent, const std::string& text, const std::string& title, MessageButtons buttons);

} // namespace orl::shell
