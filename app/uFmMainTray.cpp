// The main window minimised into the notification area: the icon that
// stands for it while it is hidden, a click on it to bring it back, and the
// way back when the notification area goes away under it.
#include "uFmMain.h"

#include "ErrorReport.h"
#include "ModalWindows.h"
#include "ProgramIcon.h"
#include "platform/Application.h"

#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindowStateChangeEvent>

// The icon, hidden until the window is minimised, and the watch on the
// notification area.
void TfmMain::BuildTrayIcon() {
    StaticIcon = new QSystemTrayIcon(app::ProgramIcon(), this);
    StaticIcon->setObjectName(QStringLiteral("StaticIcon"));
    StaticIcon->setToolTip(QString::fromStdString(platform::Application::Title()));
    StaticIcon->hide();
    // While the window is hidden behind the icon: whether the notification
    // area is still there (no signal tells when it goes).
    trayWatch_ = new QTimer(this);
    trayWatch_->setInterval(500);
    connect(trayWatch_, &QTimer::timeout, this, [this] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) app::RunHandler([this] { TrayGone(); });
    });
    connect(StaticIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A left click; the other buttons and a double click have no
                // handlers of their own.
                if (reason == QSystemTrayIcon::Trigger)
                    app::RunHandler([this] { StaticIconClick(); });
            });
}

void TfmMain::WMSysCommand() {
    // Without a notification area the window minimises to the taskbar as
    // any window does: hiding it would leave nothing to bring it back.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    StaticIcon->show();
    // Hidden once the window system has finished minimising it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isMinimized() || !StaticIcon->isVisible()) return;
            hide();
            trayWatch_->start();
        },
        Qt::QueuedConnection);
}

void TfmMain::TrayGone() {
    // The panel holding the notification area ended or is starting anew, and
    // the icon with it: nothing would be left to bring the window back. It
    // comes back on the screen, restored: the taskbar a minimised window
    // waits in may have gone with that panel. Shown as minimised, a window
    // hidden at its first minimising stays iconic (and so unmapped), one
    // restored from the icon before came back.
    trayWatch_->stop();
    if (!isHidden() || !StaticIcon->isVisible()) return;
    BringBackFromHiding();
}

void TfmMain::StaticIconClick() {
    trayWatch_->stop();
    BringBackFromHiding();
}

void TfmMain::BringBackFromHiding() {
    show();
    showNormal();
    raise();
    activateWindow();
    // A dialog open over the window went down with it, or a message came up
    // while it was hidden: the window is of no use until that is answered.
    app::BringBackModalWindows(true);
    if (StaticIcon->isVisible()) StaticIcon->hide();
}

void TfmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if (isMinimized() && !(change->oldState() & Qt::WindowMinimized))
        app::RunHandler([this] { WMSysCommand(); });
    // Restored from the taskbar (without a notification area); hidden in the
    // notification area the window is no longer minimised either.
    if (!isMinimized() && (change->oldState() & Qt::WindowMinimized) && !isHidden())
        app::BringBackModalWindows(false);
}
