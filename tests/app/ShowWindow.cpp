// Shows one of the program's windows on a real display, as the program shows
// it, for tools/screenshots.sh; ends after a given number of seconds.
//
//   show-window main|folder|about|converter|tray SECONDS
#include "app/Dialogs.h"
#include "app/FolderDialog.h"
#include "app/Locale.h"
#include "app/Startup.h"
#include "app/uFmConverter.h"
#include "app/uFmInformationen.h"
#include "app/uFmMain.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Apply is called only once the QApplication exists.
    app::GermanLocale german;
    QApplication application(argc, argv);
    german.Apply();
    // With the wrong argument count the usage is printed and the exit code is 2.
    if (argc != 3) {
        std::fputs("Aufruf: show-window main|folder|about|converter|tray SEKUNDEN\n", stderr);
        return 2;
    }
    const QString which = QString::fromLatin1(argv[1]);
    // atoi gives 0 for a non-numeric argument, and the program then quits as soon as its event
    // loop runs.
    QTimer::singleShot(std::atoi(argv[2]) * 1000, [] { QApplication::exit(0); });

    app::Program program;
    fmMain->show();
    // The 700 ms delay lets the main window appear before the chosen dialog or action opens over
    // it; "main" matches no branch and shows only the main window.
    QTimer::singleShot(700, fmMain, [which] {
        if (which == QLatin1String("folder")) {
            app::FolderDialog dialog(fmMain, QStringLiteral("Ziel Verzeichnis auswählen"),
                                     app::DesktopFolder());
            dialog.exec();
        } else if (which == QLatin1String("about")) {
            fmMain->Information1->trigger();
        } else if (which == QLatin1String("converter")) {
            fmMain->PNGJPG1->trigger();
        } else if (which == QLatin1String("tray")) {
            fmMain->showMinimized();
        }
    });
    return QApplication::exec();
}
