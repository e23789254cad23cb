// The program's artwork: a stack of framed photographs, the front one showing
// a flower. Drawn in code so that every size is sharp and nothing needs a
// resource file.
#pragma once

#include <QIcon>
#include <QImage>

namespace app {

// The sizes the program icon carries, in pixels.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 72, 96, 128};

// The artwork at `size` x `size` pixels, 32 bits with transparency.
QImage ProgramIconImage(int size);

// The program icon with one picture for each of kIconSizes.
QIcon ProgramIcon();

// The main window's panel picture: the artwork at 128 x 128 on the panel's
// white, 24 bits per pixel.
QImage PanelPicture();

} // namespace app
