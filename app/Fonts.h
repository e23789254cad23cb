// The faces the windows are drawn in.
#pragma once

#include <QFont>

namespace app {

// The dialogs' face (Tahoma) at `pointSize`. Where the system has no Tahoma,
// the metric twin Debian ships with Wine's fonts is taken when present, and
// otherwise fontconfig's nearest face.
QFont DialogFont(int pointSize);

} // namespace app
