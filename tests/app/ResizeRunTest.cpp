// The resize run behind "Start", driven through the real window.
#include "WindowFixture.h"

#include "platform/Errors.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>

namespace apptest {
namespace {

// The question shown first on each Start; tests compare the recorded text exactly, so any
// rewording in the window must be matched here.
const QString kOverwriteQuestion = QStringLiteral(
    "Möchten Sie die Original Bild Dateien bearbeiten und überschreiben [JA], oder ein Ziel "
    "Verzeichnis für die bearbeiteten Bild Dateien auswählen? [Nein]");
// When pictures fail, the report is this text, a blank line, "Fehlerhafte Bilder:" and the failed
// paths, as several tests below build it.
const QString kDone = QStringLiteral("Fertig! Vorgang erfolgreich ausgeführt.");

// The window `w`, the folder `dir` and the scripted dialogs `script` are inherited from WindowTest
// and are shared by every test here.
class ResizeRun : public WindowTest {
protected:
    // Small landscape pictures named `names`, selected in the window.
    QStringList MakeAndSelect(const std::vector<std::string>& names) {
        // Each picture is written at 40x30, so a completed resize shows up as a changed size.
        QStringList paths;
        for (const std::string& name : names) {
            WriteJpeg(dir.File(name), 40, 30);
            paths << Path(name);
        }
        // The paths are selected together, in the order of `names`, so paths[i] belongs to
        // names[i].
        Select(paths);
        return paths;
    }

    // The state the window must return to after a finished run: list emptied, counter "0", busy
    // label hidden, its blink timer stopped, selection button enabled, both progress bars at 0 and
    // the current-name label back to "-". Refused runs, and runs that never start, keep the list,
    // so those tests check a subset instead.
    void ExpectIdleAfterRun() {
        EXPECT_FALSE(w->Running());
        EXPECT_TRUE(w->PictureList.empty());
        EXPECT_EQ(w->Label12->text(), QStringLiteral("0"));
        EXPECT_TRUE(w->Label13->isHidden());
        EXPECT_FALSE(w->Timer1->isActive());
        EXPECT_TRUE(w->BtnBilderAuswahl->isEnabled());
        EXPECT_EQ(w->ProgressBar1->Position(), 0);
        EXPECT_EQ(w->ProgressBar2->Position(), 0);
        EXPECT_EQ(w->Label10->text(), QStringLiteral("-"));
    }

