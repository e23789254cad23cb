// The main window's layout and the handlers around the picture selection,
// the quality caption, the close question, the default button and drops.
#include "WindowFixture.h"

#include "app/Controls.h"
#include "app/ErrorReport.h"
#include "app/ProgramIcon.h"
#include "app/uFmConverter.h"
#include "app/uFmInformationen.h"
#include "platform/Application.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <stdexcept>

namespace apptest {
namespace {

// One expected control, looked up by its object name. The geometry is in the parent's coordinates.
// An entry without text also skips the checks on weight and room, not just the caption.
struct Placement {
    const char* name;
    QRect geometry;
    const char* text; // nullptr: no caption to check
    bool bold;
};

// Every control at its place, with its caption and weight.
const Placement kLayout[] = {
    {"Panel1", {-1, 1, 522, 161}, nullptr, false},
    {"Image1", {16, 13, 128, 128}, nullptr, false},
    {"Label1", {169, 16, 84, 14}, "Neue Bildgröße", true},
    {"RadioButton1", {197, 32, 49, 17}, "VGA", false},
    {"Label2", {284, 32, 48, 14}, "640 x 480", false},
    {"RadioButton2", {197, 47, 81, 17}, "1 Megapixel", false},
    {"Label3", {284, 47, 54, 14}, "1152 x 864", false},
    {"RadioButton3", {197, 62, 89, 17}, "2 Megapixel", false},
    {"Label4", {284, 62, 60, 14}, "1600 x 1200", false},
    {"RadioButton4", {197, 77, 89, 17}, "3 Megapixel", false},
    {"Label5", {284, 77, 60, 14}, "2048 x 1536", false},
    {"RadioButton5", {197, 92, 89, 17}, "4 Megapixel", false},
    {"Label6", {284, 92, 60, 14}, "2304 x 1728", false},
    {"rdManuelSize", {197, 110, 113, 17}, "Manuelle Eingabe", true},
    {"edBreite", {217, 130, 49, 22}, "800", false},
    {"Label14", {272, 133, 7, 14}, "X", false},
    {"edHoehe", {285, 130, 49, 22}, "600", false},
    {"BtnBilderAuswahl", {384, 16, 113, 25}, "Bilder auswählen", false},
    {"BtnStart", {384, 48, 55, 25}, "Start", false},
    {"BtnEnde", {442, 48, 55, 25}, "Ende", false},
    {"CheckBox1", {384, 104, 129, 17}, "Qualität 100%", false},
    {"tbQuality", {376, 120, 129, 21}, nullptr, false},
    {"Label9", {8, 168, 76, 14}, "Aktuelles Bild", true},
    {"Label10", {8, 184, 4, 14}, "-", false},
    {"Label13", {176, 168, 133, 14}, "- Bilder werden bearbeitet -", false},
    {"Label12", {344, 168, 69, 14}, "0", true},
    {"Label11", {416, 168, 90, 14}, "Bilder ausgewählt.", false},
    {"ProgressBar1", {8, 200, 497, 15}, nullptr, false},
    {"ProgressBar2", {8, 217, 497, 15}, nullptr, false},
};

// The same text serves both for the comparison with kLayout and for measuring against TextRoom.
// Any other widget gives an empty string.
QString CaptionOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    return {};
}

// The room the style leaves for a control's caption.
QRect TextRoom(QWidget* widget) {
    // contentsRect leaves out the label's frame and margins.
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->contentsRect();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // The option is built the way QLineEdit builds it for painting: the frame width comes from
        // the style, and the edit's text margins are then taken off the contents rectangle.
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        return edit->style()
            ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
            .marginsRemoved(edit->textMargins());
    }
    // Anything that is neither a label nor an edit is taken to be a button.
    auto* button = qobject_cast<QAbstractButton*>(widget);
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // For radio buttons and check boxes the contents rectangle excludes the indicator. For push
    // buttons it is the area inside the bevel.
    const QStyle::SubElement element =
        qobject_cast<QRadioButton*>(button) ? QStyle::SE_RadioButtonContents
        : qobject_cast<QCheckBox*>(button)  ? QStyle::SE_CheckBoxContents
                                            : QStyle::SE_PushButtonContents;
    return button->style()->subElementRect(element, &option, button);
}

