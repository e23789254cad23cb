// The converter dialog: its layout, the six menu commands and the conversion
// run, with scripted dialogs and the real conversion routine.
#include "WindowFixture.h"

#include "app/uFmConverter.h"
#include "common/TestData.h"

#include <QAbstractButton>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <vector>

namespace apptest {
namespace {

// The success message text; the tests compare it to tell a completed run from a stopped one.
const QString kDone = QStringLiteral("Die Konvertierung wurde erfolgreich durchgeführt!");

// The format a file really holds, as Qt's own readers see it.
QByteArray FormatOf(const std::string& path) {
    // Detects the format from the file as Qt reads it, so a file that merely has the right
    // extension does not pass.
    return QImageReader(QString::fromStdString(path)).format();
}

class Converter : public WindowTest {
protected:
    // Every converter test writes into the "aus" folder inside the fixture's temporary folder.
    void SetUp() override {
        WindowTest::SetUp();
        c = fmConverter;
        out = dir.File("aus");
        std::filesystem::create_directory(out);
    }

    // Shows the dialog from the menu item and runs `inside` while it is up;
    // returns when the dialog has closed.
    void WhileShown(QAction* item, std::function<void()> inside) {
        // The callback is queued before the menu command. A modal dialog runs its own event loop,
        // so the callback runs while the dialog is up, and its close() ends that loop and lets
        // trigger() return. If the dialog did not block, trigger() would return before the
        // callback ran, and `ran` would be false.
        bool ran = false;
        QTimer::singleShot(0, c, [&] {
            ran = true;
            inside();
            c->close();
        });
        item->trigger();
        EXPECT_TRUE(ran);
    }

    // Queues the file list for the scripted open dialog, which the click then consumes.
    void Choose(const QStringList& files) {
        script.files.push_back(files);
        c->BtnAuswahl->click();
    }

    std::string Out(const std::string& name) const { return out + "/" + name; }

    // Writes a 12x8 solid picture; later tests check the converted size against 12x8.
    void WritePicture(const std::string& name, const char* format) {
        QImage image(12, 8, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 90));
        ASSERT_TRUE(image.save(Path(name), format));
    }

