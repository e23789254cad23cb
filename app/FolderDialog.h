// The folder dialog of both runs: a prompt above a tree of the whole file
// system, opened at the desktop folder, with nothing to type and no way to
// make folders; only folders can be chosen.
#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QTreeView;

namespace app {

// The desktop folder, or the home folder where there is none.
QString DesktopFolder();

class FolderDialog : public QDialog {
    Q_OBJECT
public:
    FolderDialog(QWidget* owner, const QString& prompt, const QString& openedFolder);

    // The chosen folder's path; empty while none is chosen.
    QString SelectedFolder() const;

    QLabel* Prompt;
    QTreeView* Tree;
    QDialogButtonBox* Buttons;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowFolder(const QString& folder);

    QFileSystemModel* model_;
    bool userScrolled_ = false;
};

} // namespace app
