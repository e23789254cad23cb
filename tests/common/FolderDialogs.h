// Dialogs for driving the main window through a resize run without a person:
// "Nein" to the overwrite question (so the run writes into a folder), "OK" to
// every report, and the given folder whenever one is asked for.
#pragma once

#include "app/Dialogs.h"

#include <QString>
#include <QStringList>

#include <utility>

class FolderDialogs : public app::Dialogs {
public:
    explicit FolderDialogs(QString folder) : folder_(std::move(folder)) {}
    app::MsgResult MessageBox(QWidget*, const QString&, const QString&, app::MsgIcon,
                              app::MsgButtons buttons) override {
        return buttons == app::MsgButtons::Ok ? app::MsgResult::Ok : app::MsgResult::No;
    }
    QStringList OpenFiles(QWidget*, const QString&) override { return {}; }
    QString SelectDirectory(QWidget*, const QString&) override { return folder_; }
    void OpenUrl(const QUrl&) override {}

private:
    QString folder_;
};
