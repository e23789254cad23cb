/*
 * Builds the about dialog by hand at fixed pixel positions: the program icon, the bold program
 * name, the version, a bold heading, the maker's texts, a link-styled address label and an OK
 * button that closes the dialog. MakeModal makes it modal to its owner, and each showing from the
 * menu centres it over that owner. The icon comes through ShowArtwork, which redraws it only when
 * the screen's pixel ratio has changed since the last drawing.
 */
#include "uFmInformationen.h"

#include "ErrorReport.h"
#include "Fonts.h"
#include "MakerSettings.h"
#include "ModalWindows.h"
#include "ProgramIcon.h"
#include "ProgramVersion.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

TfmInformationen* fmInformationen = nullptr;

namespace {

void ShowIcon(QLabel* image) {
    // The 32-pixel artwork fits the 32 x 32 geometry Image1 gets in the constructor.
    app::ShowArtwork(image, [](qreal ratio) { return app::ProgramIconImage(32, ratio); });
}

// A label at `place` that sizes itself to its text.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QPoint place) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->move(place);
    // The label fits its text in the font it has now; a later font change needs another
    // adjustSize, as with Label1 and Label3.
    label->adjustSize();
    return label;
}

QFont Bold(QFont font) {
    font.setBold(true);
    return font;
}

} // namespace

TfmInformationen::TfmInformationen(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmInformationen"));
    setWindowTitle(QStringLiteral("Über Varnelo 2"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(app::DialogFont(8));
    setFixedSize(266, 186);
    app::MakeModal(this);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(16, 16, 32, 32);
    // Drawn for the pixel ratio at construction; showEvent draws again if the dialog shows on a
    // screen with another ratio.
    ShowIcon(Image1);

    Label1 = new QLabel(QStringLiteral("Varnelo"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(Bold(app::DialogFont(10)));
    Label1->move(64, 16);
    Label1->adjustSize();
    Label2 = MakeLabel(this, "Label2",
                       QStringLiteral("Version ") + QString::fromLatin1(app::kVersionFourParts),
                       {64, 32});
    Label3 = MakeLabel(this, "Label3", QStringLiteral("Entwicklung"), {64, 64});
    // font() is the dialog font set above, so the heading is bold 8 point; bold text is wider,
    // hence the second adjustSize.
    Label3->setFont(Bold(font()));
    Label3->adjustSize();
    Label4 = MakeLabel(this, "Label4", QString::fromUtf8(app::kMakerName), {64, 83});
    Label7 = MakeLabel(this, "Label7", QString::fromUtf8(app::kMakerStreet), {64, 102});
    Label8 = MakeLabel(this, "Label8", QString::fromUtf8(app::kMakerTown), {64, 120});

    // Looks like a link, as the maker wants it seen, but does nothing.
    Label5 = MakeLabel(this, "Label5", QString::fromUtf8(app::kMakerEmail), {64, 152});
    QFont underlined = font();
    underlined.setUnderline(true);
    Label5->setFont(underlined);
    QPalette blue = Label5->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label5->setPalette(blue);
    Label5->setCursor(Qt::PointingHandCursor);
    // The text can be neither selected nor clicked through; the pointing cursor is all that
    // reacts.
    Label5->setTextInteractionFlags(Qt::NoTextInteraction);
    Label5->adjustSize();

    Button1 = new QPushButton(QStringLiteral("&OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(200, 147, 51, 25);
    // Default and auto-default: Enter presses OK whether or not the button has the focus.
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    Button1->setFocus();
    Button1->setAccessibleDescription(QStringLiteral("Fenster schließen"));
    connect(Button1, &QPushButton::clicked, this, app::Guarded([this] { Button1Click(); }));
}

void TfmInformationen::Button1Click() {
    close();
}

void TfmInformationen::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each showing checks the ratio, since the owner may have moved to another screen in the
    // meantime.
    ShowIcon(Image1);
    // Shown from the menu, not brought back from the minimised state.
    if (!event->spontaneous()) app::CentreOverOwner(this);
}
