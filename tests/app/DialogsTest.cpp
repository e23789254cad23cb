// Qt's side of the dialogs: the folder dialog, the open-file dialog's width
// and the German the program's dialogs speak.
#include "app/Dialogs.h"
#include "app/FolderDialog.h"
#include "common/TestData.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace apptest {
namespace {

// fromStdString reads the bytes as UTF-8, so paths with umlauts, such as the German folder names
// below, compare equal to the paths Qt returns.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// HOME (and the XDG folders) pointed at a folder of the test's own.
class HomeFolder {
public:
    // Both old values are captured in the initializer list, before the body points HOME at the
    // temporary folder and XDG_CONFIG_HOME at its ".config" below it, so the destructor can put
    // them back.
    HomeFolder() : saved_(qgetenv("HOME")), savedConfig_(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("HOME", home.Path().string().c_str());
        qputenv("XDG_CONFIG_HOME", (home.Path() / ".config").string().c_str());
    }
    // The destructor body runs before the members are destroyed, so the variables are reset while
    // the temporary home still exists.
    ~HomeFolder() {
        qputenv("HOME", saved_);
        qputenv("XDG_CONFIG_HOME", savedConfig_);
    }
    // Public so that tests can build paths below the redirected home.
    testsupport::TempDir home;

private:
    QByteArray saved_;
    QByteArray savedConfig_;
};

// The first call runs before any Desktop folder exists and must give home itself. Creating the
// folder then changes the answer, so the lookup is made on each call rather than once.
TEST(FolderDialog, OpensAtTheDesktopFolderOrElseAtHome) {
    HomeFolder folder;
    EXPECT_EQ(app::DesktopFolder(), Q(folder.home.Path().string()));
    std::filesystem::create_directory(folder.home.Path() / "Desktop");
    EXPECT_EQ(app::DesktopFolder(), Q((folder.home.Path() / "Desktop").string()));
}

TEST(FolderDialog, PromptAboveTheWholeFileSystemWithNothingToTypeOrMake) {
    testsupport::TempDir dir;
    const std::filesystem::path desktop = dir.Path() / "Schreibtisch";
    std::filesystem::create_directories(desktop / "Fotos");
    std::ofstream(desktop / "notiz.txt") << "x";

    // The prompt text goes in as the second argument; the next lines check that it lands in the
    // Prompt label and not in the title bar.
    app::FolderDialog dialog(nullptr, QStringLiteral("Ziel Verzeichnis auswählen"),
                             Q(desktop.string()));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    EXPECT_EQ(dialog.Prompt->text(), QStringLiteral("Ziel Verzeichnis auswählen"));
    EXPECT_NE(dialog.windowTitle(), dialog.Prompt->text()) << "the text is no window title";
    // The label's bottom edge lies above the tree's top edge, so the prompt stands above the tree
    // and does not sit beside it.
    EXPECT_LT(dialog.Prompt->geometry().bottom(), dialog.Tree->geometry().top());
    EXPECT_TRUE(dialog.findChildren<QLineEdit*>().isEmpty()) << "no edit box";
    // Every button in the dialog is collected, including any tool button, and sorted so that their
    // order on screen does not matter.
    QStringList buttons;
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        buttons << button->text();
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Abbrechen", "OK"})) << "no button for a new folder";

    // The tree starts at the file system's root and is opened down to the
    // desktop folder, which is where the user looks first but not chosen.
    const QAbstractItemModel* model = dialog.Tree->model();
    // Exactly one row under the view's root, holding the file system root, means the whole file
    // system hangs below a single top entry.
    ASSERT_EQ(model->rowCount(dialog.Tree->rootIndex()), 1);
    EXPECT_EQ(model->index(0, 0, dialog.Tree->rootIndex()).data(QFileSystemModel::FilePathRole),
              QDir::rootPath());
    // The current row is the folder passed to the constructor, and its parent is expanded so that
    // the row is visible.
    const QModelIndex current = dialog.Tree->currentIndex();
    EXPECT_EQ(current.data(QFileSystemModel::FilePathRole).toString(), Q(desktop.string()));
    EXPECT_TRUE(dialog.Tree->isExpanded(current.parent()));
    // Although a row is current from the start, it counts as no choice: SelectedFolder is empty
    // and OK stays disabled until the user moves.
    EXPECT_TRUE(dialog.SelectedFolder().isEmpty());
    QAbstractButton* ok = nullptr;
    for (QAbstractButton* button : dialog.Buttons->buttons())
        if (button->text() == QStringLiteral("OK")) ok = button;
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->isEnabled());
    // Return on the tree with no choice made must leave the dialog open.
    QTest::keyClick(dialog.Tree, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "Enter chooses no folder";

    // Only folders are listed.
    dialog.Tree->expand(current);
    // QFileSystemModel reads folders on its own thread, so the row count is polled. One row is
    // expected: Fotos is listed, while the file notiz.txt beside it is filtered out.
    QTRY_COMPARE(model->rowCount(current), 1);
    const QModelIndex fotos = model->index(0, 0, current);
    EXPECT_EQ(fotos.data().toString(), QStringLiteral("Fotos"));
    // Setting the current index counts as a choice: SelectedFolder gives its full path and OK
    // becomes enabled.
    dialog.Tree->setCurrentIndex(fotos);
    EXPECT_EQ(dialog.SelectedFolder(), Q((desktop / "Fotos").string()));
    EXPECT_TRUE(ok->isEnabled());
}

// The folder dialog over a folder of many folders, opened at the last of
// them: its neighbours are read after the dialog is up and come in above it.
class FolderDialogPlace : public ::testing::Test {
protected:
    // Sixty folders a00 to a59, with arg padding to two digits (7 gives "a07"). Each holds a
    // subfolder x, so it has an expand arrow and one row once opened. zz-start sorts after all of
    // them, so the start folder is the last of 61 rows.
    void SetUp() override {
        for (int i = 0; i < 60; ++i)
            std::filesystem::create_directories(
                parent / QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0')).toStdString() / "x");
        std::filesystem::create_directories(parent / "zz-start");
    }

    // True only when the whole row rectangle lies inside the viewport; a row that is cut at an
    // edge counts as out of view.
    bool InView(const QModelIndex& index) const {
        return dialog->Tree->viewport()->rect().contains(dialog->Tree->visualRect(index));
    }

    // Waits until the model has read `folder` and the dialog has taken in
    // what that changed.
    void WaitUntilRead(const QModelIndex& folder, int rows) {
        // The 20-second limit allows for slow folder reads. The extra 200 ms lets the view handle
        // the layout and scroll changes that the inserted rows trigger.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->Tree->model()->rowCount(folder), rows, 20000);
        QTest::qWait(200);
    }

    testsupport::TempDir dir;
    std::filesystem::path parent = dir.Path() / "ordner";
    std::unique_ptr<app::FolderDialog> dialog;
};

// A persistent index is used because plain indexes lose their meaning once the model inserts the
// neighbouring rows.
TEST_F(FolderDialogPlace, OpensAtItsFolderAndKeepsItThereWhileTheTreeIsRead) {
    dialog = std::make_unique<app::FolderDialog>(nullptr, QStringLiteral("Ziel"),
                                                 Q((parent / "zz-start").string()));
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    const QPersistentModelIndex start = dialog->Tree->currentIndex();
    EXPECT_TRUE(InView(start)) << "from the first showing";
    // 61 rows: the sixty a-folders plus zz-start.
    WaitUntilRead(start.parent(), 61);
    EXPECT_TRUE(InView(start)) << "once the folders beside it have been read";
}

TEST_F(FolderDialogPlace, NothingMovesUnderThePointerOnceTheUserActs) {
    dialog = std::make_unique<app::FolderDialog>(nullptr, QStringLiteral("Ziel"),
                                                 Q((parent / "zz-start").string()));
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QTreeView* tree = dialog->Tree;
    const QPersistentModelIndex start = tree->currentIndex();
    WaitUntilRead(start.parent(), 61);

    // The wheel turned up by ten notches.
    const QPoint middle = tree->viewport()->rect().center();
    // The angle delta is 120 per notch, so 1200 makes ten notches, and a positive y scrolls up.
    // The pixel delta is left empty and the last argument marks the scroll as not inverted.
    QWheelEvent wheel(middle, tree->viewport()->mapToGlobal(middle), QPoint(), QPoint(0, 1200),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(tree->viewport(), &wheel);
    // If the wheel did not move the start row out of view, the checks after this point would prove
    // nothing.
    ASSERT_FALSE(InView(start)) << "scrolled away from the start";

    // A folder opened by its arrow: its own folder is read, and the row stays
    // under the pointer.
    const QPersistentModelIndex clicked = tree->indexAt(middle);
    ASSERT_TRUE(clicked.isValid());
    ASSERT_TRUE(clicked.data().toString().startsWith(QLatin1Char('a')));
    const QRect row = tree->visualRect(clicked);
    // Half an indentation to the left of the row's text rectangle is the branch area, so the click
    // lands on the arrow rather than on the name.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      QPoint(row.left() - tree->indentation() / 2, row.center().y()));
    ASSERT_TRUE(tree->isExpanded(clicked));
    // One row: the subfolder x.
    WaitUntilRead(clicked, 1);
    // Other programs change the folders above at any time (other tests in
    // the same temporary folder): what counts is where the row settles.
    QTRY_COMPARE_WITH_TIMEOUT(tree->visualRect(clicked).top(), row.top(), 5000);

    // A folder made meanwhile by another program comes in above it.
    std::filesystem::create_directory(parent / "a00-neu");
    // 62 rows: the 61 from before plus the new folder.
    WaitUntilRead(start.parent(), 62);
    QTRY_COMPARE_WITH_TIMEOUT(tree->visualRect(clicked).top(), row.top(), 5000);
}

// MessageBox runs its own modal loop and does not return until the box closes. The zero-delay
// timer therefore fires inside that loop: it reads the captions, activates the box and presses Alt
// with the letter. The 10-second deadline closes a box that the key did not answer, so a failure
// cannot hang the test. leftWaiting records that this happened.
TEST(MessageBox, EachButtonAnswersItsMnemonicAndReadsAsBefore) {
    struct Case {
        app::MsgButtons buttons;
        Qt::Key key;
        app::MsgResult answer;
        QStringList words;
    } cases[] = {
        {app::MsgButtons::YesNo, Qt::Key_N, app::MsgResult::No, {"Ja", "Nein"}},
        {app::MsgButtons::YesNoDefaultNo, Qt::Key_J, app::MsgResult::Yes, {"Ja", "Nein"}},
        {app::MsgButtons::Ok, Qt::Key_O, app::MsgResult::Ok, {"OK"}},
    };
    // The YesNoDefaultNo case presses J, so the mnemonic must still choose Yes while No is the
    // default.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.join('/').toStdString() + " " +
                     QKeySequence(c.key).toString().toStdString());
        QStringList captions;
        bool leftWaiting = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failed ASSERT here only leaves the lambda. The box then stays open until the
            // deadline closes it.
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* button : box->buttons())
                captions << button->text();
            QApplication::setActiveWindow(box);
            QTest::keyClick(box, c.key, Qt::AltModifier);
        });
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            leftWaiting = true;
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        deadline.start(10000);
        const app::MsgResult answer = app::PlatformDialogs().MessageBox(
            nullptr, QStringLiteral("Weiter?"), QStringLiteral("Frage"), app::MsgIcon::Question,
            c.buttons);
        EXPECT_FALSE(leftWaiting) << "Alt and the letter did not answer";
        EXPECT_EQ(answer, c.answer);
        ASSERT_EQ(captions.size(), c.words.size());
        for (qsizetype i = 0; i < captions.size(); ++i) {
            // The captions are compared in the order of box->buttons(), which must match the order
            // of words. "&Ja" marks J as the mnemonic, and removing the ampersand must give the
            // plain word back.
            EXPECT_EQ(captions[i], QLatin1Char('&') + c.words[i]) << "the first letter underlined";
            EXPECT_EQ(QString(captions[i]).remove(QLatin1Char('&')), c.words[i]);
        }
    }
}