    TfmConverter* c = nullptr;
    std::string out;
};

// Fixed geometry, font and captions; each caption is checked against the room the style leaves
// inside its button.
TEST_F(Converter, EveryControlSitsAtItsPlace) {
    EXPECT_EQ(c->size(), QSize(425, 104));
    EXPECT_EQ(c->minimumSize(), c->maximumSize()) << "fixed size";
    EXPECT_FALSE(c->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(c->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(c->font().pointSize(), 8);
    EXPECT_EQ(c->lbDatei->pos(), QPoint(16, 16));
    EXPECT_EQ(c->lbDatei->text(), QStringLiteral("Bereit."));
    EXPECT_GE(c->lbDatei->width(), c->lbDatei->fontMetrics().horizontalAdvance("Bereit."));
    EXPECT_EQ(c->ProgressBar1->geometry(), QRect(16, 32, 393, 20));
    EXPECT_EQ(c->ProgressBar1->Min(), 0);
    EXPECT_EQ(c->ProgressBar1->Step(), 1);
    EXPECT_EQ(c->ProgressBar1->focusPolicy(), Qt::NoFocus);

    struct Button {
        QPushButton* button;
        QRect geometry;
        const char* text;
    } buttons[] = {
        {c->BtnAuswahl, {16, 66, 113, 25}, "&Bilder auswählen"},
        {c->BtnStart, {135, 66, 113, 25}, "&Konvertieren »"},
        {c->BtnExit, {334, 66, 75, 25}, "Schließen"},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(b.button->geometry(), b.geometry);
        EXPECT_EQ(b.button->text(), QString::fromUtf8(b.text));
        QStyleOptionButton option;
        option.initFrom(b.button);
        // The style's content rectangle is compared with the caption's width, minus the '&' that
        // only marks the shortcut letter.
        const QRect room =
            b.button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b.button);
        EXPECT_GE(room.width(), b.button->fontMetrics().horizontalAdvance(
                                    QString::fromUtf8(b.text).remove(QLatin1Char('&'))))
            << "clipped caption";
    }
    // BtnAuswahl is the default button, and Tab goes from BtnAuswahl to BtnStart to BtnExit.
    EXPECT_TRUE(c->BtnAuswahl->isDefault());
    EXPECT_EQ(c->BtnAuswahl->nextInFocusChain(), c->BtnStart);
    EXPECT_EQ(c->BtnStart->nextInFocusChain(), c->BtnExit);
}

// Each of the six commands must set the global mode and the open filter before the dialog shows,
// and must show it modally. The filter takes the form "description|pattern".
TEST_F(Converter, EachMenuItemSetsTheModeAndTheFilterAndShowsTheDialogModally) {
    struct Item {
        QAction* action;
        const char* mode;
        const char* filter;
    } items[] = {
        {w->JPGBMP1, "jpg2bmp", "JPEG-Bilder (*.jpg)|*.jpg"},
        {w->PNGBMP1, "png2bmp", "PNG-Bilder (*.png)|*.png"},
        {w->BMPJPG1, "bmp2jpg", "Bitmaps (*.bmp)|*.bmp"},
        {w->PNGJPG1, "png2jpg", "PNG-Bilder (*.png)|*.png"},
        {w->BMPPNG1, "bmp2png", "Bitmaps (*.bmp)|*.bmp"},
        {w->JPGPNG1, "jpg2png", "JPEG-Bilder (*.jpg)|*.jpg"},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.mode);
        WhileShown(item.action, [&] {
            EXPECT_EQ(ConverterMode, item.mode);
            EXPECT_EQ(c->OpenDlg.Filter, item.filter);
            EXPECT_TRUE(c->isVisible());
            EXPECT_EQ(QApplication::activeModalWidget(), c);
            EXPECT_EQ(c->windowTitle(),
                      QStringLiteral("Bilder Konverter (Modus: %1)").arg(item.mode));
        });
        EXPECT_FALSE(c->isVisible());
    }
}

// Without a selection only the error message appears; no folder dialog is asked for.
TEST_F(Converter, StartWithoutSelectionAsksForPictures) {
    WhileShown(w->JPGPNG1, [&] { c->BtnStart->click(); });
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, QStringLiteral("Bitte wählen Sie zuerst Bilder aus!"));
    EXPECT_EQ(script.messages[0].title, QStringLiteral("Fehler"));
    EXPECT_EQ(script.messages[0].icon, app::MsgIcon::Error);
    EXPECT_TRUE(script.folderCaptions.empty());
}

// The extension is replaced from the last dot, whatever its case or length. A name without a dot
// gets the extension appended: "ohnepunkt" becomes "ohnepunkt.jpg".
TEST(ConverterDestinationName, ReplacesFromTheLastDot) {
    EXPECT_EQ(ConverterDestinationName("photo.jpg", ".png"), "photo.png");
    EXPECT_EQ(ConverterDestinationName("a.b.jpg", ".bmp"), "a.b.bmp");
    EXPECT_EQ(ConverterDestinationName("ohnepunkt", ".jpg"), "ohnepunkt.jpg");
    EXPECT_EQ(ConverterDestinationName("Bild.JPEG", ".bmp"), "Bild.bmp");
}

// The defaulted == lets whole vectors of calls be compared in one check.
struct Call {
    std::string source;
    std::string destination;
    convert::PictureKind kind;
    bool operator==(const Call&) const = default;
};

TEST_F(Converter, EachFileGoesToTheFolderUnderTheModesExtensionAndKind) {
    std::vector<Call> calls;
    c->ConvertPicture = [&](const std::string& source, const std::string& destination,
                            convert::PictureKind kind) {
        calls.push_back({source, destination, kind});
    };
    WhileShown(w->JPGPNG1, [&] {
        Choose({Path("photo.jpg"), Path("a.b.jpg")});
        script.folders.push_back(QString::fromStdString(out));
        c->BtnStart->click();
    });
    // Chosen in one mode, converted after reopening in another: a PNG typed
    // into "JPG -> BMP" goes to the routine, which reads it by its own
    // extension.
    WhileShown(w->JPGBMP1, [&] {
        Choose({Path("typed.png")});
        script.folders.push_back(QString::fromStdString(out));
        c->BtnStart->click();
    });
    // The kind and extension follow the mode the dialog was opened in, never the source file's
    // extension.
    EXPECT_EQ(calls, (std::vector<Call>{
                         {dir.File("photo.jpg"), Out("photo.png"), convert::pkPng},
                         {dir.File("a.b.jpg"), Out("a.b.png"), convert::pkPng},
                         {dir.File("typed.png"), Out("typed.bmp"), convert::pkBmp},
                     }));
}

