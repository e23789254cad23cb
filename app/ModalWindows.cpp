#include "ModalWindows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace app {

namespace {

QMargins FrameMargins(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

// The X server's connection, or none: the offscreen platform answers for X
// too, without one.
xcb_connection_t* XConnection() {
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The frame as the X server has it now. Qt's own idea of a window's frame
// comes from events it may not have handled yet on a loaded machine (the
// window manager's framing of the owner), and a dialog centred on the
// inner area lands half a title bar too high. False without X or a frame.
bool FrameFromServer(const QWidget* window, QRect* frame, QMargins* margins) {
    xcb_connection_t* connection = XConnection();
    if (!connection || !window->windowHandle()) return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_intern_atom_cookie_t atomCookie =
        xcb_intern_atom(connection, 1, 18, "_NET_FRAME_EXTENTS");
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection, id);
    const xcb_translate_coordinates_cookie_t placeCookie =
        xcb_translate_coordinates(connection, id, screen->root, 0, 0);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, geometryCookie, nullptr);
    xcb_translate_coordinates_reply_t* place =
        xcb_translate_coordinates_reply(connection, placeCookie, nullptr);
    bool known = false;
    if (atom && atom->atom != XCB_ATOM_NONE && geometry && place) {
        xcb_get_property_reply_t* extents = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, id, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        if (extents && extents->format == 32 && xcb_get_property_value_length(extents) == 16) {
            const auto* e = static_cast<const uint32_t*>(xcb_get_property_value(extents));
            // left, right, top, bottom
            *margins = QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3]));
            *frame = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height)
                         .marginsAdded(*margins);
            known = !frame->isEmpty();
        }
        free(extents);
    }
    free(atom);
    free(geometry);
    free(place);
    return known;
}

int Clamped(int start, int length, int roomStart, int roomLength) {
    return std::max(roomStart, std::min(start, roomStart + roomLength - length));
}

// An X window manager (openbox) forgets which window a dialog belongs to when
// that window is hidden (withdrawn), and does not learn it again when the
// window is shown: a click on the main window would then raise it over its
// own dialog. Setting the dialog's WM_TRANSIENT_FOR anew makes it learn.
void RenewOwner(QWidget* dialog) {
    xcb_connection_t* connection = XConnection();
    const QWidget* parent = dialog->parentWidget();
    if (!connection || !parent) return;
    const auto owner = static_cast<xcb_window_t>(parent->window()->winId());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(dialog->winId()), XCB_ATOM_WM_TRANSIENT_FOR,
                        XCB_ATOM_WINDOW, 32, 1, &owner);
    xcb_flush(connection);
}

// Restores a window the window manager had minimised. Qt may not know of
// it: a dialog minimised along with its hidden owner.
void MapAgain(QWidget* window) {
    window->showNormal();
    if (xcb_connection_t* connection = XConnection()) {
        xcb_map_window(connection, static_cast<xcb_window_t>(window->winId()));
        xcb_flush(connection);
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
    QRect over;
    QMargins ownerFrame;
    if (!FrameFromServer(owner, &over, &ownerFrame)) {
        over = owner->frameGeometry();
        ownerFrame = FrameMargins(owner);
    }
    QRect shownBefore;
    QMargins frame;
    if (!FrameFromServer(dialog, &shownBefore, &frame)) frame = FrameMargins(dialog);
    if (frame.isNull()) frame = ownerFrame;
    const QSize outer = dialog->size().grownBy(frame);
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
