// The main window's resize run on many photos, offscreen, without a person:
// "Nein" to the overwrite question, the folder from the command line. Prints
// the seconds from the click on "Start" to the end of the run (the report
// included), for bench/window-batch/run.sh.
//
//   bench_window_batch OUTPUT_FOLDER PHOTO...
#include "app/Dialogs.h"
#include "app/Locale.h"
#include "app/Startup.h"
#include "app/uFmMain.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

class BenchDialogs : public app::Dialogs {
public:
    explicit BenchDialogs(QString folder) : folder_(std::move(folder)) {}
    app::MsgResult MessageBox(QWidget*, const QString&, const QString&, app::MsgIcon,
                              app::MsgButtons buttons) override {
        return buttons == app::MsgButtons::Ok ? app::MsgResult::Ok : app::MsgResult::No;
    }
    QStringList OpenFiles(QWidget*, const QString&) override { return {}; }
    QString SelectDirectory(QWidget*, const QString&) override { return folder_; }
    void OpenUrl(const QUrl&) override {}

private:
    QString folder_;
};

} // namespace

int main(int argc, char** argv) {
    app::GermanLocale german;
    QApplication application(argc, argv);
    german.Apply();
    if (argc < 3) {
        std::fputs("Aufruf: bench_window_batch ZIELORDNER FOTO...\n", stderr);
        return 2;
    }
    BenchDialogs dialogs{QString::fromLocal8Bit(argv[1])};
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