TEST_F(Converter, ACompletedRunWritesEachFileInTheModesFormatAndReturnsToIdle) {
    WriteJpeg(dir.File("photo.jpg"), 40, 30);
    WriteJpeg(dir.File("a.b.jpg"), 20, 10);
    WhileShown(w->JPGBMP1, [&] {
        Choose({Path("photo.jpg"), Path("a.b.jpg")});
        // The bar's maximum equals the number of files chosen.
        EXPECT_EQ(c->ProgressBar1->Max(), 2);
        script.folders.push_back(QString::fromStdString(out));
        c->BtnStart->click();
    });
    EXPECT_EQ(FormatOf(Out("photo.bmp")), "bmp");
    EXPECT_EQ(QImage(QString::fromStdString(Out("photo.bmp"))).size(), QSize(40, 30));
    EXPECT_EQ(FormatOf(Out("a.b.bmp")), "bmp");
    // The folder dialog is asked for exactly once, with the same caption as the folder dialog in
    // the access test.
    ASSERT_EQ(script.folderCaptions.size(), 1u);
    EXPECT_EQ(script.folderCaptions[0], QStringLiteral("Ziel Verzeichnis auswählen"));
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, kDone);
    EXPECT_EQ(script.messages[0].title, QStringLiteral("Fertig"));
    EXPECT_EQ(script.messages[0].icon, app::MsgIcon::Information);

    // After success the selection is emptied and the dialog returns to idle: bar 0, "Bereit.",
    // Schließen enabled.
    EXPECT_TRUE(ConverterFileList.empty());
    EXPECT_EQ(c->ProgressBar1->Position(), 0);
    EXPECT_EQ(c->lbDatei->text(), QStringLiteral("Bereit."));
    EXPECT_TRUE(c->BtnExit->isEnabled());
    EXPECT_FALSE(c->Running());
}

TEST_F(Converter, TheSelectionSurvivesClosingAndTheNewModeDecides) {
    WritePicture("bild.bmp", "BMP");
    WhileShown(w->BMPPNG1, [&] { Choose({Path("bild.bmp")}); });
    WhileShown(w->BMPJPG1, [&] {
        EXPECT_EQ(ConverterFileList.size(), 1u) << "the selection survives closing";
        EXPECT_EQ(c->ProgressBar1->Max(), 1);
        script.folders.push_back(QString::fromStdString(out));
        c->BtnStart->click();
    });
    // The file was chosen under BMP to PNG but converted under BMP to JPG, so the mode at start
    // decides.
    EXPECT_EQ(FormatOf(Out("bild.jpg")), "jpeg");
    EXPECT_EQ(QImage(QString::fromStdString(Out("bild.jpg"))).size(), QSize(12, 8));
    EXPECT_EQ(script.messages.back().text, kDone);
}

TEST_F(Converter, PngModesRunThroughTheCodecBothWays) {
    WriteJpeg(dir.File("photo.jpg"), 40, 30);
    WhileShown(w->JPGPNG1, [&] {
        Choose({Path("photo.jpg")});
        script.folders.push_back(QString::fromStdString(out));
        c->BtnStart->click();
    });
    ASSERT_EQ(FormatOf(Out("photo.png")), "png");
    EXPECT_EQ(QImage(QString::fromStdString(Out("photo.png"))).size(), QSize(40, 30));

    // The PNG produced above becomes the next source. Both images are compared as RGB32, so only
    // the pixel colours count.
    std::filesystem::copy_file(Out("photo.png"), dir.File("again.png"));
    WhileShown(w->PNGBMP1, [&] {
        Choose({Path("again.png")});
        script.folders.push_back(QString::fromStdString(out));
        c->BtnStart->click();
    });
    EXPECT_EQ(FormatOf(Out("again.bmp")), "bmp");
    EXPECT_EQ(
        QImage(QString::fromStdString(Out("again.bmp"))).convertToFormat(QImage::Format_RGB32),
        QImage(QString::fromStdString(Out("photo.png"))).convertToFormat(QImage::Format_RGB32))
        << "a truecolour PNG reaches the bitmap with its exact colours";
    EXPECT_EQ(script.messages.back().text, kDone);
}

