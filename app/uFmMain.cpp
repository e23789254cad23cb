/*
 * Main window of the photo resizer: builds its controls by hand at fixed positions, keeps the
 * chosen photos in PictureList and runs the resize over them inside BtnStartClick, processing
 * pending events between the steps so the window keeps painting and answering. Photos arrive from
 * the open dialog, from drops and from command-line arguments; drops and arguments pass through
 * Offer, which sorts the paths into taken photos and refused files with a reason. running_,
 * closeAfterRun_ and closeConfirmed_ coordinate a close during a run: the question is asked once,
 * the run stops after the picture in hand and then closes the window itself. An application-wide
 * event filter marks dialogs shown while this window is hidden and minimises this window along
 * with a minimised modal dialog; the menu opens the converter dialog in one of six modes and the
 * about dialog.
 */
#include "uFmMain.h"

#include "ErrorReport.h"
#include "MakerSettings.h"
#include "ModalWindows.h"
#include "ProgramIcon.h"
#include "formats/heif/HeifImage.h"
#include "formats/webp/WebpImage.h"
#include "platform/Application.h"
#include "platform/Paths.h"
#include "platform/Streams.h"
#include "uFmConverter.h"
#include "uFmInformationen.h"

#include <algorithm>
#include <map>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>

#include <filesystem>
#include <utility>

// The converter mode name ShowConverter sets just before showing the converter dialog; that dialog
// looks it up among its six names.
std::string ConverterMode;
TfmMain* fmMain = nullptr;

namespace {

// FormCreate makes this the open dialog's first filter and kHeifFilter its further filters.
const char* const kJpegFilter = "JPEG-Bilder (*.jpg)|*.jpg|*.jpeg";
// HEIF photos of phones, AVIF and WebP pictures of browsers and messengers,
// and every kind at once.
const char* const kHeifFilter =
    "HEIF-Fotos (*.heic *.heif *.hif)|*.heic;*.heif;*.hif|"
    "AVIF-Bilder (*.avif)|*.avif|"
    "WebP-Bilder (*.webp)|*.webp|"
    "JPEG-, HEIF-, AVIF- und WebP-Bilder (*.jpg *.jpeg *.heic *.heif *.hif *.avif *.webp)|"
    "*.jpg;*.jpeg;*.heic;*.heif;*.hif;*.avif;*.webp";

// Client area below the menu bar, in pixels at 96 dots per inch.
constexpr int kClientWidth = 512;
// setFixedSize in the constructor adds the menu bar's height to this.
constexpr int kClientHeight = 244;
// A label's line of Arial 8 point.
constexpr int kLabelHeight = 14;

QFont BoldOf(QFont font) {
    font.setBold(true);
    return font;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Top-left alignment keeps the text at the top when the geometry is taller than one line.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(geometry);
    return label;
}

template <class Control>
Control* Make(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* control = new Control(text, parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    return control;
}

// Judged by the name alone and without regard to case: "IMG.JPG" and "a.Jpeg" pass, and the
// content is not looked at here.
bool IsPhotoName(const QString& path) {
    return path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive) ||
           platform::IsHeifFileName(path.toStdString()) ||
           platform::IsWebpFileName(path.toStdString());
}

// Files handed to the window at once (a drop, the start), sorted into the
// photos it takes, by their full paths, and the rest, each with the reason.
struct OfferedFiles {
    QStringList pictures;
    QStringList refused; // "path – reason"
};

// The checks run in this order: a folder named "x.jpg" is refused as a folder, and a missing
// "a.jpg" as missing. Relative paths are made absolute against the working directory, so a list
// entry never depends on it later.
void Offer(OfferedFiles& offered, const QString& path) {
    const QFileInfo file(path);
    const QString shown = file.absoluteFilePath();
    if (file.isDir())
        offered.refused << shown + QStringLiteral(" – ein Ordner");
    else if (!file.exists())
        offered.refused << shown + QStringLiteral(" – nicht vorhanden");
    else if (!IsPhotoName(path))
        offered.refused << shown + QStringLiteral(" – kein JPEG-, HEIF-, AVIF- oder WebP-Foto");
    else
        offered.pictures << shown;
}

OfferedFiles DroppedFiles(const QMimeData* data) {
    OfferedFiles offered;
    // Without data or URLs the result is empty, which refuses the drag.
    if (!data || !data->hasUrls()) return offered;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            Offer(offered, url.toLocalFile());
        else
            offered.refused << url.toDisplayString() +
                                   QStringLiteral(" – keine Datei dieses Rechners");
    }
    return offered;
}

