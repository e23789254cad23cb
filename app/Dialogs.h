// The one door to everything modal the program shows outside its own windows:
// message boxes, the open-file dialog, the folder dialog, and opening a web
// address. The windows never call Qt's dialogs directly, so tests can answer
// them from a script instead of blocking on a real modal dialog.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <string>

class QFileDialog;
class QWidget;

namespace app {

enum class MsgIcon { Error, Question, Information };
// YesNo has "Ja" as its default button (Enter), YesNoDefaultNo "Nein".
enum class MsgButtons { Ok, YesNo, YesNoDefaultNo };
enum class MsgResult { Ok, Yes, No };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A message box modal to `owner` (to the whole program without one).
    // Buttons read "OK", or "Ja" and "Nein"; Escape answers "Nein".
    virtual MsgResult MessageBox(QWidget* owner, const QString& text, const QString& title,
                                 MsgIcon icon, MsgButtons buttons) = 0;

    // The open-file dialog for several files at once (`filter` in Qt's syntax,
    // see QtFilter). The chosen files in the dialog's order; empty when
    // cancelled.
    virtual QStringList OpenFiles(QWidget* owner, const QString& filter) = 0;

    // The folder dialog (FolderDialog) with `caption` above the folder tree.
    // The chosen folder's path; empty when cancelled.
    virtual QString SelectDirectory(QWidget* owner, const QString& caption) = 0;

    // Hands the address to the desktop's browser; failures go unreported.
    virtual void OpenUrl(const QUrl& url) = 0;
};

// The dialogs in use: Qt's own unless a test has put others in place.
Dialogs& CurrentDialogs();

// Qt's own dialogs, whatever is in place.
Dialogs& PlatformDialogs();

// Puts `dialogs` in place for the lifetime of this object.
class ScopedDialogs {
public:
    explicit ScopedDialogs(Dialogs& dialogs);
    ~ScopedDialogs();
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    Dialogs* previous_;
};

// The open-file dialog behind Dialogs::OpenFiles, ready to be shown.
inline constexpr QSize kOpenDialogSize{760, 440};
std::unique_ptr<QFileDialog> MakeOpenFileDialog(QWidget* owner, const QString& filter);

// Turns a filter of description and pattern fields separated by "|" into
// Qt's syntax, where an entry's patterns stand in parentheses at the end of
// its description. A description that already ends in its patterns stays as
// it is; a field left without a partner becomes an entry of its own, listing
// the pattern it names.
QString QtFilter(const std::string& pipeFilter);

// An open-file dialog component: its filter in the "|" form, shown through
// CurrentDialogs() for several files at once.
struct TOpenDialog {
    std::string Filter;
    // Entries offered after those of Filter, in the same form.
    std::string FurtherFilter;

    // The chosen files' full paths; empty when cancelled.
    QStringList Execute(QWidget* owner) const {
        QString filter = QtFilter(Filter);
        if (!FurtherFilter.empty()) filter += QStringLiteral(";;") + QtFilter(FurtherFilter);
        return CurrentDialogs().OpenFiles(owner, filter);
    }
};

} // namespace app
