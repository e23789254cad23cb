#include "FolderDialog.h"

#include "ModalWindows.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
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
    Tree->setAccessibleName(prompt);
    Tree->setAccessibleDescription(QStringLiteral("Ordner des Dateisystems"));
    Prompt->setBuddy(Tree);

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
    // The tree scrolls by pixels, so that a row can be held exactly where it
    // is while rows come and go above it.
    Tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (QObject* part : {static_cast<QObject*>(Tree), static_cast<QObject*>(Tree->viewport()),
                          static_cast<QObject*>(Tree->verticalScrollBar()),
                          static_cast<QObject*>(Tree->horizontalScrollBar())})
        part->installEventFilter(this);
    // The model reads each folder in the background and adds its rows as
    // they come, sorting them in later, and follows what other programs do
    // in the folders shown: each change could move the rows on the screen.
    // From the moment a change is announced the view may move by itself;
    // what the user saw before is what is kept.
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, &FolderDialog::KeepPlaceSoon);
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &FolderDialog::KeepPlaceSoon);
    connect(model_, &QAbstractItemModel::layoutAboutToBeChanged, this,
            &FolderDialog::KeepPlaceSoon);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, &FolderDialog::KeepPlaceSoon);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &FolderDialog::KeepPlaceSoon);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &FolderDialog::KeepPlaceSoon);
    connect(model_, &QAbstractItemModel::layoutChanged, this, &FolderDialog::KeepPlaceSoon);
    connect(model_, &QAbstractItemModel::modelReset, this, &FolderDialog::KeepPlaceSoon);
    connect(Tree->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!keepPending_) NoteWhatIsShown();
    });

    const QModelIndex index = model_->index(folder);
    if (!index.isValid()) return;
    for (QModelIndex up = index; up.isValid(); up = up.parent())
        Tree->expand(up);
    // The folder is where the user starts looking, not a choice made for
    // him: it is current, not selected.
    Tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    opened_ = index;
}

bool FolderDialog::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
        // A change still to be made up for is made up for first, so that
        // what the user does next counts from what he sees.
        KeepWhatIsShown();
        userActed_ = true;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

// The row at the top of the view and where it is, as the user sees them.
void FolderDialog::NoteWhatIsShown() {
    held_ = Tree->indexAt(QPoint(0, 0));
    heldTop_ = Tree->visualRect(held_).top();
}

void FolderDialog::KeepPlaceSoon() {
    if (keepPending_ || !isVisible()) return;
    keepPending_ = true;
    // Once the view has taken in the change.
    QTimer::singleShot(0, this, &FolderDialog::KeepWhatIsShown);
}

// Until the user acts, the folder the dialog opened at stays in the middle;
// afterwards the row at the top stays where it was, so that nothing moves
// under the pointer.
void FolderDialog::KeepWhatIsShown() {
    if (!keepPending_) return;
    keepPending_ = false;
    if (!userActed_) {
        if (opened_.isValid()) Tree->scrollTo(opened_, QAbstractItemView::PositionAtCenter);
    } else if (held_.isValid()) {
        QScrollBar* bar = Tree->verticalScrollBar();
        bar->setValue(bar->value() + Tree->visualRect(held_).top() - heldTop_);
    }
    NoteWhatIsShown();
}

void FolderDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (opened_.isValid() && !userActed_)
        Tree->scrollTo(opened_, QAbstractItemView::PositionAtCenter);
    NoteWhatIsShown();
}

QString FolderDialog::SelectedFolder() const {
    const QModelIndexList chosen = Tree->selectionModel()->selectedRows();
    if (chosen.isEmpty()) return {};
    return model_->filePath(chosen.front());
}

} // namespace app
