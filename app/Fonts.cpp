#include "Fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace app {

namespace {

const QString kDialogFamily = QStringLiteral("Tahoma");

void LoadDialogFamily() {
    static const bool loaded = [] {
        if (QFontDatabase::families().contains(kDialogFamily)) return true;
        // Debian's fonts-wine keeps its faces outside fontconfig's folders.
        for (const char* file :
             {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        return true;
    }();
    (void)loaded;
}

} // namespace

QFont DialogFont(int pointSize) {
    LoadDialogFamily();
    return QFont(kDialogFamily, pointSize);
}

} // namespace app