TEST_F(Converter, ACancelledFolderDialogLeavesSchliessenUsable) {
    WriteJpeg(dir.File("photo.jpg"), 8, 8);
    WhileShown(w->JPGBMP1, [&] {
        Choose({Path("photo.jpg")});
        // With no folder queued, the scripted folder dialog reports cancel. The run ends with an
        // error, keeps the selection and writes nothing.
        c->BtnStart->click(); // no folder scripted: cancelled
        EXPECT_TRUE(c->BtnExit->isEnabled());
    });
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text,
              QStringLiteral("Es wurde kein Ziel Verzeichnis ausgewählt!"));
    EXPECT_EQ(script.messages[0].title, QStringLiteral("Fehler"));
    EXPECT_EQ(ConverterFileList.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

TEST_F(Converter, AnUnreadableFileStopsTheRunAndTheNextShowingStartsAtRest) {
    WriteJpeg(dir.File("eins.jpg"), 8, 8);
    // Four bytes that no image reader accepts, so the second file fails to read.
    testsupport::WriteFileBytes(dir.File("zwei.jpg"), {'k', 'e', 'i', 'n'});
    WriteJpeg(dir.File("drei.jpg"), 8, 8);
    WhileShown(w->JPGBMP1, [&] {
        Choose({Path("eins.jpg"), Path("zwei.jpg"), Path("drei.jpg")});
        script.folders.push_back(QString::fromStdString(out));
        c->BtnStart->click();
        EXPECT_EQ(c->lbDatei->text(), QStringLiteral("Bearbeite Bild: zwei.jpg"));
        EXPECT_TRUE(c->BtnExit->isEnabled());
        EXPECT_FALSE(c->Running());
        // One file was written before the failure, so the run stopped at 1 of 3. The label still
        // names the failed file.
        EXPECT_EQ(c->ProgressBar1->Position(), 1) << "where the run stopped";
    });
    EXPECT_EQ(FormatOf(Out("eins.bmp")), "bmp");
    EXPECT_FALSE(std::filesystem::exists(Out("zwei.bmp")));
    EXPECT_FALSE(std::filesystem::exists(Out("drei.bmp"))) << "not tried";
    ASSERT_EQ(script.messages.size(), 1u) << "the error report, no success message";
    EXPECT_EQ(script.messages[0].title, QStringLiteral("Varnelo 2"));
    EXPECT_EQ(script.messages[0].icon, app::MsgIcon::Error);
    EXPECT_EQ(ConverterFileList.size(), 3u) << "the whole selection stays";

    // Shown again, in its mode or another, it starts at rest.
    for (QAction* item : {w->JPGBMP1, w->PNGJPG1}) {
        SCOPED_TRACE(item->text().toStdString());
        WhileShown(item, [&] {
            EXPECT_EQ(c->lbDatei->text(), QStringLiteral("Bereit."));
            EXPECT_EQ(c->ProgressBar1->Position(), 0);
            EXPECT_EQ(c->ProgressBar1->Max(), 3) << "the selection stays";
        });
    }
}

TEST_F(Converter, ClosingDuringARunStopsBeforeTheNextFileAndNothingChangesTheList) {
    for (const char* name : {"eins.jpg", "zwei.jpg", "drei.jpg"})
        WriteJpeg(dir.File(name), 8, 8);
    WriteJpeg(dir.File("anders.jpg"), 8, 8);
    int pumps = 0;
    WhileShown(w->JPGBMP1, [&] {
        Choose({Path("eins.jpg"), Path("zwei.jpg"), Path("drei.jpg")});
        // The fixture runs this hook on each message pump; it counts only pumps made while a run
        // is in progress.
        OnProcessMessages([&] {
            if (!c->Running()) return;
            ++pumps;
            if (pumps == 1) {
                // Mid-run clicks: a new selection and a second run are ignored.
                script.files.push_back({Path("anders.jpg")});
                c->BtnAuswahl->click();
                // These clicks come during the run. They must neither replace the selection nor
                // start a second run, which would ask for a second folder.
                c->BtnStart->click();
            }
            // Closed once the first file is written: nothing further starts.
            if (c->ProgressBar1->Position() == 1) c->close();
        });
        script.folders.push_back(QString::fromStdString(out));
        c->BtnStart->click();
    });
    EXPECT_EQ(script.folderCaptions.size(), 1u) << "no second run";
    EXPECT_TRUE(std::filesystem::exists(Out("eins.bmp")));
    EXPECT_FALSE(std::filesystem::exists(Out("zwei.bmp")));
    EXPECT_FALSE(std::filesystem::exists(Out("drei.bmp")));
    EXPECT_FALSE(std::filesystem::exists(Out("anders.bmp")));
    EXPECT_EQ(ConverterFileList.size(), 3u);
    // A stopped run reports nothing: no success message and no error.
    EXPECT_TRUE(script.messages.empty());
    EXPECT_TRUE(c->BtnExit->isEnabled());
}

// Records Qt's warnings while it lives.
class WarningLog {
public:
    // Qt's handler is a plain function pointer, so the lines live in a static list. It is cleared
    // here so that earlier warnings don't count, and the previous handler is restored on
    // destruction. Recorded messages are not passed on.
    WarningLog() : previous_(qInstallMessageHandler(&WarningLog::Record)) { Lines().clear(); }
    ~WarningLog() { qInstallMessageHandler(previous_); }
    bool Contains(const char* text) const {
        for (const QString& line : Lines())
            if (line.contains(QLatin1String(text))) return true;
        return false;
    }

private:
    static std::vector<QString>& Lines() {
        static std::vector<QString> lines;
        return lines;
    }
    static void Record(QtMsgType, const QMessageLogContext&, const QString& text) {
        Lines().push_back(text);
    }
    QtMessageHandler previous_;
};

TEST_F(Converter, EscapeDuringARunStopsItAsTheCloseBoxDoes) {
    for (const char* name : {"eins.jpg", "zwei.jpg", "drei.jpg"})
        WriteJpeg(dir.File(name), 8, 8);
    WarningLog warnings;
    // Counts pumps made while a run continues after the dialog is hidden. The trigger inside would
    // reopen the dialog within its own showing, so the count must stay 0 and Qt must warn of no
    // recursive call.
    int pumpsWhileClosed = 0;
    WhileShown(w->JPGBMP1, [&] {
        Choose({Path("eins.jpg"), Path("zwei.jpg"), Path("drei.jpg")});
        OnProcessMessages([&] {
            if (!c->Running()) return;
            if (!c->isVisible()) {
                // The main window is usable again from here on: a converter
                // command would show the dialog inside its own showing.
                ++pumpsWhileClosed;
                w->PNGJPG1->trigger();
                return;
            }
            // Escape is sent once the first file is written, as closing does in the test above.
            if (c->ProgressBar1->Position() == 1) QTest::keyClick(c, Qt::Key_Escape);
        });
        script.folders.push_back(QString::fromStdString(out));
        c->BtnStart->click();
    });
    EXPECT_FALSE(c->isVisible());
    EXPECT_TRUE(std::filesystem::exists(Out("eins.bmp")));
    EXPECT_FALSE(std::filesystem::exists(Out("zwei.bmp"))) << "stopped before the next file";
    EXPECT_FALSE(std::filesystem::exists(Out("drei.bmp")));
    EXPECT_EQ(pumpsWhileClosed, 0) << "messages processed with the dialog gone mid-run";
    EXPECT_FALSE(warnings.Contains("Recursive call"));
    EXPECT_TRUE(script.messages.empty()) << "no success message";
    EXPECT_EQ(ConverterFileList.size(), 3u) << "the selection stays";
    EXPECT_TRUE(c->BtnExit->isEnabled());
    EXPECT_FALSE(c->Running());
}

// Closing after the last file has no further file to skip, so the run finishes normally, with the
// success message and an emptied list.
TEST_F(Converter, ClosingAfterTheLastFileWasWrittenCompletesTheRun) {
    for (const char* name : {"eins.jpg", "zwei.jpg"})
        WriteJpeg(dir.File(name), 8, 8);
    WhileShown(w->JPGBMP1, [&] {
        Choose({Path("eins.jpg"), Path("zwei.jpg")});
        OnProcessMessages([&] {
            // The pump after the last file: nothing is left to convert.
            if (c->Running() && c->isVisible() && c->ProgressBar1->Position() == 2) c->close();
        });
        script.folders.push_back(QString::fromStdString(out));
        c->BtnStart->click();
    });
    EXPECT_FALSE(c->isVisible());
    EXPECT_TRUE(std::filesystem::exists(Out("eins.bmp")));
    EXPECT_TRUE(std::filesystem::exists(Out("zwei.bmp")));
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, kDone);
    EXPECT_TRUE(ConverterFileList.empty()) << "a completed run empties the list";
    EXPECT_EQ(c->ProgressBar1->Position(), 0);
    EXPECT_EQ(c->lbDatei->text(), QStringLiteral("Bereit."));
    EXPECT_TRUE(c->BtnExit->isEnabled());
}