// One notice for the files left out, after the photos have been taken: the
// count shows the photos alone, and nothing is left out unsaid.
void ShowRefusedFiles(QWidget* owner, const QStringList& refused) {
    if (refused.isEmpty()) return;
    // With 13 refused files, the first ten are listed, then "… und 3 weitere".
    constexpr qsizetype kListed = 10; // the box stays on the screen
    QString text =
        refused.size() == 1
            ? QStringLiteral("Diese Datei wurde nicht übernommen:\n\n")
            : QStringLiteral("Diese %1 Dateien wurden nicht übernommen:\n\n").arg(refused.size());
    text += refused.mid(0, kListed).join(QLatin1Char('\n'));
    if (refused.size() > kListed)
        text += QStringLiteral("\n… und %1 weitere").arg(refused.size() - kListed);
    app::CurrentDialogs().MessageBox(owner, text, QStringLiteral("Nicht übernommen"),
                                     app::MsgIcon::Information, app::MsgButtons::Ok);
}

void ProcessMessages() {
    platform::Application::ProcessMessages();
}

} // namespace

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Varnelo 2.0"));
    setWindowIcon(app::ProgramIcon());
    // Fixed border, minimise but no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Arial"), 8));
    setAcceptDrops(true);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    BuildPanel();
    BuildStatusArea();
    BuildMenu();
    SetTabOrder();
    DescribeForScreenReaders();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    BuildTrayIcon();

    ConnectHandlers();
    // The filter sees the events of every object of the program, dialogs included; eventFilter
    // depends on that.
    qApp->installEventFilter(this);
    // The menu bar must exist here, which is why BuildMenu runs before this.
    setFixedSize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());
    // The first control of the keyboard order has the focus when the window
    // first becomes active.
    BtnBilderAuswahl->setFocus();

    app::RunHandler([this] { FormCreate(); });
}

TfmMain::~TfmMain() = default;

void TfmMain::BuildPanel() {
    Panel1 = new QFrame(centralWidget());
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // From x -1 and 522 wide, the panel overhangs the 512-pixel client area on both sides, so its
    // left and right frame edges lie outside it.
    Panel1->setGeometry(-1, 1, 522, 161);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);
    // Without auto-fill the white Window colour of the palette would not be painted.
    Panel1->setAutoFillBackground(true);

    QWidget* p = Panel1;
    Image1 = MakeLabel(p, "Image1", QString(), {16, 13, 128, 128});
    // Drawn for the ratio at construction; showEvent redraws it when the ratio differs.
    ShowPanelPicture();

    Label1 = MakeLabel(p, "Label1", QStringLiteral("Neue Bildgröße"), {169, 16, 84, 14});
    Label1->setFont(BoldOf(font()));

    RadioButton1 = Make<QRadioButton>(p, "RadioButton1", QStringLiteral("VGA"), {197, 32, 49, 17});
    Label2 = MakeLabel(p, "Label2", QStringLiteral("640 x 480"), {284, 32, 48, 14});
    RadioButton2 =
        Make<QRadioButton>(p, "RadioButton2", QStringLiteral("1 Megapixel"), {197, 47, 81, 17});
    Label3 = MakeLabel(p, "Label3", QStringLiteral("1152 x 864"), {284, 47, 54, 14});
    RadioButton3 =
        Make<QRadioButton>(p, "RadioButton3", QStringLiteral("2 Megapixel"), {197, 62, 89, 17});
    Label4 = MakeLabel(p, "Label4", QStringLiteral("1600 x 1200"), {284, 62, 60, 14});
    RadioButton4 =
        Make<QRadioButton>(p, "RadioButton4", QStringLiteral("3 Megapixel"), {197, 77, 89, 17});
    Label5 = MakeLabel(p, "Label5", QStringLiteral("2048 x 1536"), {284, 77, 60, 14});
    RadioButton5 =
        Make<QRadioButton>(p, "RadioButton5", QStringLiteral("4 Megapixel"), {197, 92, 89, 17});
    Label6 = MakeLabel(p, "Label6", QStringLiteral("2304 x 1728"), {284, 92, 60, 14});
    rdManuelSize = Make<QRadioButton>(p, "rdManuelSize", QStringLiteral("Manuelle Eingabe"),
                                      {197, 110, 113, 17});
    rdManuelSize->setFont(BoldOf(font()));
    // The VGA preset is checked at start, so the radio group always has one checked button.
    RadioButton1->setChecked(true);

    edBreite = Make<QLineEdit>(p, "edBreite", QStringLiteral("800"), {217, 130, 49, 22});
    Label14 = MakeLabel(p, "Label14", QStringLiteral("X"), {272, 133, 7, 14});
    edHoehe = Make<QLineEdit>(p, "edHoehe", QStringLiteral("600"), {285, 130, 49, 22});

    BtnBilderAuswahl = Make<QPushButton>(p, "BtnBilderAuswahl", QStringLiteral("Bilder auswählen"),
                                         {384, 16, 113, 25});
    BtnBilderAuswahl->setDefault(true);
    BtnStart = Make<QPushButton>(p, "BtnStart", QStringLiteral("Start"), {384, 48, 55, 25});
    BtnEnde = Make<QPushButton>(p, "BtnEnde", QStringLiteral("Ende"), {442, 48, 55, 25});

    CheckBox1 =
        Make<QCheckBox>(p, "CheckBox1", QStringLiteral("Qualität 100%"), {384, 104, 129, 17});
    tbQuality = new QSlider(Qt::Horizontal, p);
    tbQuality->setObjectName(QStringLiteral("tbQuality"));
    tbQuality->setGeometry(376, 120, 129, 21);
    tbQuality->setRange(0, 100);
    tbQuality->setSingleStep(1);
    tbQuality->setPageStep(2);
    tbQuality->setValue(100);
    // Ticks only at the two ends.
    tbQuality->setTickPosition(QSlider::TicksBelow);
    // With range 0 to 100 and an interval of 100, ticks appear at 0 and 100 only.
    tbQuality->setTickInterval(100);
}