    // Messages are recorded in display order, so back() is the report or error shown last; it
    // needs at least one recorded message.
    const ShownMessage& LastMessage() const { return script.messages.back(); }
};

// "Ja" answers the only question, so no folder dialog follows, and both sources are replaced in
// place at 640x480.
TEST_F(ResizeRun, JaWritesOverTheSources) {
    const QStringList paths = MakeAndSelect({"a.jpg", "b.jpg"});
    // One answer for one question; any further Yes/No box would fail the test through
    // ScriptedDialogs.
    script.answers = {app::MsgResult::Yes};
    ClickStart();

    ASSERT_EQ(script.messages.size(), 2u);
    EXPECT_EQ(script.messages[0].text, kOverwriteQuestion);
    EXPECT_EQ(script.messages[0].title, QStringLiteral("Bitte entscheiden Sie:"));
    EXPECT_EQ(script.messages[0].icon, app::MsgIcon::Question);
    EXPECT_EQ(script.messages[0].buttons, app::MsgButtons::YesNoDefaultNo);
    EXPECT_TRUE(script.folderCaptions.empty());
    EXPECT_EQ(LastMessage().text, kDone);
    EXPECT_EQ(LastMessage().title, QStringLiteral("Erfolg"));
    EXPECT_EQ(LastMessage().icon, app::MsgIcon::Information);
    for (const QString& path : paths)
        EXPECT_EQ(JpegSize(path.toStdString()), QSize(640, 480)) << path.toStdString();
    // Two top-level entries mean that no temporary or extra file remains beside the two replaced
    // pictures.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2)
        << "nothing left beside the pictures";
    ExpectIdleAfterRun();
}

// Qt's own box for the questions, answered by `answer` as soon as it shows;
// the rest scripted.
class RealQuestions : public ScriptedDialogs {
public:
    // Run from a zero-delay timer once the real box is modal, so it can press keys or click
    // buttons on it; it is called without a check, so it must be set before Start.
    std::function<void(QMessageBox*)> answer;
    app::MsgResult MessageBox(QWidget* owner, const QString& text, const QString& title,
                              app::MsgIcon icon, app::MsgButtons buttons) override {
        // OK boxes, the reports and errors, stay scripted and return at once; only the questions
        // get a real QMessageBox.
        if (buttons == app::MsgButtons::Ok)
            return ScriptedDialogs::MessageBox(owner, text, title, icon, buttons);
        // Recorded here because the base MessageBox is bypassed for questions, which keeps
        // `messages` in display order.
        messages.push_back({text, title, icon, buttons});
        // The zero-delay timer fires inside the box's own modal event loop, when the box is the
        // active modal widget; ASSERT_NE returns only from this lambda.
        QTimer::singleShot(0, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            answer(box);
        });
        // Never left waiting on a real box.
        QTimer::singleShot(10000, [] {
            // After 10 s whatever box is still modal is rejected, so an answer that misses leaves
            // a failing test rather than a hung one.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->reject();
        });
        // Qt's box runs its own event loop and returns whatever the scripted key or click chose.
        return app::PlatformDialogs().MessageBox(owner, text, title, icon, buttons);
    }
};

// Besides Enter, the cases cover Escape, clicking "Ja" and the Alt shortcuts; only "Ja" and Alt+J
// resize in place.
TEST_F(ResizeRun, EnterOnTheOverwriteQuestionAnswersNein) {
    // One way of answering the question, and whether the original is then expected at 640x480.
    struct Case {
        const char* how;
        std::function<void(QMessageBox*)> answer;
        bool overwritten;
    } cases[] = {
        {"Enter", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, false},
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, false},
        {"Ja clicked",
         [](QMessageBox* box) {
             // Button texts may carry '&' mnemonic markers, so these are removed before the text
             // is compared with "Ja".
             for (QAbstractButton* button : box->buttons())
                 if (button->text().remove(QLatin1Char('&')) == QStringLiteral("Ja"))
                     button->click();
         },
         true},
        {"Alt+J",
         [](QMessageBox* box) {
             QApplication::setActiveWindow(box); // shortcuts go to the active window
             QTest::keyClick(box, Qt::Key_J, Qt::AltModifier);
         },
         true},
        {"Alt+N",
         [](QMessageBox* box) {
             QApplication::setActiveWindow(box);
             QTest::keyClick(box, Qt::Key_N, Qt::AltModifier);
         },
         false},
    };
    // Each round writes foto.jpg again at 40x30 and selects it, so a resize in one case does not
    // affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        MakeAndSelect({"foto.jpg"});
        // Fresh per case, so its messages and folderCaptions count only this round.
        RealQuestions questions;
        questions.answer = c.answer;
        app::ScopedDialogs real(questions);
        ClickStart();
        // Two messages either way: after Ja the question and the report; after Nein the question
        // and the "no folder" error, because the folders queue is empty and the folder dialog
        // counts as cancelled.
        ASSERT_EQ(questions.messages.size(), 2u);
        EXPECT_EQ(questions.messages[0].text, kOverwriteQuestion);
        if (c.overwritten) {
            EXPECT_TRUE(questions.folderCaptions.empty());
            EXPECT_EQ(JpegSize(dir.File("foto.jpg")), QSize(640, 480));
        } else {
            // No folder given: nothing is written.
            EXPECT_EQ(questions.folderCaptions.size(), 1u) << "the folder dialog follows";
            EXPECT_EQ(questions.messages[1].text,
                      QStringLiteral("Es wurde kein Ziel Verzeichnis ausgewählt!"));
            EXPECT_EQ(JpegSize(dir.File("foto.jpg")), QSize(40, 30)) << "the original is kept";
        }
    }
}

