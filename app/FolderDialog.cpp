#include "FolderDialog.h"

#include "ModalWindows.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace app {

QString DesktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Without a desktop folder Qt names the home folder itself or a folder
    // that does not exist.
    if (!desktop.isEmpty() && QDir(desktop).exists()) return QDir(desktop).absolutePath();
    return QDir::homePath();
}

FolderDialog::FolderDialog(QWidget* owner, const QString& prompt, const QString& openedFolder)
    : QDialog(owner) {
    setObjectName(QStringLiteral("FolderDialog"));
    setWindowTitle(QStringLiteral("Ordner suchen"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    MakeModal(this);
    setSizeGripEnabled(true);
    resize(360, 420);

    Prompt = new QLabel(prompt, this);
    Prompt->setObjectName(QStringLiteral("Prompt"));
    Prompt->setTextFormat(Qt::PlainText);
    Prompt->setWordWrap(true);

    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setReadOnly(true);
    model_->setRootPath(QDir::rootPath());

    Tree = new QTreeView(this);
    Tree->setObjectName(QStringLiteral("Tree"));
    Tree->setModel(model_);
    Tree->setRootIndex(model_->index(QDir::rootPath()).parent());
    for (int column = 1; column < model_->columnCount(); ++column)
        Tree->hideColumn(column);
    Tree->setHeaderHidden(true);
    Tree->setSelectionMode(QAbstractItemView::SingleSelection);
    Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);

    Buttons = new QDialogButtonBox(this);
    QPushButton* ok = Buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    Buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    ok->setEnabled(false); // nothing is preselected
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(Tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, ok] { ok->setEnabled(!SelectedFolder().isEmpty()); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Prompt);
    layout->addWidget(Tree, 1);
    layout->addWidget(Buttons);

    ShowFolder(openedFolder);
}

void FolderDialog::ShowFolder(const QString& folder) {
    const QModelIndex index = model_->index(folder);
    if (!index.isValid()) return;
    for (QModelIndex up = index; up.isValid(); up = up.parent())
        Tree->expand(up);
    // The folder is where the user starts looking, not a choice made for
    // him: it is current, not selected.
    Tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // The folders above it are read in the background; each one read moves
    // the rows, so it is brought into view again until the user scrolls.
    const QPersistentModelIndex opened(index);
    auto bringIntoView = [this, opened] {
        if (opened.isValid() && !userScrolled_)
            Tree->scrollTo(opened, QAbstractItemView::PositionAtCenter);
    };
    connect(model_, &QFileSystemModel::directoryLoaded, this, bringIntoView);
    connect(Tree, &QTreeView::pressed, this, [this] { userScrolled_ = true; });
    connect(Tree->verticalScrollBar(), &QScrollBar::sliderPressed, this,
            [this] { userScrolled_ = true; });
    QTimer::singleShot(0, this, bringIntoView);
}

void FolderDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QModelIndex current = Tree->currentIndex(); current.isValid() && !userScrolled_)
        Tree->scrollTo(current, QAbstractItemView::PositionAtCenter);
}

QString FolderDialog::SelectedFolder() const {
    const QModelIndexList chosen = Tree->selectionModel()->selectedRows();
    if (chosen.isEmpty()) return {};
    return model_->filePath(chosen.front());
}

} // namespace app