TEST_F(Converter, EnterPressesTheFocusedButtonOrElseBilderAuswaehlen) {
    std::vector<std::string> converted;
    c->ConvertPicture = [&](const std::string& source, const std::string&, convert::PictureKind) {
        converted.push_back(source);
    };
    WhileShown(w->JPGBMP1, [&] {
        Choose({Path("eins.jpg"), Path("zwei.jpg")});
        const std::size_t openDialogs = script.openFilters.size();

        c->BtnStart->setFocus();
        script.folders.push_back(QString::fromStdString(out));
        // Return on the focused BtnStart runs the conversion over both files and opens no new
        // selection.
        QTest::keyClick(c->BtnStart, Qt::Key_Return);
        EXPECT_EQ(converted.size(), 2u) << "\"Konvertieren »\" ran over the selection";
        EXPECT_EQ(script.openFilters.size(), openDialogs) << "no new selection";

        // Nothing focused that takes Enter: the default button.
        c->BtnStart->clearFocus();
        // With nothing focused, Return goes to the default button, which asks for a new selection
        // through the open dialog.
        QTest::keyClick(c, Qt::Key_Return);
        EXPECT_EQ(script.openFilters.size(), openDialogs + 1) << "\"Bilder auswählen\"";
        EXPECT_TRUE(c->BtnAuswahl->isDefault());

        c->BtnExit->setFocus();
        QTest::keyClick(c->BtnExit, Qt::Key_Enter);
        EXPECT_FALSE(c->isVisible()) << "\"Schließen\"";
        EXPECT_EQ(script.openFilters.size(), openDialogs + 1);
    });
    // Only the first run's success message appears; the later Return and Enter presses start no
    // run.
    EXPECT_EQ(script.messages.size(), 1u) << "the success message only";
}