// The file name is long and the file is 123456 bytes, so the Name and Size columns both hold wide
// values. The search for "treeView" finds the detail view of Qt's own widget dialog; a native
// dialog has no such child and fails the assert.
TEST(OpenFileDialog, ShowsEveryColumnUncut) {
    testsupport::TempDir dir;
    const std::string name = "Urlaub 2026 Sonnenuntergang am Strand von Sylt Nummer 0001.jpg";
    std::ofstream(dir.File(name)) << std::string(123456, 'x');
    const auto dialog = app::MakeOpenFileDialog(nullptr, QStringLiteral("JPEG-Bilder (*.jpg)"));
    dialog->setDirectory(Q(dir.Path().string()));
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->isVisible()) << "the detail view with its columns";
    // The single file has to be listed before the columns are measured. The extra processEvents
    // then lets the header react to the loaded row.
    QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 1);
    QCoreApplication::processEvents();

    const QHeaderView* header = view->header();
    int total = 0;
    // Every visible column must be at least as wide as its header text and its widest cell. Their
    // sum must not exceed the viewport, so the view needs no horizontal scrolling.
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column)) continue;
        SCOPED_TRACE(column);
        const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
            << title.toStdString();
        EXPECT_GE(header->sectionSize(column),
                  static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(column))
            << title.toStdString();
        total += header->sectionSize(column);
    }
    EXPECT_LE(total, view->viewport()->width()) << "nothing runs past the view's right edge";
}

