#include "ErrorReport.h"

#include "Dialogs.h"
#include "platform/Application.h"
#include "platform/Errors.h"

#include <QApplication>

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

} // namespace

void ShowCurrentException() noexcept {
    try {
        const std::string text = platform::WithFullStop(CurrentMessage());
        CurrentDialogs().MessageBox(QApplication::activeWindow(), QString::fromStdString(text),
                                    QString::fromStdString(platform::Application::Title()),
                                    MsgIcon::Error, MsgButtons::Ok);
    } catch (...) {
        // The report itself failed (no memory left for a box): the event
        // loop must still not see an exception.
        std::fputs("Varnelo: Fehlerbericht konnte nicht angezeigt werden\n", stderr);
    }
}

} // namespace app
