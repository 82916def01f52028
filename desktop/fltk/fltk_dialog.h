// Internal to desktop/fltk/: modal dialogs and message boxes as FLTK windows. The
// Dialog model holds the state; the window shows it and turns what the user does into
// the model's User* calls, from our own modal loop (never inside FLTK's dispatch).
#pragma once

#include <string>

#include "desktop/dialog.h"

class Fl_Window;

namespace desktop::detail {

// The label type our texts are drawn with: as they stand, without FLTK's '@' symbols.
// Registered once the display is open.
void RegisterLiteralLabel();
int LiteralLabelType();

// The toolkit's font for a text: its sans-serif face when that has every character,
// else a face that has them all (registered on first use), so Japanese titles and
// labels show their characters instead of boxes. Main thread only.
int TextFont(const std::string& text);

// Shows the dialog over owner, runs its Init and the modal loop until it ends.
bool FltkDialogShow(Dialog& dialog, Fl_Window* owner);
// A message box with OK; its owner is the window of the running dialog when owner is
// that dialog, else fallback (the frame or the panel; may be null).
bool FltkMessageBoxShow(const Dialog* owner, const MessageBoxRecord& box, Fl_Window* fallback);

}  // namespace desktop::detail
