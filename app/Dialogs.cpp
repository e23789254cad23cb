/*
 * Implements Dialogs with Qt's widgets in one static instance; a pointer that ScopedDialogs sets
 * and restores decides whether CurrentDialogs hands out that instance or one put in place by a
 * test. Nested ScopedDialogs restore in reverse order, each bringing back what was in place before
 * it. The open-file dialog is built by MakeOpenFileDialog, and QtFilter turns "|" filters into
 * Qt's ";;" form for it.
 */
#include "Dialogs.h"

#include "FolderDialog.h"
#include "ModalWindows.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

namespace app {

namespace {

class QtDialogs : public Dialogs {
public:
    MsgResult MessageBox(QWidget* owner, const QString& text, const QString& title, MsgIcon icon,
                         MsgButtons buttons) override {
        QMessageBox box(owner);
        MakeModal(&box);
        box.setWindowTitle(title);
        box.setText(text);
        // Plain text, so that angle brackets in a message are shown, not read as markup.
        box.setTextFormat(Qt::PlainText);
        switch (icon) {
        case MsgIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        }
        // Each button's first letter is its mnemonic (Alt+J, Alt+N, Alt+O).
        if (buttons != MsgButtons::Ok) {
            QPushButton* yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
            QPushButton* no = box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
            box.setDefaultButton(buttons == MsgButtons::YesNoDefaultNo ? no : yes);
            box.setEscapeButton(no);
            box.exec();
            // Anything other than a click on "Ja", Escape included, counts as No.
            return box.clickedButton() == yes ? MsgResult::Yes : MsgResult::No;
        }
        QPushButton* ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        box.exec();
        // An OK box answers Ok however it is closed.
        return MsgResult::Ok;
    }

    QStringList OpenFiles(QWidget* owner, const QString& filter) override {
        const std::unique_ptr<QFileDialog> dialog = MakeOpenFileDialog(owner, filter);
        if (dialog->exec() != QDialog::Accepted) return {};
        return dialog->selectedFiles();
    }

    QString SelectDirectory(QWidget* owner, const QString& caption) override {
        FolderDialog dialog(owner, caption, DesktopFolder());
        if (dialog.exec() != QDialog::Accepted) return {};
        return dialog.SelectedFolder();
    }

    void OpenUrl(const QUrl& url) override { QDesktopServices::openUrl(url); }
};

// Created on first use and kept until the program ends.
QtDialogs& QtOnes() {
    static QtDialogs dialogs;
    return dialogs;
}

// Returns the pointer itself by reference, so that ScopedDialogs can write it.
Dialogs*& Installed() {
    static Dialogs* installed = nullptr;
    return installed;
}

} // namespace

Dialogs& CurrentDialogs() {
    Dialogs* installed = Installed();
    // With nothing installed, Qt's own dialogs answer.
    return installed ? *installed : QtOnes();
}

Dialogs& PlatformDialogs() {
    return QtOnes();
}

// The previous pointer is kept so that the destructor puts it back; scopes must therefore end in
// reverse order of their start.
ScopedDialogs::ScopedDialogs(Dialogs& dialogs) : previous_(Installed()) {
    Installed() = &dialogs;
}

ScopedDialogs::~ScopedDialogs() {
    Installed() = previous_;
}

std::unique_ptr<QFileDialog> MakeOpenFileDialog(QWidget* owner, const QString& filter) {
    // Qt's own dialog on every desktop: its name filters ignore letter case,
    // as users of camera files named "IMG_0001.JPG" expect.
    auto dialog = std::make_unique<QFileDialog>(owner, QString(), QString(), filter);
    MakeModal(dialog.get());
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setViewMode(QFileDialog::Detail);
    dialog->setSizeGripEnabled(true);
    // Looks up the Qt dialog's own child widgets by object name; where one is not found the step
    // is skipped.
    if (QWidget* places = dialog->findChild<QWidget*>(QStringLiteral("sidebar"))) places->hide();
    // Wide enough for a long photo name beside its size, kind and German
    // date, none of them cut.
    dialog->resize(kOpenDialogSize);
    if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        // The name column takes the spare width, and the size, kind and date columns fit their
        // contents.
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    return dialog;
}

// Fields are read in pairs: "Bilder|*.jpg;*.png|Alle|*.*" gives "Bilder (*.jpg *.png);;Alle
// (*.*)".
QString QtFilter(const std::string& pipeFilter) {
    const QStringList fields = QString::fromStdString(pipeFilter).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i < fields.size(); i += 2) {
        // An odd field at the end stands alone: "a|*.a|Rest" adds "Rest" as it is, while an empty
        // one, as in "a|*.a|", adds nothing; an empty input gives an empty filter.
        if (i + 1 >= fields.size()) {
            if (!fields[i].isEmpty()) entries << fields[i];
            continue;
        }
        const QString& description = fields[i];
        QString patterns = fields[i + 1];
        // Qt separates an entry's patterns with spaces.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString tail = QStringLiteral("(%1)").arg(patterns);
        // "Bilder (*.jpg)" with pattern "*.jpg" already ends in "(*.jpg)" and is kept unchanged.
        entries << (description.endsWith(tail) ? description
                                               : QStringLiteral("%1 %2").arg(description, tail));
    }
    return entries.join(QStringLiteral(";;"));
}

} // namespace app
