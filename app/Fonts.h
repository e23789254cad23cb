// The faces the windows are drawn in.
#pragma once

#include <QFont>

namespace app {

// The dialogs' face, Tahoma, at `pointSize`; where the system has none,
// fontconfig's nearest face stands in (DejaVu Sans on Debian). The layouts
// leave room for the wider face: labels size themselves to their text.
QFont DialogFont(int pointSize);

} // namespace app
