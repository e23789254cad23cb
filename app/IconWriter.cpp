// Writes the program icon as PNG files in an icon theme's layout:
// <folder>/<size>x<size>/apps/varnelo.png for every size the icon carries.
#include "ProgramIcon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("Aufruf: varnelo-icons ZIELORDNER\n", stderr);
        return 2;
    }
    const QDir theme(QString::fromLocal8Bit(argv[1]));
    for (int size : app::kIconSizes) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QString file = theme.filePath(folder + QStringLiteral("/varnelo.png"));
        if (!theme.mkpath(folder) || !app::ProgramIconImage(size).save(file, "PNG")) {
            std::fprintf(stderr, "%s kann nicht geschrieben werden\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