TEST_F(Converter, ALongFileNameLosesItsMiddleAndKeepsItsEnd) {
    // Grows from 6 characters in steps of 8 until it reaches 200: 6 + 25 * 8 = 206, and then the
    // 14-character ending makes 220.
    std::string name = "Urlaub";
    while (name.size() < 200)
        name += " am Meer";
    name += " Ende-0042.jpg";
    WriteJpeg(dir.File(name), 8, 8);
    QString shown;
    QRect place;
    // The stub captures the label while a file is being converted, the only time it shows the file
    // name.
    c->ConvertPicture = [&](const std::string&, const std::string&, convert::PictureKind) {
        shown = c->lbDatei->text();
        place = c->lbDatei->geometry();
    };
    WhileShown(w->JPGBMP1, [&] {
        Choose({Path(name)});
        script.folders.push_back(QString::fromStdString(out));
        c->BtnStart->click();
    });
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Bearbeite Bild: Urlaub am Meer")))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Meer Ende-0042.jpg"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "an ellipsis where the middle was";
    // The elided text must fit the label, and the label must end no further right than the
    // progress bar.
    EXPECT_LE(place.right(), c->ProgressBar1->geometry().right()) << "within the dialog's margin";
    EXPECT_GE(place.width(), c->lbDatei->fontMetrics().horizontalAdvance(shown)) << "nothing cut";
}

} // namespace
} // namespace apptest
