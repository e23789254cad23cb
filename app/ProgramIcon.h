// The program's artwork: a stack of framed photographs, the front one showing
// a flower. Drawn in code so that every size is sharp and nothing needs a
// resource file.
#pragma once

#include <QIcon>
#include <QImage>

class QLabel;

namespace app {

// The sizes the program icon carries, in pixels.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 72, 96, 128};

// The artwork at `size` x `size` pixels, 32 bits with transparency; for a
// screen of `devicePixelRatio`, `size` is in its device-independent pixels
// and the picture carries that ratio.
QImage ProgramIconImage(int size, qreal devicePixelRatio = 1.0);

// The program icon with one picture for each of kIconSizes.
QIcon ProgramIcon();

// The main window's panel picture: the artwork at 128 x 128 on the panel's
// white, 24 bits per pixel; drawn at `devicePixelRatio` as ProgramIconImage.
QImage PanelPicture(qreal devicePixelRatio = 1.0);

// Shows the picture `draw` makes on `label`, sized to it; drawn anew when the
// label's screen has another device pixel ratio than the picture shown, so
// that it is never stretched.
void ShowArtwork(QLabel* label, QImage (*draw)(qreal devicePixelRatio));

} // namespace app