TEST_F(WindowTest, EveryControlSitsAtItsPlaceWithItsCaptionUnclipped) {
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Varnelo 2.0"));
    // At 96 dpi, 8-point Arial gives the pixel sizes that the fixed geometries in kLayout assume.
    EXPECT_EQ(w->logicalDpiY(), 96);
    EXPECT_EQ(w->centralWidget()->geometry().size(), QSize(512, 244));
    // QRect::bottom is inclusive (top + height - 1), so bottom() + 1 is the first row below the
    // menu bar.
    EXPECT_EQ(w->centralWidget()->geometry().top(), w->menuBar()->geometry().bottom() + 1);
    // Equal minimum and maximum sizes leave nothing to drag.
    EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "fixed border";
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Two pixels of Manhattan distance allow for rounding when halving odd sizes.
    EXPECT_LE(
        (w->frameGeometry().center() - w->screen()->availableGeometry().center()).manhattanLength(),
        2)
        << "centred";
    EXPECT_EQ(w->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(w->font().pointSize(), 8);

    for (const Placement& place : kLayout) {
        SCOPED_TRACE(place.name);
        auto* widget = w->findChild<QWidget*>(QString::fromLatin1(place.name));
        ASSERT_NE(widget, nullptr);
        // The positions must match exactly, including Panel1's x of -1, which places it one pixel
        // past the left edge.
        EXPECT_EQ(widget->geometry(), place.geometry);
        if (!place.text) continue;
        EXPECT_EQ(CaptionOf(widget), QString::fromUtf8(place.text));
        EXPECT_EQ(widget->font().bold(), place.bold);
        // The caption's advance is measured in the widget's own font, so a bold caption needs more
        // room than the same text in regular weight.
        EXPECT_GE(TextRoom(widget).width(),
                  widget->fontMetrics().horizontalAdvance(CaptionOf(widget)))
            << "clipped caption";
        EXPECT_GE(TextRoom(widget).height(), widget->fontMetrics().height());
    }

    EXPECT_EQ(w->Panel1->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(w->Label13->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    EXPECT_TRUE(w->Label12->alignment() & Qt::AlignRight);
    EXPECT_TRUE(w->Label13->isHidden());
    EXPECT_TRUE(w->RadioButton1->isChecked());
    EXPECT_FALSE(w->CheckBox1->isChecked());
    EXPECT_EQ(w->tbQuality->minimum(), 0);
    EXPECT_EQ(w->tbQuality->maximum(), 100);
    EXPECT_EQ(w->tbQuality->value(), 100);
    // Over a range of 0 to 100, an interval of 100 puts ticks only at 0 and 100.
    EXPECT_EQ(w->tbQuality->tickInterval(), 100) << "ticks only at the two ends";
    EXPECT_NE(w->tbQuality->tickPosition(), QSlider::NoTicks);
    // Max and Step belong to TProgressBar, not to Qt's range.
    EXPECT_EQ(w->ProgressBar1->Max(), 2);
    EXPECT_EQ(w->ProgressBar1->Step(), 1);
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(w->Timer1->interval(), 1000);
    // The picture is 128 by 128 without an alpha channel, so the panel does not show through it.
    EXPECT_EQ(w->Image1->pixmap().size(), QSize(128, 128));
    EXPECT_FALSE(w->Image1->pixmap().hasAlphaChannel());
}

TEST_F(WindowTest, StartUpMakesTheThreeWindowsAndTheTitle) {
    EXPECT_EQ(platform::Application::Title(), "Varnelo 2");
    ASSERT_NE(fmInformationen, nullptr);
    ASSERT_NE(fmConverter, nullptr);
    EXPECT_TRUE(fmInformationen->isHidden());
    EXPECT_TRUE(fmConverter->isHidden());
    EXPECT_TRUE(w->PictureList.empty());
    // The filter is stored in the pipe form that QtFilter converts.
    EXPECT_EQ(w->OpenDialog1.Filter, "JPEG-Bilder (*.jpg)|*.jpg|*.jpeg");
}

// Every size listed in kIconSizes must be among the icon's sizes. (0, size - 1) is the bottom-left
// corner pixel, which must be fully transparent, while the centre pixel is opaque.
TEST(ProgramIcon, CarriesEverySizeWithTransparency) {
    const QIcon icon = app::ProgramIcon();
    for (int size : app::kIconSizes) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        const QImage image = app::ProgramIconImage(size);
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(qAlpha(image.pixel(0, size - 1)), 0) << "a transparent corner";
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << "an opaque middle";
    }
}

// The ampersands mark the Alt mnemonics. Separators are written as "-" so that the expected list
// shows where the submenu is split into three groups.
TEST_F(WindowTest, MenuHoldsTheCommandsWithAcceleratorsAndSeparators) {
    QStringList titles;
    for (QAction* action : w->MainMenu1->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"&Datei", "&Tools", "&?"}));
    EXPECT_EQ(w->Beenden1->text(), QStringLiteral("&Beenden"));
    EXPECT_EQ(w->KonvertiereJPGBMP1->title(), QStringLiteral("&Konverter"));
    QStringList converter;
    for (QAction* action : w->KonvertiereJPGBMP1->actions())
        converter << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(converter, (QStringList{"JPG -> BMP", "PNG -> BMP", "-", "BMP -> JPG", "PNG -> JPG",
                                      "-", "BMP -> PNG", "JPG -> PNG"}));
    EXPECT_EQ(w->Information1->text(), QStringLiteral("&Informationen"));
    EXPECT_EQ(w->Webseitebesuchen1->text(), QStringLiteral("&Webseite besuchen"));

    // Triggering the action must hand exactly one URL to the scripted dialogs.
    w->Webseitebesuchen1->trigger();
    ASSERT_EQ(script.openedUrls.size(), 1u);
    EXPECT_EQ(script.openedUrls[0], QUrl(QStringLiteral("https://www.example.org/varnelo")))
        << "the build's default";
}

