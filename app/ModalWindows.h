// How the program's modal windows (the about window, the converter dialog,
// message boxes and the file and folder dialogs) stand to the window they
// belong to.
#pragma once

class QWidget;

namespace app {

// Makes the window `dialog` modal to the window of its parent widget and the
// windows that one belongs to, not to the whole program: the tray icon is a
// window of its own, and a click on it must bring the main window back while
// a dialog is open. A dialog without a parent is modal to the whole program.
void MakeModal(QWidget* dialog);

// Centres the window `dialog` over the window of its parent widget, frames
// included; call it while the dialog is being shown. Before the window
// manager has framed the dialog for the first time its frame is taken to be
// that of its owner.
void CentreOverOwner(QWidget* dialog);

// Shows the modal windows in use again (restored where the window manager
// had minimised them along with the main window), each above the one it
// belongs to, and activates the innermost, which is the one to answer.
// `ownerWasHidden`: the window they hang from was hidden, not minimised, and
// has just been shown again.
void BringBackModalWindows(bool ownerWasHidden);

// The property that marks a modal window shown over the main window while
// that was hidden in the notification area.
extern const char* const kShownWhileHidden;

} // namespace app