void TfmMain::BuildStatusArea() {
    QWidget* w = centralWidget();
    Label9 = MakeLabel(w, "Label9", QStringLiteral("Aktuelles Bild"), {8, 168, 76, 14});
    Label9->setFont(BoldOf(font()));
    Label10 = MakeLabel(w, "Label10", QStringLiteral("-"), {8, 184, 4, 14});
    // Goes through SetCurrentPicture so the label gets its size and accessible name from the
    // start, as during a run.
    SetCurrentPicture(QStringLiteral("-"));
    Label13 = MakeLabel(w, "Label13", QStringLiteral("- Bilder werden bearbeitet -"),
                        {176, 168, 133, 14});
    QPalette grey = Label13->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    Label13->setPalette(grey);
    // Hidden until Timer1 blinks it during a run; the run's end hides it again.
    Label13->hide();
    Label12 = MakeLabel(w, "Label12", QStringLiteral("0"), {344, 168, 69, 14});
    Label12->setFont(BoldOf(font()));
    Label12->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label11 = MakeLabel(w, "Label11", QStringLiteral("Bilder ausgewählt."), {416, 168, 90, 14});

    ProgressBar1 = app::MakeProgressBar(w, "ProgressBar1", {8, 200, 497, 15}, 2);
    ProgressBar2 = app::MakeProgressBar(w, "ProgressBar2", {8, 217, 497, 15}, 0);
}

