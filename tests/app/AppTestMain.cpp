// The window tests need one QApplication, German as the program's; they run
// offscreen unless told otherwise, at 96 dots per inch.
//
// Started with --show-dialogs-and-quit the program instead starts as the
// program does, shows Qt's own open-file and folder dialogs once, cancels
// them and ends: tests look at what such a run leaves behind.
#include "app/Dialogs.h"
#include "app/Locale.h"
#include "app/Startup.h"
#include "app/uFmMain.h"

#include <QApplication>
#include <QTimer>

#include <cstring>

#include <gtest/gtest.h>

namespace {

int ShowDialogsAndQuit() {
    app::Program program;
    fmMain->show();
    // Each dialog is cancelled as soon as it shows.
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [] {
        if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
    });
    cancel.start(100);
    app::PlatformDialogs().OpenFiles(fmMain, QStringLiteral("JPEG-Bilder (*.jpg)"));
    app::PlatformDialogs().SelectDirectory(fmMain, QStringLiteral("Ziel Verzeichnis auswählen"));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app::GermanLocale german; // as the program does
    QApplication application(argc, argv);
    german.Apply();
    if (argc == 2 && std::strcmp(argv[1], "--show-dialogs-and-quit") == 0)
        return ShowDialogsAndQuit();
    // Dialogs the tests show without a Program write nothing either.
    app::KeepNoSettings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