// After Nein and a cancelled folder dialog, the selection stays (list size 1, counter "1") and
// nothing is written, so a second Start with a folder processes the same picture.
TEST_F(ResizeRun, NeinThenCancelledFolderKeepsTheSelectionForTheNextStart) {
    MakeAndSelect({"a.jpg"});
    script.answers = {app::MsgResult::No};
    ClickStart();
    ASSERT_EQ(script.folderCaptions.size(), 1u);
    EXPECT_EQ(script.folderCaptions[0], QStringLiteral("Ziel Verzeichnis auswählen"));
    EXPECT_EQ(LastMessage().text, QStringLiteral("Es wurde kein Ziel Verzeichnis ausgewählt!"));
    EXPECT_EQ(LastMessage().title, QStringLiteral("Fehler"));
    EXPECT_EQ(LastMessage().icon, app::MsgIcon::Error);
    EXPECT_EQ(w->PictureList.size(), 1u);
    EXPECT_EQ(w->Label12->text(), QStringLiteral("1"));
    EXPECT_EQ(JpegSize(dir.File("a.jpg")), QSize(40, 30));

    // Second round: the folder exists and is queued, so Nein writes into out/ while a.jpg stays at
    // 40x30.
    std::filesystem::create_directory(dir.File("out"));
    script.answers = {app::MsgResult::No};
    script.folders = {Path("out")};
    ClickStart();
    EXPECT_EQ(LastMessage().text, kDone);
    EXPECT_EQ(JpegSize(dir.File("out/a.jpg")), QSize(640, 480));
    EXPECT_EQ(JpegSize(dir.File("a.jpg")), QSize(40, 30)) << "the source stays";
}

