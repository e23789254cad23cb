// Runs the real main window on a real display through one resize run, so that
// a script can take screenshots meanwhile and count how often the busy label
// is on screen. Prints the label's place on the screen, then "done" when the
// run is over.
//
//   busy-label-probe OUTPUT_FOLDER [--quality] PHOTO...
#include "FolderDialogs.h"
#include "app/Locale.h"
#include "app/Startup.h"
#include "app/uFmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    app::GermanLocale german;
    QApplication application(argc, argv);
    german.Apply();
    if (argc < 3) {
        std::fputs("Aufruf: busy-label-probe ZIELORDNER [--quality] FOTO...\n", stderr);
        return 2;
    }
    FolderDialogs dialogs{QString::fromLocal8Bit(argv[1])};
    app::ScopedDialogs scoped(dialogs);
    app::Program program;
    fmMain->show();

    QStringList photos;
    bool quality = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quality") == 0)
            quality = true;
        else
            photos << QString::fromLocal8Bit(argv[i]);
    }
    QTimer::singleShot(1500, fmMain, [&] {
        const QRect label(fmMain->Label13->mapToGlobal(QPoint(0, 0)), fmMain->Label13->size());
        std::printf("label %d %d %d %d\n", label.x(), label.y(), label.width(), label.height());
        std::fflush(stdout);
        fmMain->CheckBox1->setChecked(quality);
        fmMain->SelectPictures(photos);
        fmMain->BtnStart->click();
        std::puts("done");
        std::fflush(stdout);
        QApplication::exit(0);
    });
    return QApplication::exec();
}