void TfmMain::BuildMenu() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    auto named = [](auto* item, const char* name) {
        item->setObjectName(QString::fromLatin1(name));
        return item;
    };
    Datei1 = named(MainMenu1->addMenu(QStringLiteral("&Datei")), "Datei1");
    Beenden1 = named(Datei1->addAction(QStringLiteral("&Beenden")), "Beenden1");

    ools1 = named(MainMenu1->addMenu(QStringLiteral("&Tools")), "ools1");
    KonvertiereJPGBMP1 = named(ools1->addMenu(QStringLiteral("&Konverter")), "KonvertiereJPGBMP1");
    JPGBMP1 = named(KonvertiereJPGBMP1->addAction(QStringLiteral("JPG -> BMP")), "JPGBMP1");
    PNGBMP1 = named(KonvertiereJPGBMP1->addAction(QStringLiteral("PNG -> BMP")), "PNGBMP1");
    N1 = named(KonvertiereJPGBMP1->addSeparator(), "N1");
    BMPJPG1 = named(KonvertiereJPGBMP1->addAction(QStringLiteral("BMP -> JPG")), "BMPJPG1");
    PNGJPG1 = named(KonvertiereJPGBMP1->addAction(QStringLiteral("PNG -> JPG")), "PNGJPG1");
    N2 = named(KonvertiereJPGBMP1->addSeparator(), "N2");
    BMPPNG1 = named(KonvertiereJPGBMP1->addAction(QStringLiteral("BMP -> PNG")), "BMPPNG1");
    JPGPNG1 = named(KonvertiereJPGBMP1->addAction(QStringLiteral("JPG -> PNG")), "JPGPNG1");

    N3 = named(MainMenu1->addMenu(QStringLiteral("&?")), "N3");
    Information1 = named(N3->addAction(QStringLiteral("&Informationen")), "Information1");
    Webseitebesuchen1 =
        named(N3->addAction(QStringLiteral("&Webseite besuchen")), "Webseitebesuchen1");

    // Menus open as windows of their own, which do not take over the main
    // window's font by themselves.
    MainMenu1->setFont(font());
    for (QMenu* menu : MainMenu1->findChildren<QMenu*>())
        menu->setFont(font());
}

void TfmMain::SetTabOrder() {
    QWidget* order[] = {BtnBilderAuswahl, RadioButton1, RadioButton2, RadioButton3, RadioButton4,
                        RadioButton5,     BtnStart,     CheckBox1,    tbQuality,    BtnEnde,
                        rdManuelSize,     edBreite,     edHoehe};
    // Links each control to the next: order[0] to order[1], order[1] to order[2], and so on.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Of the radio group only the checked button is a tab stop; the arrow
    // keys move within the group.
    QRadioButton* group[] = {RadioButton1, RadioButton2, RadioButton3,
                             RadioButton4, RadioButton5, rdManuelSize};
    auto fixTabStops = [group] {
        for (QRadioButton* radio : group)
            radio->setFocusPolicy(radio->isChecked()
                                      ? Qt::StrongFocus
                                      : Qt::FocusPolicy(Qt::StrongFocus & ~Qt::TabFocus));
    };
    // toggled fires for the button losing the check and for the one gaining it, so the tab stops
    // follow every change.
    for (QRadioButton* radio : group)
        connect(radio, &QRadioButton::toggled, this, fixTabStops);
    // Applied once for the start state, with the VGA preset checked.
    fixTabStops();
}

// Names and descriptions from the texts a sighted user reads beside each
// control; each preset is tied to the label that gives its size.
void TfmMain::DescribeForScreenReaders() {
    const std::pair<QRadioButton*, QLabel*> presets[] = {{RadioButton1, Label2},
                                                         {RadioButton2, Label3},
                                                         {RadioButton3, Label4},
                                                         {RadioButton4, Label5},
                                                         {RadioButton5, Label6}};
    for (const auto& [radio, size] : presets) {
        radio->setAccessibleDescription(
            QStringLiteral("Neue Bildgröße %1 Pixel").arg(size->text()));
        // The buddy ties the size label to its radio button, so the two are known to belong
        // together.
        size->setBuddy(radio);
    }
    rdManuelSize->setAccessibleDescription(QStringLiteral("Neue Bildgröße selbst eingeben"));
    edBreite->setAccessibleName(QStringLiteral("Breite"));
    edBreite->setAccessibleDescription(QStringLiteral("Manuelle Eingabe: Breite in Pixel"));
    edHoehe->setAccessibleName(QStringLiteral("Höhe"));
    edHoehe->setAccessibleDescription(QStringLiteral("Manuelle Eingabe: Höhe in Pixel"));
    tbQuality->setAccessibleName(QStringLiteral("Qualität"));
    tbQuality->setAccessibleDescription(QStringLiteral("JPEG-Qualität in Prozent"));
    CheckBox1->setAccessibleDescription(QStringLiteral("Mit der eingestellten Qualität speichern"));
    BtnBilderAuswahl->setAccessibleDescription(QStringLiteral("JPEG-Bilder zum Bearbeiten wählen"));
    BtnStart->setAccessibleDescription(QStringLiteral("Ausgewählte Bilder bearbeiten"));
    BtnEnde->setAccessibleDescription(QStringLiteral("Varnelo beenden"));
    ProgressBar1->setAccessibleName(QStringLiteral("Fortschritt: Aktuelles Bild"));
    ProgressBar1->setAccessibleDescription(QStringLiteral("Arbeit am aktuellen Bild"));
    ProgressBar2->setAccessibleName(QStringLiteral("Fortschritt: Bilder"));
    ProgressBar2->setAccessibleDescription(QStringLiteral("Bearbeitete der ausgewählten Bilder"));
}