// The promise through the window: "Ja" changes the originals, "Nein" with a
// folder changes only what is written into it, and a folder that holds one
// of the originals (also through a link) is refused before anything is
// written, the selection kept as when no folder was chosen.
TEST_F(ResizeRun, NeinNeverWritesOverTheOriginals) {
    namespace fs = std::filesystem;
    // Compared before and after a run: bytes catch a change made in place, the inode catches a
    // replacement even when the bytes come out equal.
    struct FileState {
        ino_t inode; // a file replaced by a rename is a new one
        std::vector<std::uint8_t> bytes;
        bool operator==(const FileState&) const = default;
    };
    // Maps paths relative to dir onto their state; the iterator does not descend through the
    // directory link, so files under fotos are listed once.
    auto snapshot = [&] {
        std::map<std::string, FileState> files;
        for (auto& e : fs::recursive_directory_iterator(dir.Path())) {
            struct stat st {};
            // The link entry itself and anything stat cannot read are left out, so only regular
            // files are recorded.
            if (e.is_symlink() || !e.is_regular_file() || ::stat(e.path().c_str(), &st) != 0)
                continue;
            files[fs::relative(e.path(), dir.Path()).string()] = {
                st.st_ino, testsupport::ReadFileBytes(e.path())};
        }
        return files;
    };
    const QString kRefused = QStringLiteral(
        "Das Ziel Verzeichnis enthält Original Bild Dateien, die dabei überschrieben würden! "
        "Bitte ein anderes Ziel Verzeichnis auswählen oder die Frage mit [JA] beantworten.");
    // mayChange names exactly the files that may differ; every other file must keep its inode and
    // bytes.
    struct Case {
        const char* name;
        app::MsgResult answer;
        const char* folder;                 // "" for "Ja"
        std::vector<std::string> mayChange; // beyond these nothing changes
        bool refused;
    } cases[] = {
        {"Ja", app::MsgResult::Yes, "", {"fotos/a.jpg", "mehr/b.jpg"}, false},
        {"Nein, another folder", app::MsgResult::No, "out", {"out/a.jpg", "out/b.jpg"}, false},
        {"Nein, the originals' own folder", app::MsgResult::No, "fotos", {}, true},
        {"Nein, the own folder through a link", app::MsgResult::No, "zeiger", {}, true},
        {"Nein, the folder of the second original", app::MsgResult::No, "mehr", {}, true},
    };
    // Each case rebuilds the tree: sources in fotos and mehr, an older out/a.jpg to be replaced,
    // an unrelated out/z.jpg, and zeiger as a link to fotos.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also clears whatever the previous case wrote.
        fs::remove_all(dir.Path());
        fs::create_directories(dir.File("fotos"));
        fs::create_directories(dir.File("mehr"));
        fs::create_directories(dir.File("out"));
        WriteJpeg(dir.File("fotos/a.jpg"), 40, 30);
        WriteJpeg(dir.File("mehr/b.jpg"), 30, 40);
        WriteJpeg(dir.File("out/a.jpg"), 20, 10); // an earlier copy, replaced on purpose
        WriteJpeg(dir.File("out/z.jpg"), 20, 10); // unrelated, stays
        // The relative target "fotos" resolves inside dir, so zeiger names the same folder as
        // fotos.
        fs::create_directory_symlink("fotos", dir.File("zeiger"));
        Select({Path("fotos/a.jpg"), Path("mehr/b.jpg")});
        const auto before = snapshot();
        // script is shared across cases, so the recorded messages are cleared and the answers
        // replaced.
        script.messages.clear();
        script.answers = {c.answer};
        // A non-empty folder queues one folder answer; "" for Ja queues none.
        if (*c.folder) script.folders = {Path(c.folder)};
        ClickStart();
        const auto after = snapshot();

        // New or differing paths. In "Nein, another folder", out/a.jpg gets a new state and
        // out/b.jpg is new, while out/z.jpg and both sources compare equal, which gives exactly
        // mayChange.
        std::set<std::string> changed;
        for (const auto& [path, state] : after)
            if (!before.contains(path) || before.at(path) != state) changed.insert(path);
        // A deleted file never appears in `changed`, so deletions are checked separately.
        for (const auto& [path, state] : before)
            EXPECT_TRUE(after.contains(path)) << path << " is gone";
        EXPECT_EQ(changed, std::set<std::string>(c.mayChange.begin(), c.mayChange.end()));
        for (const std::string& path : changed)
            EXPECT_TRUE(JpegSize(dir.File(path)).width() >= 480) << path << " is not complete";
        // A refused folder leaves the selection and the idle, unreset window, as a cancelled
        // folder dialog does.
        if (c.refused) {
            EXPECT_EQ(LastMessage().text, kRefused);
            EXPECT_EQ(LastMessage().title, QStringLiteral("Fehler"));
            EXPECT_EQ(LastMessage().icon, app::MsgIcon::Error);
            EXPECT_EQ(w->PictureList.size(), 2u) << "the selection stays";
            EXPECT_EQ(w->Label12->text(), QStringLiteral("2"));
            EXPECT_FALSE(w->Running());
            EXPECT_TRUE(w->BtnBilderAuswahl->isEnabled());
        } else {
            EXPECT_EQ(LastMessage().text, kDone);
            ExpectIdleAfterRun();
        }
    }
}

// The typed size is parsed only after the question and the folder dialog. That gives two messages,
// one folder dialog, and an empty out/ because no run starts.
TEST_F(ResizeRun, ABadTypedSizeIsReportedAfterTheQuestionsAndNothingStarts) {
    MakeAndSelect({"a.jpg"});
    w->rdManuelSize->setChecked(true);
    w->edBreite->setText(QStringLiteral("abc"));
    w->edHoehe->setText(QStringLiteral("xyz"));
    std::filesystem::create_directory(dir.File("out"));
    script.answers = {app::MsgResult::No};
    script.folders = {Path("out")};
    ClickStart();

    ASSERT_EQ(script.messages.size(), 2u);
    EXPECT_EQ(script.folderCaptions.size(), 1u);
    // Both fields are invalid, but only the width "abc" is reported.
    EXPECT_EQ(LastMessage().text, QStringLiteral("'abc' ist kein gültiger Integerwert."));
    EXPECT_EQ(LastMessage().title, QStringLiteral("Varnelo 2"));
    EXPECT_EQ(LastMessage().icon, app::MsgIcon::Error);
    EXPECT_EQ(LastMessage().buttons, app::MsgButtons::Ok);
    EXPECT_FALSE(w->Running());
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_TRUE(w->BtnBilderAuswahl->isEnabled());
    EXPECT_EQ(w->PictureList.size(), 1u);
    EXPECT_EQ(w->Label12->text(), QStringLiteral("1"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("out")));
}

