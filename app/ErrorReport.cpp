#include "ErrorReport.h"

#include "Dialogs.h"
#include "platform/Application.h"
#include "platform/Errors.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <new>
#include <string>

namespace app {

namespace {

std::string CurrentMessage() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "Zu wenig Arbeitsspeicher";
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unbekannter Fehler";
    }
}

// The window the report is modal to: the dialog or window in use, or the
// main window while it is hidden in the notification area. A report without
// a window would be modal to the whole program, tray icon included, and the
// hidden window could not be brought back to answer it.
QWidget* ReportOwner() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(window)) return window;
    return nullptr;
}

} // namespace

void ShowCurrentException() noexcept {
    try {
        const std::string text = platform::WithFullStop(CurrentMessage());
        CurrentDialogs().MessageBox(ReportOwner(), QString::fromStdString(text),
                                    QString::fromStdString(platform::Application::Title()),
                                    MsgIcon::Error, MsgButtons::Ok);
    } catch (...) {
        // The report itself failed (no memory left for a box): the event
        // loop must still not see an exception.
        std::fputs("Varnelo: Fehlerbericht konnte nicht angezeigt werden\n", stderr);
    }
}

} // namespace app