void TfmMain::ConnectHandlers() {
    using app::Guarded;
    connect(BtnBilderAuswahl, &QPushButton::clicked, this,
            Guarded([this] { BtnBilderAuswahlClick(); }));
    connect(BtnStart, &QPushButton::clicked, this, Guarded([this] { BtnStartClick(); }));
    connect(BtnEnde, &QPushButton::clicked, this, Guarded([this] { BtnEndeClick(); }));
    connect(Beenden1, &QAction::triggered, this, Guarded([this] { Beenden1Click(); }));
    // Keeps the check box text showing the slider's value, e.g. "Qualität 85%".
    connect(tbQuality, &QSlider::valueChanged, this, Guarded([this] { tbQualityChange(); }));
    connect(Timer1, &QTimer::timeout, this, Guarded([this] { Timer1Timer(); }));
    connect(JPGBMP1, &QAction::triggered, this, Guarded([this] { JPGBMP1Click(); }));
    connect(PNGBMP1, &QAction::triggered, this, Guarded([this] { PNGBMP1Click(); }));
    connect(BMPJPG1, &QAction::triggered, this, Guarded([this] { BMPJPG1Click(); }));
    connect(PNGJPG1, &QAction::triggered, this, Guarded([this] { PNGJPG1Click(); }));
    connect(BMPPNG1, &QAction::triggered, this, Guarded([this] { BMPPNG1Click(); }));
    connect(JPGPNG1, &QAction::triggered, this, Guarded([this] { JPGPNG1Click(); }));
    connect(Information1, &QAction::triggered, this, Guarded([this] { Information1Click(); }));
    connect(Webseitebesuchen1, &QAction::triggered, this,
            Guarded([this] { Webseitebesuchen1Click(); }));
}

// --- size and quality controls ----------------------------------------------

bool TfmMain::PresetChecked(int index) const {
    const QRadioButton* presets[] = {RadioButton1, RadioButton2, RadioButton3, RadioButton4,
                                     RadioButton5};
    // An index outside 0 to 4 gives false instead of reading past the array.
    return index >= 0 && index < 5 && presets[index]->isChecked();
}

bool TfmMain::ManualChecked() const {
    return rdManuelSize->isChecked();
}
std::string TfmMain::WidthText() const {
    return edBreite->text().toStdString();
}
std::string TfmMain::HeightText() const {
    return edHoehe->text().toStdString();
}
bool TfmMain::QualityOptionChecked() const {
    return CheckBox1->isChecked();
}
int TfmMain::QualityPosition() const {
    return tbQuality->value();
}

// --- handlers -----------------------------------------------------------------

void TfmMain::FormCreate() {
    PictureList.clear();
    OpenDialog1.Filter = kJpegFilter;
    OpenDialog1.FurtherFilter = kHeifFilter;
}

// Replaces the list as a whole; the count label and the maximum of ProgressBar2 follow its size.
void TfmMain::SelectPictures(const QStringList& files) {
    PictureList.clear();
    for (const QString& file : files)
        PictureList.push_back(file.toStdString());
    Label12->setText(QString::number(PictureList.size()));
    ProgressBar2->SetMax(static_cast<int>(PictureList.size()));
}

void TfmMain::SelectStartFiles(const QStringList& arguments) {
    OfferedFiles offered;
    for (const QString& argument : arguments)
        Offer(offered, argument);
    // Arguments that are all refused leave the list as it was; the notice still comes.
    if (!offered.pictures.isEmpty()) SelectPictures(offered.pictures);
    ShowRefusedFiles(this, offered.refused);
}

void TfmMain::BtnBilderAuswahlClick() {
    if (running_) return; // the run's list never changes under it
    PictureList.clear();
    const QStringList files = OpenDialog1.Execute(this);
    // A cancelled dialog has left the list empty, as cleared above.
    if (files.isEmpty()) {
        // The list is empty now; a count left standing would promise pictures.
        Label12->setText(QStringLiteral("0"));
        return;
    }
    SelectPictures(files);
}