// 70000 is taken as 70000 - 65536 = 4464. The height 600 passes unchanged, and the 40x30 picture
// becomes 4464x600, so the typed pair is used as given.
TEST_F(ResizeRun, TypedSizesAreTakenModulo65536) {
    MakeAndSelect({"wide.jpg"});
    w->rdManuelSize->setChecked(true);
    w->edBreite->setText(QStringLiteral("70000"));
    w->edHoehe->setText(QStringLiteral("600"));
    script.answers = {app::MsgResult::Yes};
    ClickStart();
    EXPECT_EQ(w->TargetWidth, 4464);
    EXPECT_EQ(LastMessage().text, kDone);
    EXPECT_EQ(JpegSize(dir.File("wide.jpg")), QSize(4464, 600));

    // Height 600 and manual mode carry over from the first round; "-1" becomes 65535.
    const QStringList again = MakeAndSelect({"huge.jpg"});
    w->edBreite->setText(QStringLiteral("-1"));
    script.answers = {app::MsgResult::Yes};
    ClickStart();
    EXPECT_EQ(w->TargetWidth, 65535);
    EXPECT_EQ(w->TargetHeight, 600);
    // The oversized picture fails, so the report lists its path and the source keeps 40x30.
    EXPECT_EQ(LastMessage().text, kDone + "\n\nFehlerhafte Bilder:\n" + again[0]);
    EXPECT_EQ(JpegSize(dir.File("huge.jpg")), QSize(40, 30)) << "the source stays";
    // The failure is the JPEG library's size limit, not something on the way.
    try {
        // The same numbers passed straight to ResizeJpegFile must throw EJPEG; reaching
        // ADD_FAILURE means nothing was thrown.
        resize::ResizeJpegFile(dir.File("huge.jpg"), dir.File("x.jpg"), 65535, 600, *w);
        ADD_FAILURE() << "no error";
    } catch (const platform::EJPEG& error) {
        EXPECT_EQ(error.Code(), 41);
    }
}

// With the RadioButton3 preset, the empty width and the invalid height are never parsed, and the
// picture becomes 1600x1200.
TEST_F(ResizeRun, APresetIgnoresTheEditFields) {
    MakeAndSelect({"a.jpg"});
    w->RadioButton3->setChecked(true);
    w->edBreite->clear();
    w->edHoehe->setText(QStringLiteral("xyz"));
    script.answers = {app::MsgResult::Yes};
    ClickStart();
    EXPECT_EQ(LastMessage().text, kDone);
    EXPECT_EQ(JpegSize(dir.File("a.jpg")), QSize(1600, 1200));
}

TEST_F(ResizeRun, AFailedPictureIsListedAndTheOthersAreWritten) {
    WriteJpeg(dir.File("eins.jpg"), 40, 30);
    // Four bytes that are no JPEG, so zwei.jpg alone fails while eins and drei are still written.
    testsupport::WriteFileBytes(dir.File("zwei.jpg"), {'k', 'e', 'i', 'n'});
    WriteJpeg(dir.File("drei.jpg"), 30, 40);
    Select({Path("eins.jpg"), Path("zwei.jpg"), Path("drei.jpg")});
    std::filesystem::create_directory(dir.File("out"));
    script.answers = {app::MsgResult::No};
    script.folders = {Path("out")};
    bool busyDuringReport = false;
    // onMessage runs while the report counts as open, so it sees Timer1 at that moment; only the
    // "Erfolg" box is checked.
    script.onMessage = [&](const ShownMessage& m) {
        if (m.title == QStringLiteral("Erfolg")) busyDuringReport = w->Timer1->isActive();
    };
    ClickStart();

    EXPECT_EQ(LastMessage().text, kDone + "\n\nFehlerhafte Bilder:\n" + Path("zwei.jpg"));
    EXPECT_EQ(LastMessage().title, QStringLiteral("Erfolg"));
    EXPECT_EQ(LastMessage().icon, app::MsgIcon::Information);
    EXPECT_TRUE(busyDuringReport) << "the busy label blinks on while the report is shown";
    EXPECT_EQ(JpegSize(dir.File("out/eins.jpg")), QSize(640, 480));
    // The 30x40 portrait source becomes 480x640, so orientation is kept.
    EXPECT_EQ(JpegSize(dir.File("out/drei.jpg")), QSize(480, 640));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/zwei.jpg")));
    ExpectIdleAfterRun();
}

