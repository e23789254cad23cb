// Dialogs answered from a script, recording everything shown, so window tests
// never block on a real modal dialog.
#pragma once

#include "app/Dialogs.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

namespace apptest {

struct ShownMessage {
    QString text;
    QString title;
    app::MsgIcon icon;
    app::MsgButtons buttons;
};

class ScriptedDialogs : public app::Dialogs {
public:
    // Answers to the Yes/No boxes, in order. A Yes/No box without an answer
    // fails the test and counts as "Nein". OK boxes need no answer.
    std::deque<app::MsgResult> answers;
    // Files for the open-file dialogs, in order; none left means cancelled.
    std::deque<QStringList> files;
    // Folders for the folder dialogs, in order; none left means cancelled.
    std::deque<QString> folders;
    // Runs while a message box is "open", after it is recorded.
    std::function<void(const ShownMessage&)> onMessage;

    std::vector<ShownMessage> messages;
    std::vector<QString> openFilters;
    std::vector<QString> folderCaptions;
    std::vector<QUrl> openedUrls;

    app::MsgResult MessageBox(QWidget*, const QString& text, const QString& title,
                              app::MsgIcon icon, app::MsgButtons buttons) override {
        messages.push_back({text, title, icon, buttons});
        if (onMessage) onMessage(messages.back());
        if (buttons == app::MsgButtons::Ok) return app::MsgResult::Ok;
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            return app::MsgResult::No;
        }
        const app::MsgResult answer = answers.front();
        answers.pop_front();
        return answer;
    }

    QStringList OpenFiles(QWidget*, const QString& filter) override {
        openFilters.push_back(filter);
        if (files.empty()) return {};
        QStringList chosen = files.front();
        files.pop_front();
        return chosen;
    }

    QString SelectDirectory(QWidget*, const QString& caption) override {
        folderCaptions.push_back(caption);
        if (folders.empty()) return {};
        QString chosen = folders.front();
        folders.pop_front();
        return chosen;
    }

    void OpenUrl(const QUrl& url) override { openedUrls.push_back(url); }
};

} // namespace apptest
