// The main window's resize run on many photos, offscreen, without a person:
// "Nein" to the overwrite question, the folder from the command line. Prints
// the seconds from the click on "Start" to the end of the run (the report
// included), for bench/window-batch/run.sh.
//
//   bench_window_batch OUTPUT_FOLDER PHOTO...
#include "FolderDialogs.h"
#include "app/Locale.h"
#include "app/Startup.h"
#include "app/uFmMain.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    app::GermanLocale german;
    QApplication application(argc, argv);
    german.Apply();
    if (argc < 3) {
        std::fputs("Aufruf: bench_window_batch ZIELORDNER FOTO...\n", stderr);
        return 2;
    }
    FolderDialogs dialogs{QString::fromLocal8Bit(argv[1])};
    app::ScopedDialogs scoped(dialogs);
    app::Program program;
    fmMain->show();
    QStringList photos;
    for (int i = 2; i < argc; ++i)
        photos << QString::fromLocal8Bit(argv[i]);
    QTimer::singleShot(0, fmMain, [&] {
        fmMain->SelectPictures(photos);
        const auto start = std::chrono::steady_clock::now();
        fmMain->BtnStart->click();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%.6f\n", took.count());
        QApplication::exit(0);
    });
    return QApplication::exec();
}