// Dropped HEIF photos are taken, and "Ja" writes each JPEG beside its
// original: never over the original, never over another file of that name.
TEST_F(ResizeRun, JaWritesHeifPhotosAsJpegsBesideThem) {
    REQUIRE_TESTDATA("heic");
    const auto heif = testsupport::TestDataDir() / "heic" / "RGB_8__29x100.heif";
    // One source under two names, with an upper-case and a .hif extension; B.jpg already exists,
    // so B's output name is taken.
    std::filesystem::copy_file(heif, dir.File("A.HEIC"));
    std::filesystem::copy_file(heif, dir.File("B.hif"));
    testsupport::WriteFileBytes(dir.File("B.jpg"), {'k', 'e', 'e', 'p'});
    const auto original = testsupport::ReadFileBytes(dir.File("A.HEIC"));

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Path("A.HEIC")), QUrl::fromLocalFile(Path("B.hif"))});
    // The drop goes straight to the window's event() without a drag-enter, and must be accepted
    // with both files added.
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject*>(w)->event(&drop);
    ASSERT_TRUE(drop.isAccepted());
    ASSERT_EQ(w->PictureList.size(), 2u);
    script.answers = {app::MsgResult::Yes};
    ClickStart();

    // Only B.hif fails, since B.jpg exists and is kept; A.HEIC gives A.jpg at 480x640 and keeps
    // its own bytes.
    EXPECT_EQ(LastMessage().text, kDone + "\n\nFehlerhafte Bilder:\n" + Path("B.hif"));
    EXPECT_EQ(JpegSize(dir.File("A.jpg")), QSize(480, 640));
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("A.HEIC")), original);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("B.jpg")),
              (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    // A.HEIC, B.hif, A.jpg and B.jpg.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 4)
        << "the two originals, the new JPEG and the file kept";
    ExpectIdleAfterRun();
}

TEST_F(ResizeRun, NamesWithUmlautsAndSpacesShowAndProcess) {
    std::filesystem::create_directory(dir.File("Fotos für Oma"));
    std::filesystem::create_directory(dir.File("Ziel Ördner"));
    const std::string source = dir.File("Fotos für Oma/Blüte im Garten.jpg");
    WriteJpeg(source, 40, 30);
    Select({QString::fromStdString(source)});
    QString shown;
    // Runs at each event pump during the run and keeps the last value other than "-", since the
    // label is reset to "-" afterwards.
    OnProcessMessages([&] {
        if (w->Label10->text() != QStringLiteral("-")) shown = w->Label10->text();
    });
    script.answers = {app::MsgResult::No};
    script.folders = {Path("Ziel Ördner")};
    ClickStart();
    EXPECT_EQ(shown, QStringLiteral("Blüte im Garten.jpg"));
    EXPECT_EQ(LastMessage().text, kDone);
    EXPECT_EQ(JpegSize(dir.File("Ziel Ördner/Blüte im Garten.jpg")), QSize(640, 480));
}

// A long name keeps its end in "Aktuelles Bild" and stays inside the window.
TEST_F(ResizeRun, ALongNameLosesItsMiddleNotItsEnd) {
    // 120 'x' plus an 18-character end makes a 138-character name.
    const std::string name = std::string(120, 'x') + "_IMG_2026_0002.jpg";
    WriteJpeg(dir.File(name), 40, 30);
    Select({QString::fromStdString(dir.File(name))});
    QString shown;
    int right = 0;
    OnProcessMessages([&] {
        if (w->Label10->text() == QStringLiteral("-")) return;
        shown = w->Label10->text();
        right = w->Label10->geometry().right();
    });
    script.answers = {app::MsgResult::Yes};
    ClickStart();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("_IMG_2026_0002.jpg"))) << shown.toStdString();
    // U+2026 is the ellipsis, so its presence shows the middle was elided.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The label's right edge, read while the name was shown, must lie inside the window.
    EXPECT_LT(right, w->width());
    EXPECT_EQ(LastMessage().text, kDone);
}