// In the first round, the radio buttons are represented only by the checked RadioButton1. The
// chain wraps from edHoehe back to BtnBilderAuswahl.
TEST_F(WindowTest, TabVisitsTheControlsInOrderAndOnlyTheCheckedRadioButton) {
    w->activateWindow();
    w->BtnBilderAuswahl->setFocus();
    const QWidget* expected[] = {w->RadioButton1, w->BtnStart, w->CheckBox1, w->tbQuality,
                                 w->BtnEnde,      w->edBreite, w->edHoehe,   w->BtnBilderAuswahl};
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    // Once rdManuelSize is checked it takes a place right after BtnEnde, ahead of edBreite, where
    // it was passed over while unchecked.
    w->rdManuelSize->setChecked(true);
    w->BtnEnde->setFocus();
    QTest::keyClick(w->BtnEnde, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w->rdManuelSize);
}

TEST_F(WindowTest, SelectionFillsTheListAndANewOneReplacesIt) {
    // Exactly one open dialog is recorded, and its filter string shows what the user is offered.
    Select({Path("a.jpg"), Path("b.jpg"), Path("c.jpg")});
    ASSERT_EQ(script.openFilters.size(), 1u);
    // The specified entries first, then HEIF photos and both kinds together.
    EXPECT_EQ(script.openFilters[0],
              QStringLiteral("JPEG-Bilder (*.jpg);;*.jpeg;;HEIF-Fotos (*.heic *.heif *.hif);;"
                             "AVIF-Bilder (*.avif);;WebP-Bilder (*.webp);;"
                             "JPEG-, HEIF-, AVIF- und WebP-Bilder (*.jpg *.jpeg *.heic *.heif "
                             "*.hif *.avif *.webp)"));
    // The list keeps the order of the chosen files, the label shows their count, and the maximum
    // of ProgressBar2 equals that count.
    EXPECT_EQ(w->PictureList.size(), 3u);
    EXPECT_EQ(w->PictureList[1], dir.File("b.jpg"));
    EXPECT_EQ(w->Label12->text(), QStringLiteral("3"));
    EXPECT_EQ(w->ProgressBar2->Max(), 3);

    // A second selection replaces the list instead of appending to it: one file, a count of 1 and
    // a maximum of 1.
    Select({Path("d.jpg")});
    EXPECT_EQ(w->PictureList, std::vector<std::string>{dir.File("d.jpg")});
    EXPECT_EQ(w->Label12->text(), QStringLiteral("1"));
    EXPECT_EQ(w->ProgressBar2->Max(), 1);
}