bool TfmMain::HoldsAnOriginal(const std::string& folder) const {
    std::error_code ec;
    for (const std::string& picture : PictureList) {
        const std::filesystem::path own = std::filesystem::path(picture).parent_path();
        // A picture named without a folder has an empty parent path, which stands for the working
        // directory. Folders are compared as files on disk, so two spellings of one folder match;
        // with the error code, a folder that cannot be checked counts as no match instead of
        // throwing.
        if (std::filesystem::equivalent(own.empty() ? "." : own, folder, ec)) return true;
    }
    return false;
}

void TfmMain::BtnStartClick() {
    if (running_) return; // a second run never starts inside the first
    app::Dialogs& dialogs = app::CurrentDialogs();
    if (PictureList.empty()) {
        dialogs.MessageBox(
            this, QStringLiteral("Bitte zuerst Bilder auswählen und dann \"Start\" klicken."),
            QStringLiteral("Fehler"), app::MsgIcon::Error, app::MsgButtons::Ok);
        return;
    }
    // Yes writes over the originals: the destination is then the source itself.
    const app::MsgResult overwrite = dialogs.MessageBox(
        this,
        QStringLiteral("Möchten Sie die Original Bild Dateien bearbeiten und überschreiben [JA], "
                       "oder ein Ziel Verzeichnis für die bearbeiteten Bild Dateien auswählen? "
                       "[Nein]"),
        QStringLiteral("Bitte entscheiden Sie:"), app::MsgIcon::Question,
        // Enter must not write over the originals.
        app::MsgButtons::YesNoDefaultNo);
    std::string targetFolder;
    if (overwrite != app::MsgResult::Yes) {
        targetFolder = dialogs.SelectDirectory(this, QStringLiteral("Ziel Verzeichnis auswählen"))
                           .toStdString();
        if (targetFolder.empty()) {
            dialogs.MessageBox(this, QStringLiteral("Es wurde kein Ziel Verzeichnis ausgewählt!"),
                               QStringLiteral("Fehler"), app::MsgIcon::Error, app::MsgButtons::Ok);
            return;
        }
        // "Nein" declined writing over the originals: a folder that holds
        // one of them would do it all the same.
        if (HoldsAnOriginal(targetFolder)) {
            dialogs.MessageBox(
                this,
                QStringLiteral("Das Ziel Verzeichnis enthält Original Bild Dateien, die dabei "
                               "überschrieben würden! Bitte ein anderes Ziel Verzeichnis "
                               "auswählen oder die Frage mit [JA] beantworten."),
                QStringLiteral("Fehler"), app::MsgIcon::Error, app::MsgButtons::Ok);
            return;
        }
    }
    // Conversion errors escape to the error report; the run has not begun.
    TargetWidth = static_cast<std::uint16_t>(resize::GetTargetWidth(*this));
    TargetHeight = static_cast<std::uint16_t>(resize::GetTargetHeight(*this));

    // The loop works on a copy of the list, taken before running_ is set.
    const std::vector<std::string> pictures = PictureList;
    std::vector<bool> failed(pictures.size(), false);
    // Each folder written into is synced once, after its last picture and
    // before the report, not after every picture; each file is still synced
    // before its rename.
    platform::DeferredFolderSync folderSync;
    std::vector<std::pair<std::size_t, std::string>> written; // picture, file written

    running_ = true;
    // Timer1 blinks the "being processed" label once a second while the run lasts.
    Timer1->start();
    ProcessMessages();
    BtnBilderAuswahl->setEnabled(false);

    for (std::size_t index = 0; index < pictures.size(); ++index) {
        const std::string& source = pictures[index];
        // closeAfterRun_ is checked before each picture and again after events have been
        // processed, so a confirmed close stops the run before the next file is touched.
        if (closeAfterRun_) break;
        // Both bars step before the picture is processed, so the last picture brings them to the
        // maximum.
        ProgressBar1->StepIt();
        ProgressBar2->StepIt();
        const std::string name = platform::ExtractFileName(source);
        SetCurrentPicture(QString::fromStdString(name));
        ProcessMessages();
        if (closeAfterRun_) break;
        const std::string destination =
            targetFolder.empty() ? source : platform::JoinPath(targetFolder, name);
        try {
            resize::ResizeJpegFile(source, destination, TargetWidth, TargetHeight, *this);
            // The file actually written is noted under its picture's index, so it can be matched
            // against the folders that could not be synced.
            written.emplace_back(index, resize::ResizedFileName(source, destination));
        } catch (...) {
            // Any failure marks just this picture; the run goes on with the next.
            failed[index] = true;
        }
    }
    // A picture whose name may not survive a power cut is not reported as
    // written.
    const std::map<std::string, std::string> notDurable = platform::SyncDeferredFolders();
    for (const auto& [index, file] : written)
        if (notDurable.contains(file)) failed[index] = true;
    std::vector<std::string> failedList;
    for (std::size_t index = 0; index < pictures.size(); ++index)
        if (failed[index]) failedList.push_back(pictures[index]);

    ProgressBar1->SetPosition(0);
    ProgressBar2->SetPosition(0);
    SetCurrentPicture(QStringLiteral("-"));

    // No report when the window is about to close after the run.
    if (!closeAfterRun_) {
        QString report = QStringLiteral("Fertig! Vorgang erfolgreich ausgeführt.");
        if (!failedList.empty()) {
            report += QStringLiteral("\n\nFehlerhafte Bilder:");
            for (const std::string& failed : failedList)
                report += QLatin1Char('\n') + QString::fromStdString(failed);
        }
        dialogs.MessageBox(this, report, QStringLiteral("Erfolg"), app::MsgIcon::Information,
                           app::MsgButtons::Ok);
    }

    // The list is cleared whatever failed; failed pictures have to be chosen again.
    PictureList.clear();
    Label12->setText(QStringLiteral("0"));
    Timer1->stop();
    Label13->hide();
    BtnBilderAuswahl->setEnabled(true);
    running_ = false;

    if (closeAfterRun_) {
        // Lets closeEvent accept this close without asking a second time.
        closeConfirmed_ = true;
        close();
    }
}

