#include "ModalWindows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <vector>

namespace app {

namespace {

QMargins FrameMargins(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

int Clamped(int start, int length, int roomStart, int roomLength) {
    return std::max(roomStart, std::min(start, roomStart + roomLength - length));
}

// An X window manager (openbox) forgets which window a dialog belongs to when
// that window is hidden (withdrawn), and does not learn it again when the
// window is shown: a click on the main window would then raise it over its
// own dialog. Setting the dialog's WM_TRANSIENT_FOR anew makes it learn.
void RenewOwner(QWidget* dialog) {
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    const QWidget* parent = dialog->parentWidget();
    if (!x11 || !parent) return;
    const auto owner = static_cast<xcb_window_t>(parent->window()->winId());
    xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(dialog->winId()), XCB_ATOM_WM_TRANSIENT_FOR,
                        XCB_ATOM_WINDOW, 32, 1, &owner);
    xcb_flush(x11->connection());
}

// Restores a window the window manager had minimised. Qt may not know of
// it: a dialog minimised along with its hidden owner.
void MapAgain(QWidget* window) {
    window->showNormal();
    if (const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_map_window(x11->connection(), static_cast<xcb_window_t>(window->winId()));
        xcb_flush(x11->connection());
    }
}

} // namespace

const char* const kShownWhileHidden = "varneloShownWhileOwnerHidden";

void MakeModal(QWidget* dialog) {
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
}

void CentreOverOwner(QWidget* dialog) {
    const QWidget* parent = dialog->parentWidget();
    if (!parent) return;
    const QWidget* owner = parent->window();
    // Qt places a window by its frame, which the window manager makes known
    // only once it has framed the window: the first showing would place the
    // frame's inner corner where its outer one belongs (a title bar too
    // high). The owner's frame is the best guess for the dialog's.
    QMargins frame = FrameMargins(dialog);
    if (frame.isNull()) frame = FrameMargins(owner);
    const QSize outer = dialog->size().grownBy(frame);
    const QRect over = owner->frameGeometry();
    QPoint corner(over.x() + (over.width() - outer.width()) / 2,
                  over.y() + (over.height() - outer.height()) / 2);
    if (const QScreen* screen = owner->screen()) {
        const QRect room = screen->availableGeometry();
        corner.setX(Clamped(corner.x(), outer.width(), room.x(), room.width()));
        corner.setY(Clamped(corner.y(), outer.height(), room.y(), room.height()));
    }
    dialog->setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), dialog->size()));
}

void BringBackModalWindows(bool ownerWasHidden) {
    // The innermost modal window first, then the ones it belongs to.
    std::vector<QWidget*> chain;
    for (QWidget* window = QApplication::activeModalWidget(); window;) {
        if (window->isModal() && window->isVisible()) chain.push_back(window);
        QWidget* parent = window->parentWidget();
        window = parent ? parent->window() : nullptr;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // Told again only where it was forgotten (the window hangs from the
        // hidden one, or came up over it while it was hidden): told what it
        // knows, the window manager drops the link instead.
        if (ownerWasHidden && (it == chain.rbegin() || (*it)->property(kShownWhileHidden).toBool()))
            RenewOwner(*it);
        (*it)->setProperty(kShownWhileHidden, false);
        if ((*it)->isMinimized() || !(*it)->windowHandle()->isExposed()) MapAgain(*it);
        (*it)->raise();
    }
    if (chain.empty()) return;
    QWidget* innermost = chain.front();
    innermost->activateWindow();
    // A window mapped again just now may not be viewable yet when the
    // request arrives, and the window manager then ignores it: ask again
    // while it is still not active (the timers go with the window).
    for (const int ms : {150, 400, 900})
        QTimer::singleShot(ms, innermost, [innermost] {
            if (innermost->isVisible() && !innermost->isActiveWindow()) innermost->activateWindow();
        });
}

} // namespace app