TEST_F(WindowTest, CancelledSelectionEmptiesTheListSoStartAsksForPictures) {
    Select({Path("a.jpg"), Path("b.jpg")});
    // With no files scripted, the dialog comes back cancelled; this empties the earlier selection
    // instead of keeping it.
    w->BtnBilderAuswahl->click(); // no files scripted: cancelled
    EXPECT_TRUE(w->PictureList.empty());
    EXPECT_EQ(w->Label12->text(), QStringLiteral("0"));

    // Start with an empty list shows one error box and never asks for a target folder.
    ClickStart();
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text,
              QStringLiteral("Bitte zuerst Bilder auswählen und dann \"Start\" klicken."));
    EXPECT_EQ(script.messages[0].title, QStringLiteral("Fehler"));
    EXPECT_EQ(script.messages[0].icon, app::MsgIcon::Error);
    EXPECT_EQ(script.messages[0].buttons, app::MsgButtons::Ok);
    EXPECT_TRUE(script.folderCaptions.empty());
}

// In the pipe form, a description is followed by its pattern. In the first case "*.jpeg" has no
// partner and becomes an entry of its own. In the third case the ";"-separated patterns are joined
// with spaces in parentheses after "Bilder". A description that already carries parentheses is
// kept as it is.
TEST(QtFilter, CarriesDescriptionsAndPatterns) {
    struct Case {
        const char* pipe;
        const char* qt;
    } cases[] = {
        {"JPEG-Bilder (*.jpg)|*.jpg|*.jpeg", "JPEG-Bilder (*.jpg);;*.jpeg"},
        {"PNG-Bilder (*.png)|*.png", "PNG-Bilder (*.png)"},
        {"Bilder|*.bmp;*.png", "Bilder (*.bmp *.png)"},
        {"A (*.a)|*.a|B (*.b)|*.b", "A (*.a);;B (*.b)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::QtFilter(c.pipe), QString::fromUtf8(c.qt)) << c.pipe;
}

// The caption follows each slider value: 0, 75 and then 100. Moving the slider never ticks the
// box.
TEST_F(WindowTest, QualityCaptionFollowsTheTrackBarAndLeavesTheTick) {
    w->tbQuality->setValue(0);
    EXPECT_EQ(w->CheckBox1->text(), QStringLiteral("Qualität 0%"));
    w->tbQuality->setValue(75);
    EXPECT_EQ(w->CheckBox1->text(), QStringLiteral("Qualität 75%"));
    w->tbQuality->setValue(100);
    EXPECT_EQ(w->CheckBox1->text(), QStringLiteral("Qualität 100%"));
    EXPECT_FALSE(w->CheckBox1->isChecked());
}

// The three ways of closing each ask once, and each question takes the next scripted answer, so
// all three get No.
TEST_F(WindowTest, NeinToTheCloseQuestionKeepsEverything) {
    Select({Path("a.jpg")});
    w->RadioButton4->setChecked(true);
    w->tbQuality->setValue(40);
    script.answers = {app::MsgResult::No, app::MsgResult::No, app::MsgResult::No};
    w->BtnEnde->click();
    w->Beenden1->trigger();
    w->close();
    ASSERT_EQ(script.messages.size(), 3u);
    for (const ShownMessage& m : script.messages) {
        EXPECT_EQ(m.text, QStringLiteral("Möchten Sie Varnelo wirklich beenden?"));
        EXPECT_EQ(m.title, QStringLiteral("Beenden"));
        EXPECT_EQ(m.icon, app::MsgIcon::Question);
        EXPECT_EQ(m.buttons, app::MsgButtons::YesNo);
    }
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->PictureList.size(), 1u);
    EXPECT_TRUE(w->RadioButton4->isChecked());
    EXPECT_EQ(w->tbQuality->value(), 40);

    // A single Yes on the button is enough to hide the window.
    script.answers = {app::MsgResult::Yes};
    w->BtnEnde->click();
    EXPECT_FALSE(w->isVisible());
}

// Enter on the controls that do not use it presses the default button;
// on a focused button it presses that button.
TEST_F(WindowTest, EnterPressesTheDefaultButtonOrTheFocusedOne) {
    // None of these controls uses Enter itself, so it reaches the default button, Bilder
    // auswählen. Each press records one more open filter. edHoehe gets the keypad Enter with
    // KeypadModifier, so both Enter keys are covered. With no files scripted, each dialog returns
    // cancelled.
    QWidget* controls[] = {w->edBreite, w->edHoehe, w->RadioButton1, w->CheckBox1, w->tbQuality};
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        control->setFocus();
        const std::size_t before = script.openFilters.size();
        QTest::keyClick(control, control == w->edHoehe ? Qt::Key_Enter : Qt::Key_Return,
                        control == w->edHoehe ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(script.openFilters.size(), before + 1) << "the open dialog was shown";
    }
    EXPECT_FALSE(w->CheckBox1->isChecked()) << "Enter does not tick";

    // A focused button takes Return itself: Start runs, shows its one error box because nothing is
    // selected, and no sixth open dialog is recorded.
    w->BtnStart->setFocus();
    QTest::keyClick(w->BtnStart, Qt::Key_Return);
    ASSERT_EQ(script.messages.size(), 1u) << "Start ran: no pictures";
    EXPECT_EQ(script.openFilters.size(), std::size(controls));
}

// The notice of files left out: one OK box listing each with its reason.
void ExpectRefused(const ScriptedDialogs& script, const QStringList& lines) {
    ASSERT_EQ(script.messages.size(), 1u);
    const ShownMessage& shown = script.messages[0];
    EXPECT_EQ(shown.title, QStringLiteral("Nicht übernommen"));
    EXPECT_EQ(shown.buttons, app::MsgButtons::Ok);
    EXPECT_EQ(shown.icon, app::MsgIcon::Information);
    const QString head =
        lines.size() == 1
            ? QStringLiteral("Diese Datei wurde nicht übernommen:")
            : QStringLiteral("Diese %1 Dateien wurden nicht übernommen:").arg(lines.size());
    EXPECT_EQ(shown.text, head + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')))
        << shown.text.toStdString();
}

TEST_F(WindowTest, DropSelectsThePhotosAndNamesTheRest) {
    // The upper-case extension must be accepted. The folder named ordner.jpg must be refused
    // despite its extension.
    WriteJpeg(dir.File("eins.jpg"), 8, 8);
    WriteJpeg(dir.File("ZWEI.JPEG"), 8, 8);
    testsupport::WriteFileBytes(dir.File("notiz.txt"), {'x'});
    std::filesystem::create_directory(dir.File("ordner.jpg"));

    auto drop = [&](const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        // Each path goes in as a local file URL, which is the form a file manager drops.
        data.setUrls(urls);
        QDropEvent event(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Straight to the window: Qt's dispatch drops a drop with no drag
        // under way.
        static_cast<QObject*>(w)->event(&event);
        return event.isAccepted();
    };
    EXPECT_TRUE(drop({Path("eins.jpg"), Path("notiz.txt"), Path("ZWEI.JPEG"), Path("ordner.jpg")}));
    EXPECT_EQ(w->PictureList,
              (std::vector<std::string>{dir.File("eins.jpg"), dir.File("ZWEI.JPEG")}));
    EXPECT_EQ(w->Label12->text(), QStringLiteral("2"));
    EXPECT_EQ(w->ProgressBar2->Max(), 2);
    // The notice must not appear while the drop event is being handled. It arrives only when the
    // event loop runs, which processEvents does next.
    EXPECT_TRUE(script.messages.empty()) << "shown while the drop was under way";
    QCoreApplication::processEvents();
    ExpectRefused(script, {Path("notiz.txt") + QStringLiteral(" – kein JPEG-, HEIF-, AVIF- oder "
                                                              "WebP-Foto"),
                           Path("ordner.jpg") + QStringLiteral(" – ein Ordner")});

    script.messages.clear();
    // With no picture among the files, the drop is not accepted and the list keeps its two
    // entries.
    EXPECT_FALSE(drop({Path("notiz.txt"), Path("ordner.jpg")}));
    QCoreApplication::processEvents();
    EXPECT_EQ(w->PictureList.size(), 2u) << "a drop without pictures changes nothing";
    EXPECT_TRUE(script.messages.empty()) << "the drag was refused already";
}

// "Öffnen mit": the files the program is started with, as if chosen in the
// dialog, by their full paths; what the dialog would not offer is named in
// the notice a drop shows.
TEST_F(WindowTest, FilesOfTheCommandLineFillTheList) {
    WriteJpeg(dir.File("eins.jpg"), 8, 8);
    WriteJpeg(dir.File("mit Leer.JPEG"), 8, 8);
    testsupport::WriteFileBytes(dir.File("notiz.txt"), {'x'});
    std::filesystem::create_directory(dir.File("ordner.jpg"));
    // A path relative to the current folder must still end up in the list as the full path that
    // dir.File gives.
    const QString relative = QDir::current().relativeFilePath(Path("mit Leer.JPEG"));
    ASSERT_FALSE(QDir::isAbsolutePath(relative));

    QString countWhileShown;
    script.onMessage = [&](const ShownMessage&) { countWhileShown = w->Label12->text(); };
    // Unlike a drop, the notice here is shown during the call, so ExpectRefused is called without
    // processEvents. The reasons are listed in the order of the arguments, with the missing file
    // given as "nicht vorhanden".
    w->SelectStartFiles(
        {Path("eins.jpg"), Path("fehlt.jpg"), Path("notiz.txt"), relative, Path("ordner.jpg")});
    EXPECT_EQ(w->PictureList,
              (std::vector<std::string>{dir.File("eins.jpg"), dir.File("mit Leer.JPEG")}));
    EXPECT_EQ(w->Label12->text(), QStringLiteral("2"));
    EXPECT_EQ(w->ProgressBar2->Max(), 2);
    ExpectRefused(script, {Path("fehlt.jpg") + QStringLiteral(" – nicht vorhanden"),
                           Path("notiz.txt") + QStringLiteral(" – kein JPEG-, HEIF-, AVIF- oder "
                                                              "WebP-Foto"),
                           Path("ordner.jpg") + QStringLiteral(" – ein Ordner")});
    // Label12 already reads 2 while the notice is showing, so the list was filled before the
    // notice came up.
    EXPECT_EQ(countWhileShown, QStringLiteral("2")) << "the notice came before the selection";
    script.messages.clear();

    // A start with no picture leaves the earlier selection in place but still shows the notice.
    w->SelectStartFiles({Path("notiz.txt")});
    EXPECT_EQ(w->PictureList.size(), 2u) << "no picture among them: the selection stays";
    ExpectRefused(script, {Path("notiz.txt") + QStringLiteral(" – kein JPEG-, HEIF-, AVIF- oder "
                                                              "WebP-Foto")});
}

TEST_F(WindowTest, StartsWithTheFocusOnBilderAuswaehlen) {
    // The fixture has shown and activated the window.
    EXPECT_EQ(w->focusWidget(), w->BtnBilderAuswahl);
    EXPECT_EQ(QApplication::focusWidget(), w->BtnBilderAuswahl);
}

TEST_F(WindowTest, MenusAndSubmenusUseTheWindowsFont) {
    const QList<QMenu*> menus = w->findChildren<QMenu*>();
    // The window has at least four QMenu children, and each one, submenus included, must carry the
    // window's font family and size.
    ASSERT_GE(menus.size(), 4);
    for (const QMenu* menu : menus) {
        SCOPED_TRACE(menu->objectName().toStdString());
        EXPECT_EQ(menu->font().family(), w->font().family());
        EXPECT_EQ(menu->font().pointSize(), w->font().pointSize());
    }
    EXPECT_EQ(w->MainMenu1->font().family(), w->font().family());
}

// Each tick flips the label and paints the change at once: during a run the
// next paint the window system would ask for may come only after the next
// picture, when the next tick may already have flipped the label back.
TEST_F(WindowTest, BusyLabelBlinksOnEachTickAndIsPaintedAtOnce) {
    // The filter counts paint events on the central widget and returns false, so every event still
    // reaches its widget.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    // Paints still pending from the window's first showing are delivered before the counter is
    // installed, so they are not counted.
    QCoreApplication::processEvents();
    w->centralWidget()->installEventFilter(&counter);
    // With the hook set to do nothing, no events are handled between steps. A paint that was only
    // queued would therefore never be counted; only a paint made during Timer1Timer raises the
    // count.
    platform::Application::SetProcessMessagesHook([] {}); // a run between two pictures

    // The first tick shows the hidden label and the second hides it again.
    w->Timer1Timer();
    EXPECT_FALSE(w->Label13->isHidden());
    EXPECT_GE(counter.paints, 1) << "shown";
    const int afterShow = counter.paints;
    w->Timer1Timer();
    EXPECT_TRUE(w->Label13->isHidden());
    EXPECT_GT(counter.paints, afterShow) << "hidden";
    w->centralWidget()->removeEventFilter(&counter);
}

TEST_F(WindowTest, AnErrorEscapingAHandlerIsReportedAndTheProgramGoesOn) {
    // RunHandler catches the exception and reports it in an error box instead of letting it leave
    // the handler. A message without a final full stop gets one, and one that already ends in a
    // full stop is left unchanged.
    app::RunHandler([] { throw std::runtime_error("Etwas ging schief"); });
    app::RunHandler([] { throw std::runtime_error("Schon mit Punkt."); });
    ASSERT_EQ(script.messages.size(), 2u);
    EXPECT_EQ(script.messages[0].text, QStringLiteral("Etwas ging schief."));
    EXPECT_EQ(script.messages[0].title, QStringLiteral("Varnelo 2"));
    EXPECT_EQ(script.messages[0].icon, app::MsgIcon::Error);
    EXPECT_EQ(script.messages[0].buttons, app::MsgButtons::Ok);
    EXPECT_EQ(script.messages[1].text, QStringLiteral("Schon mit Punkt."));
}

TEST(TProgressBar, SteppingPastTheMaximumStartsOver) {
    // Max 2 and step 1 give 1, 2, then 0 instead of 3, and then 1, 2 again.
    app::TProgressBar bar;
    bar.SetMax(2);
    bar.SetStep(1);
    int seen[5];
    for (int& position : seen) {
        bar.StepIt();
        position = bar.Position();
    }
    EXPECT_EQ(std::vector<int>(std::begin(seen), std::end(seen)),
              (std::vector<int>{1, 2, 0, 1, 2}));
    // Setting a maximum of 0 puts the position back to 0. maximum() and minimum() are the Qt
    // range, which is kept apart from Max().
    bar.SetMax(0);
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_GT(bar.maximum(), bar.minimum()) << "an empty range shows no busy animation";
}

} // namespace
} // namespace apptest