// While a run goes on, "Start", the selection and drops leave it alone.
TEST_F(ResizeRun, NothingChangesTheRunningList) {
    // fremd.jpg exists but is never part of the run; it must stay at 40x30.
    const QStringList paths = MakeAndSelect({"a.jpg", "b.jpg"});
    WriteJpeg(dir.File("fremd.jpg"), 40, 30);
    bool poked = false;
    // Fires once, at the first pump while running: a second Start, the selection button with a
    // queued file answer, and a drop must all leave the two-picture list alone.
    OnProcessMessages([&] {
        if (poked || !w->Running()) return;
        poked = true;
        w->BtnStart->click();
        script.files.push_back({Path("fremd.jpg")});
        w->BtnBilderAuswahl->click();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Path("fremd.jpg"))});
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &drop);
        // The drop is refused while a run is going on.
        EXPECT_FALSE(drop.isAccepted());
        EXPECT_EQ(w->PictureList.size(), 2u);
    });
    script.answers = {app::MsgResult::Yes};
    ClickStart();
    ASSERT_TRUE(poked);
    // Exactly two messages show that the second Start asked no question of its own.
    ASSERT_EQ(script.messages.size(), 2u) << "one question, one report";
    EXPECT_EQ(LastMessage().text, kDone);
    EXPECT_EQ(JpegSize(paths[0].toStdString()), QSize(640, 480));
    EXPECT_EQ(JpegSize(paths[1].toStdString()), QSize(640, 480));
    EXPECT_EQ(JpegSize(dir.File("fremd.jpg")), QSize(40, 30));
    ExpectIdleAfterRun();
}

// "Ja" to the close question mid-run: the picture in hand is finished, no
// other is begun, no report, and the window closes.
TEST_F(ResizeRun, ClosingDuringARunFinishesThePictureInHand) {
    const QStringList paths = MakeAndSelect({"a.jpg", "b.jpg", "c.jpg"});
    w->CheckBox1->setChecked(true); // the resize then lets events through mid-picture
    int pumpsOnSecond = 0;
    // Closes on the second pump while b.jpg is current, that is, in the middle of that picture.
    OnProcessMessages([&] {
        if (w->Label10->text() == QStringLiteral("b.jpg") && ++pumpsOnSecond == 2) w->close();
    });
    // Ja to the overwrite question, then Ja to the close question.
    script.answers = {app::MsgResult::Yes, app::MsgResult::Yes};
    ClickStart();

    ASSERT_EQ(script.messages.size(), 2u) << "the question, the close question, no report";
    EXPECT_EQ(script.messages[1].title, QStringLiteral("Beenden"));
    EXPECT_EQ(JpegSize(paths[0].toStdString()), QSize(640, 480));
    EXPECT_EQ(JpegSize(paths[1].toStdString()), QSize(640, 480)) << "the picture in hand";
    EXPECT_EQ(JpegSize(paths[2].toStdString()), QSize(40, 30)) << "not begun";
    EXPECT_FALSE(w->isVisible());
}

TEST_F(ResizeRun, NeinToTheCloseQuestionLetsTheRunGoOn) {
    const QStringList paths = MakeAndSelect({"a.jpg", "b.jpg"});
    bool asked = false;
    // close() at the first pump of the run raises the close question, which the second scripted
    // answer, No, declines.
    OnProcessMessages([&] {
        if (!asked && w->Running()) {
            asked = true;
            w->close();
        }
    });
    script.answers = {app::MsgResult::Yes, app::MsgResult::No};
    ClickStart();
    ASSERT_TRUE(asked);
    EXPECT_EQ(LastMessage().text, kDone);
    EXPECT_EQ(JpegSize(paths[1].toStdString()), QSize(640, 480));
    EXPECT_TRUE(w->isVisible());
    ExpectIdleAfterRun();
}

} // namespace
} // namespace apptest