// Every file below `folder`.
std::vector<std::string> FilesBelow(const std::filesystem::path& folder) {
    // The recursive iterator also yields folders, so an empty subfolder made anywhere below fails
    // the test just as a file does.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files.push_back(entry.path().string());
    return files;
}

// The test program itself is started again in a child process with a flag, with HOME and
// XDG_CONFIG_HOME pointing at two empty folders. Anything the dialogs write there would show up as
// an entry below one of them.
TEST(Settings, TheDialogsWriteNone) {
    testsupport::TempDir home;
    testsupport::TempDir config;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), Q(home.Path().string()));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Q(config.Path().string()));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QCoreApplication::applicationFilePath(), {"--show-dialogs-and-quit"});
    // 30 seconds to finish. On a nonzero exit code, the child's standard error is printed with the
    // failure.
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(FilesBelow(home.Path()), std::vector<std::string>{});
    EXPECT_EQ(FilesBelow(config.Path()), std::vector<std::string>{});
}

TEST(German, DatesSizesAndQtsOwnTexts) {
    // QLocale() is the default locale and must be German already; monthName counts months from 1.
    EXPECT_EQ(QLocale().monthName(3), QStringLiteral("März"));
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 17), QLocale::LongFormat),
              QStringLiteral("Donnerstag, 17. Dezember 2026"));
    // The file dialog formats with the system locale.
    EXPECT_EQ(QLocale::system().language(), QLocale::German);
    // In the German short format the year has two digits and day and month are separated by dots.
    EXPECT_EQ(QLocale::system().toString(QDate(2026, 12, 17), QLocale::ShortFormat),
              QStringLiteral("17.12.26"));
    // 1536 bytes are 1536 / 1024 = 1.5 KiB, shown with two decimals and a decimal comma.
    EXPECT_EQ(QLocale::system().formattedDataSize(1536), QStringLiteral("1,50 KiB"));
    // translate returns the German text only when Qt's own translations for QFileDialog are
    // loaded; otherwise it returns "Open".
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open"), QStringLiteral("Öffnen"));
}

} // namespace
} // namespace apptest
