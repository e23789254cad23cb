#include "uFmConverter.h"

#include "ErrorReport.h"
#include "Fonts.h"
#include "ModalWindows.h"
#include "platform/Application.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "uFmMain.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>

std::vector<std::string> ConverterFileList;
TfmConverter* fmConverter = nullptr;

namespace {

struct Mode {
    const char* name;
    convert::PictureKind kind;
    const char* extension;
};

const Mode kModes[] = {
    {"jpg2bmp", convert::pkBmp, ".bmp"}, {"png2bmp", convert::pkBmp, ".bmp"},
    {"bmp2jpg", convert::pkJpg, ".jpg"}, {"png2jpg", convert::pkJpg, ".jpg"},
    {"bmp2png", convert::pkPng, ".png"}, {"jpg2png", convert::pkPng, ".png"},
};

const Mode& ModeNamed(const std::string& name) {
    for (const Mode& mode : kModes)
        if (name == mode.name) return mode;
    // Every menu command sets one of the six before showing the dialog.
    throw platform::Exception("Unbekannter Konvertierungsmodus: " + name);
}

} // namespace

std::string ConverterDestinationName(const std::string& name, const std::string& extension) {
    const std::size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

namespace {

void ProcessMessages() {
    platform::Application::ProcessMessages();
}

} // namespace

TfmConverter::TfmConverter(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmConverter"));
    setWindowTitle(QStringLiteral("Bilder Konverter"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(app::DialogFont(8));
    setFixedSize(425, 104);
    app::MakeModal(this);

    lbDatei = new QLabel(QStringLiteral("Bereit."), this);
    lbDatei->setObjectName(QStringLiteral("lbDatei"));
    lbDatei->setTextFormat(Qt::PlainText);
    lbDatei->move(16, 16);

    ProgressBar1 = app::MakeProgressBar(this, "ProgressBar1", {16, 32, 393, 20}, 0);
    ProgressBar1->setAccessibleName(QStringLiteral("Fortschritt der Konvertierung"));
    ProgressBar1->setAccessibleDescription(QStringLiteral("Konvertierte Bilder der Auswahl"));
    lbDatei->setAccessibleDescription(QStringLiteral("Stand der Konvertierung"));
    SetFileCaption(QStringLiteral("Bereit."));

    auto button = [this](const char* name, const QString& text, QRect geometry) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
        // A focused button takes Enter itself; the default button answers
        // Enter only when no button has the focus.
        b->setAutoDefault(true);
        return b;
    };
    BtnAuswahl = button("BtnAuswahl", QStringLiteral("&Bilder auswählen"), {16, 66, 113, 25});
    BtnStart = button("BtnStart", QStringLiteral("&Konvertieren »"), {135, 66, 113, 25});
    BtnExit = button("BtnExit", QStringLiteral("Schließen"), {334, 66, 75, 25});
    BtnAuswahl->setDefault(true);
    BtnAuswahl->setAccessibleDescription(QStringLiteral("Bilder zum Konvertieren wählen"));
    BtnStart->setAccessibleDescription(
        QStringLiteral("Ausgewählte Bilder in ein Ziel Verzeichnis konvertieren"));
    BtnExit->setAccessibleDescription(QStringLiteral("Konverter schließen"));
    setTabOrder(BtnAuswahl, BtnStart);
    setTabOrder(BtnStart, BtnExit);
    BtnAuswahl->setFocus();

    using app::Guarded;
    connect(BtnAuswahl, &QPushButton::clicked, this, Guarded([this] { BtnAuswahlClick(); }));
    connect(BtnStart, &QPushButton::clicked, this, Guarded([this] { BtnStartClick(); }));
    connect(BtnExit, &QPushButton::clicked, this, Guarded([this] { BtnExitClick(); }));

    app::RunHandler([this] { FormCreate(); });
}

void TfmConverter::FormCreate() {
    ConverterFileList.clear();
}

void TfmConverter::FormActivate() {
    setWindowTitle(
        QStringLiteral("Bilder Konverter (Modus: %1)").arg(QString::fromStdString(ConverterMode)));
}

void TfmConverter::BtnAuswahlClick() {
    if (running_) return; // the run's list never changes under it
    ConverterFileList.clear();
    const QStringList files = OpenDlg.Execute(this);
    if (files.isEmpty()) return;
    for (const QString& file : files)
        ConverterFileList.push_back(file.toStdString());
    ProgressBar1->SetMax(static_cast<int>(ConverterFileList.size()));
}

void TfmConverter::BtnStartClick() {
    if (running_) return; // a second run never starts inside the first
    app::Dialogs& dialogs = app::CurrentDialogs();
    if (ConverterFileList.empty()) {
        dialogs.MessageBox(this, QStringLiteral("Bitte wählen Sie zuerst Bilder aus!"),
                           QStringLiteral("Fehler"), app::MsgIcon::Error, app::MsgButtons::Ok);
        return;
    }
    BtnExit->setEnabled(false);
    const std::string folder =
        dialogs.SelectDirectory(this, QStringLiteral("Ziel Verzeichnis auswählen")).toStdString();
    if (folder.empty()) {
        dialogs.MessageBox(this, QStringLiteral("Es wurde kein Ziel Verzeichnis ausgewählt!"),
                           QStringLiteral("Fehler"), app::MsgIcon::Error, app::MsgButtons::Ok);
        BtnExit->setEnabled(true);
        return;
    }

    // An error stops the run and goes on to the error report; the dialog is
    // usable again, and the list stays for another try.
    struct RunState {
        TfmConverter* dialog;
        ~RunState() {
            dialog->running_ = false;
            dialog->stopRun_ = false;
            dialog->BtnExit->setEnabled(true);
        }
    } state{this};
    const Mode& mode = ModeNamed(ConverterMode);
    running_ = true;

    // Closed during the run: the dialog is gone and the main window usable,
    // so no further message may be processed before the run has ended.
    const std::vector<std::string> files = ConverterFileList;
    std::size_t written = 0;
    for (const std::string& source : files) {
        ProcessMessages();
        if (stopRun_) break;
        const std::string name = platform::ExtractFileName(source);
        SetFileCaption(QStringLiteral("Bearbeite Bild: "), QString::fromStdString(name));
        ProcessMessages();
        if (stopRun_) break;
        const std::string destination =
            platform::JoinPath(folder, ConverterDestinationName(name, mode.extension));
        ConvertPicture(source, destination, mode.kind);
        ++written;
        ProgressBar1->StepIt();
        ProcessMessages();
        if (stopRun_) break;
    }
    // Closed before the last file was written: the rest is not converted.
    // Closed after it, the run has completed all the same.
    if (written < files.size()) return;

    dialogs.MessageBox(isVisible() ? static_cast<QWidget*>(this) : parentWidget(),
                       QStringLiteral("Die Konvertierung wurde erfolgreich durchgeführt!"),
                       QStringLiteral("Fertig"), app::MsgIcon::Information, app::MsgButtons::Ok);
    ConverterFileList.clear();
    ProgressBar1->SetPosition(0);
    BtnExit->setEnabled(true);
    SetFileCaption(QStringLiteral("Bereit."));
}

void TfmConverter::BtnExitClick() {
    close();
}

void TfmConverter::SetFileCaption(const QString& text, const QString& fileName) {
    // A long name loses its middle, not its end: the end tells pictures of
    // one camera apart. The label stops where the progress bar does.
    const int room = ProgressBar1->geometry().right() - lbDatei->x() + 1;
    const QFontMetrics metrics = lbDatei->fontMetrics();
    const QString shown =
        text + metrics.elidedText(fileName, Qt::ElideMiddle,
                                  std::max(0, room - metrics.horizontalAdvance(text)));
    lbDatei->setText(shown);
    lbDatei->adjustSize(); // the label sizes itself to its text
    // Read out in full, and announced as it changes (a new name is sent to
    // screen readers): the label is where the run tells how far it is.
    lbDatei->setAccessibleName(text + fileName);
}

bool TfmConverter::event(QEvent* event) {
    // Set on showing as well, so that the caption of the last mode is never
    // seen before the window system activates the dialog.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show)
        app::RunHandler([this] { FormActivate(); });
    return QDialog::event(event);
}

void TfmConverter::reject() {
    if (running_) stopRun_ = true;
    QDialog::reject();
}

void TfmConverter::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shown from the menu, not brought back from the minimised state.
    if (event->spontaneous()) return;
    app::CentreOverOwner(this);
    // Each showing starts at rest, whatever the last run left standing (a
    // failed one stops with its picture named and the bar part way); the
    // selection and so the bar's maximum stay.
    if (!running_) {
        SetFileCaption(QStringLiteral("Bereit."));
        ProgressBar1->SetPosition(0);
    }
}
