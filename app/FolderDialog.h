// The folder dialog of both runs: a prompt above a tree of the whole file
// system, opened at the desktop folder, with nothing to type and no way to
// make folders; only folders can be chosen.
#pragma once

#include <QDialog>
#include <QPersistentModelIndex>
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
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ShowFolder(const QString& folder);
    void NoteWhatIsShown();
    void KeepPlaceSoon();
    void KeepWhatIsShown();

    QFileSystemModel* model_;
    // The folder the dialog opened at.
    QPersistentModelIndex opened_;
    // The user has clicked, scrolled or typed in the tree.
    bool userActed_ = false;
    // The row at the top of the view, held in its place while the model
    // changes, and where it was.
    QPersistentModelIndex held_;
    int heldTop_ = 0;
    bool keepPending_ = false;
};

} // namespace app
