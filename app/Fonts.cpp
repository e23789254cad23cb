/*
 * Builds the dialogs' Tahoma font at the given point size.
 */
#include "Fonts.h"

namespace app {

QFont DialogFont(int pointSize) {
    return QFont(QStringLiteral("Tahoma"), pointSize);
}

} // namespace app