void TfmMain::BtnEndeClick() {
    close();
}

void TfmMain::Beenden1Click() {
    close();
}

void TfmMain::tbQualityChange() {
    CheckBox1->setText(QStringLiteral("Qualität %1%").arg(tbQuality->value()));
}

void TfmMain::FormCloseQuery(bool& canClose) {
    // Only Yes allows closing; No or dismissing the box keeps the window.
    canClose = app::CurrentDialogs().MessageBox(
                   this, QStringLiteral("Möchten Sie Varnelo wirklich beenden?"),
                   QStringLiteral("Beenden"), app::MsgIcon::Question,
                   app::MsgButtons::YesNo) == app::MsgResult::Yes;
}

void TfmMain::Timer1Timer() {
    // Each tick flips the label between shown and hidden.
    Label13->setHidden(!Label13->isHidden());
    // Painted now, not when the window system next asks for a frame: during
    // a run the next chance to paint may come only with the next tick, which
    // would flip the label back unseen.
    Label13->parentWidget()->repaint(Label13->geometry());
    ProcessMessages();
}

void TfmMain::ShowConverter(const char* mode, const char* filter) {
    // The dialog is shown once at a time; a run of it still ending keeps it.
    if (fmConverter->isVisible() || fmConverter->Running()) return;
    ConverterMode = mode;
    fmConverter->OpenDlg.Filter = filter;
    // exec blocks in a nested event loop until the dialog closes.
    fmConverter->exec();
}

void TfmMain::JPGBMP1Click() {
    ShowConverter("jpg2bmp", "JPEG-Bilder (*.jpg)|*.jpg");
}
void TfmMain::PNGBMP1Click() {
    ShowConverter("png2bmp", "PNG-Bilder (*.png)|*.png");
}
void TfmMain::BMPJPG1Click() {
    ShowConverter("bmp2jpg", "Bitmaps (*.bmp)|*.bmp");
}
void TfmMain::PNGJPG1Click() {
    ShowConverter("png2jpg", "PNG-Bilder (*.png)|*.png");
}
void TfmMain::BMPPNG1Click() {
    ShowConverter("bmp2png", "Bitmaps (*.bmp)|*.bmp");
}
void TfmMain::JPGPNG1Click() {
    ShowConverter("jpg2png", "JPEG-Bilder (*.jpg)|*.jpg");
}

void TfmMain::Information1Click() {
    fmInformationen->exec();
}

void TfmMain::Webseitebesuchen1Click() {
    // Opens the maker's web page through the program's dialogs.
    app::CurrentDialogs().OpenUrl(QUrl(QString::fromUtf8(app::kWebsiteAddress)));
}

