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
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace apptest {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// HOME (and the XDG folders) pointed at a folder of the test's own.
class HomeFolder {
public:
    HomeFolder() : saved_(qgetenv("HOME")), savedConfig_(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("HOME", home.Path().string().c_str());
        qputenv("XDG_CONFIG_HOME", (home.Path() / ".config").string().c_str());
    }
    ~HomeFolder() {
        qputenv("HOME", saved_);
        qputenv("XDG_CONFIG_HOME", savedConfig_);
    }
    testsupport::TempDir home;

private:
    QByteArray saved_;
    QByteArray savedConfig_;
};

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

    app::FolderDialog dialog(nullptr, QStringLiteral("Ziel Verzeichnis auswählen"),
                             Q(desktop.string()));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    EXPECT_EQ(dialog.Prompt->text(), QStringLiteral("Ziel Verzeichnis auswählen"));
    EXPECT_NE(dialog.windowTitle(), dialog.Prompt->text()) << "the text is no window title";
    EXPECT_LT(dialog.Prompt->geometry().bottom(), dialog.Tree->geometry().top());
    EXPECT_TRUE(dialog.findChildren<QLineEdit*>().isEmpty()) << "no edit box";
    QStringList buttons;
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        buttons << button->text();
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Abbrechen", "OK"})) << "no button for a new folder";

    // The tree starts at the file system's root and is opened down to the
    // desktop folder, which is where the user looks first but not chosen.
    const QAbstractItemModel* model = dialog.Tree->model();
    ASSERT_EQ(model->rowCount(dialog.Tree->rootIndex()), 1);
    EXPECT_EQ(model->index(0, 0, dialog.Tree->rootIndex()).data(QFileSystemModel::FilePathRole),
              QDir::rootPath());
    const QModelIndex current = dialog.Tree->currentIndex();
    EXPECT_EQ(current.data(QFileSystemModel::FilePathRole).toString(), Q(desktop.string()));
    EXPECT_TRUE(dialog.Tree->isExpanded(current.parent()));
    EXPECT_TRUE(dialog.SelectedFolder().isEmpty());
    QAbstractButton* ok = nullptr;
    for (QAbstractButton* button : dialog.Buttons->buttons())
        if (button->text() == QStringLiteral("OK")) ok = button;
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClick(dialog.Tree, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "Enter chooses no folder";

    // Only folders are listed.
    dialog.Tree->expand(current);
    QTRY_COMPARE(model->rowCount(current), 1);
    const QModelIndex fotos = model->index(0, 0, current);
    EXPECT_EQ(fotos.data().toString(), QStringLiteral("Fotos"));
    dialog.Tree->setCurrentIndex(fotos);
    EXPECT_EQ(dialog.SelectedFolder(), Q((desktop / "Fotos").string()));
    EXPECT_TRUE(ok->isEnabled());
}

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
    QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 1);
    QCoreApplication::processEvents();

    const QHeaderView* header = view->header();
    int total = 0;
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
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files.push_back(entry.path().string());
    return files;
}

TEST(Settings, TheDialogsWriteNone) {
    testsupport::TempDir home;
    testsupport::TempDir config;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), Q(home.Path().string()));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Q(config.Path().string()));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QCoreApplication::applicationFilePath(), {"--show-dialogs-and-quit"});
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(FilesBelow(home.Path()), std::vector<std::string>{});
    EXPECT_EQ(FilesBelow(config.Path()), std::vector<std::string>{});
}

TEST(German, DatesSizesAndQtsOwnTexts) {
    EXPECT_EQ(QLocale().monthName(3), QStringLiteral("März"));
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 17), QLocale::LongFormat),
              QStringLiteral("Donnerstag, 17. Dezember 2026"));
    // The file dialog formats with the system locale.
    EXPECT_EQ(QLocale::system().language(), QLocale::German);
    EXPECT_EQ(QLocale::system().toString(QDate(2026, 12, 17), QLocale::ShortFormat),
              QStringLiteral("17.12.26"));
    EXPECT_EQ(QLocale::system().formattedDataSize(1536), QStringLiteral("1,50 KiB"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open"), QStringLiteral("Öffnen"));
}

} // namespace
} // namespace apptest