// --- window events --------------------------------------------------------------

void TfmMain::SetCurrentPicture(const QString& name) {
    // A long name loses its middle, not its end, as in the converter: the end
    // tells pictures of one camera apart. The label stops at the window's
    // margin on the right.
    const int room = std::max(0, width() - Label10->x() - 8);
    Label10->setText(Label10->fontMetrics().elidedText(name, Qt::ElideMiddle, room));
    // The label sizes itself to its text, one line of the window's font.
    Label10->resize(Label10->sizeHint().width(), kLabelHeight);
    // Screen readers get the full name, not the shortened one.
    Label10->setAccessibleName(name);
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
    // Any top-level window belonging to this window and shown while this window is hidden gets the
    // property; BringBackModalWindows reads it.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        const auto* window = static_cast<QWidget*>(watched);
        if (window->isWindow() && window->parentWidget() &&
            window->parentWidget()->window() == this && isHidden())
            watched->setProperty(app::kShownWhileHidden, true);
    }
    if (event->type() == QEvent::WindowStateChange && watched != this && watched->isWidgetType()) {
        const auto* window = static_cast<QWidget*>(watched);
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // A modal window minimised on its own (its title bar offers the
        // button) takes the main window with it: the main window would stay
        // on the screen unusable, with nothing to bring the dialog back.
        if (window->isWindow() && window->isModal() && window->isMinimized() &&
            !(change->oldState() & Qt::WindowMinimized) && isVisible() && !isMinimized())
            showMinimized();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfmMain::closeEvent(QCloseEvent* event) {
    // Set by the run's end after a close it put off; the question was answered already.
    if (closeConfirmed_) {
        event->accept();
        return;
    }
    if (closeAfterRun_) { // already answered: the run closes the window
        event->ignore();
        return;
    }
    bool canClose = false;
    app::RunHandler([&] { FormCloseQuery(canClose); });
    // A Yes during a run does not close now: the flag makes the run stop and close the window once
    // the picture in hand is written.
    if (canClose && running_) {
        // Leaving now would cut the picture in hand; the run ends the
        // program once that picture is complete.
        closeAfterRun_ = true;
        canClose = false;
    }
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TfmMain::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad flag is dropped so Enter on the keypad counts like Return; Shift+Enter counts
    // too, any other modifier goes on to the base class.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (!enter || (mods != Qt::NoModifier && mods != Qt::ShiftModifier)) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    event->accept();
    app::RunHandler([this] { PressDefaultButton(); });
}

void TfmMain::PressDefaultButton() {
    // Enter reaches the window when the control in focus does not use it
    // itself: a focused button is pressed, any other control presses the
    // window's default button.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
        button->click();
        return;
    }
    // BtnBilderAuswahl is disabled during a run, so Enter then does nothing.
    if (BtnBilderAuswahl->isEnabled()) BtnBilderAuswahl->click();
}

void TfmMain::ShowPanelPicture() {
    app::ShowArtwork(Image1, [](qreal ratio) { return app::PanelPicture(ratio); });
}

void TfmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    ShowPanelPicture();
    // Centred on the first showing only; later showings keep the place the user moved the window
    // to.
    if (centred_) return;
    centred_ = true;
    if (const QScreen* screen = this->screen()) {
        // The frame geometry includes the window frame, and the available geometry leaves out the
        // screen's task bars.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TfmMain::dragEnterEvent(QDragEnterEvent* event) {
    // A drag is accepted only outside a run and only when it carries at least one photo.
    if (!running_ && !DroppedFiles(event->mimeData()).pictures.isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TfmMain::dropEvent(QDropEvent* event) {
    app::RunHandler([&] {
        // Checked again at the drop, since a run may have started while the drag went on.
        const OfferedFiles offered = running_ ? OfferedFiles() : DroppedFiles(event->mimeData());
        if (offered.pictures.isEmpty()) { // the drag was refused already
            event->ignore();
            return;
        }
        SelectPictures(offered.pictures);
        event->acceptProposedAction();
        // Once the drop is over: the program it came from waits for its end.
        if (!offered.refused.isEmpty())
            QTimer::singleShot(0, this, [this, refused = offered.refused] {
                app::RunHandler([&] { ShowRefusedFiles(this, refused); });
            });
    });
}
