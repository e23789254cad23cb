// The about window: its layout, and the three ways to close it.
#include "WindowFixture.h"

#include "app/uFmInformationen.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace apptest {
namespace {

// Fixture for the about window, reached through fmInformationen and opened from the main window's
// menu.
class AboutWindow : public WindowTest {
protected:
    // Opens the about window from the menu and runs `inside` once it shows;
    // returns when the window has closed. Gives whether `inside` closed it by
    // itself: a window still open half a second later is closed here (never
    // hang the test), and that counts as not closed.
    bool WhileShown(std::function<void(TfmInformationen*)> inside) {
        bool ran = false, leftOpen = false;
        // Local guard timer that ends the window's modal loop if `inside` leaves it open.
        QTimer fallback;
        fallback.setSingleShot(true);
        // Marks the run as left open and rejects the dialog, so the trigger call below returns.
        QObject::connect(&fallback, &QTimer::timeout, [&] {
            leftOpen = true;
            fmInformationen->reject();
        });
        // Queued with zero delay and the dialog as context, so it runs inside the dialog's own
        // event loop once the window is showing.
        QTimer::singleShot(0, fmInformationen, [&] {
            ran = true;
            EXPECT_TRUE(fmInformationen->isVisible());
            EXPECT_TRUE(fmInformationen->isModal());
            inside(fmInformationen);
            // Started only after `inside` has run, so the half second counts from the attempt to
            // close.
            fallback.start(500);
        });
        // Opens the about window modally; the queued call runs meanwhile, and trigger returns once
        // the window has closed.
        w->Information1->trigger();
        // Stopped so that the timer cannot reject a later opening.
        fallback.stop();
        EXPECT_TRUE(ran);
        return ran && !leftOpen;
    }
};

// One expected label: its object name, its position and its text.
struct Place {
    const char* name;
    QPoint at;
    const char* text; // the maker's texts: the build's defaults
};

TEST_F(AboutWindow, EveryControlSitsAtItsPlace) {
    TfmInformationen* about = fmInformationen;
    EXPECT_EQ(about->windowTitle(), QStringLiteral("Über Varnelo 2"));
    EXPECT_EQ(about->size(), QSize(266, 186));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(about->minimumSize(), about->maximumSize()) << "fixed size";
    EXPECT_FALSE(about->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(about->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(about->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(about->font().pointSize(), 8);

    EXPECT_EQ(about->Image1->geometry(), QRect(16, 16, 32, 32));
    EXPECT_EQ(about->Image1->pixmap().size(), QSize(32, 32));

    const Place places[] = {
        {"Label1", {64, 16}, "Varnelo"},           {"Label2", {64, 32}, "Version 2.0.0.0"},
        {"Label3", {64, 64}, "Entwicklung"},       {"Label4", {64, 83}, "Varnelo-Projekt"},
        {"Label7", {64, 102}, "Musterstraße 1"},   {"Label8", {64, 120}, "12345 Musterstadt"},
        {"Label5", {64, 152}, "info@example.org"},
    };
    // SCOPED_TRACE names the failing label. An ASSERT failure inside the loop ends the whole test,
    // not just this label.
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        auto* label = about->findChild<QLabel*>(QString::fromLatin1(place.name));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->pos(), place.at);
        EXPECT_EQ(label->text(), QString::fromUtf8(place.text));
        EXPECT_FALSE(label->text().isEmpty());
        // The label is wide enough to show its whole text without clipping.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
            << "sizes itself to its text";
        EXPECT_GE(label->height(), label->fontMetrics().height());
        EXPECT_EQ(label->font().family(), about->font().family());
    }
    EXPECT_TRUE(about->Label1->font().bold());
    // QFontInfo checks the font actually resolved, not just the requested one.
    EXPECT_TRUE(QFontInfo(about->Label1->font()).bold()) << "a bold face is drawn";
    EXPECT_TRUE(QFontInfo(about->Label3->font()).bold());
    EXPECT_EQ(about->Label1->font().pointSize(), 10);
    EXPECT_TRUE(about->Label3->font().bold());
    EXPECT_FALSE(about->Label2->font().bold());

    // The e-mail address looks like a link.
    EXPECT_EQ(about->Label5->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // Underline and a pointing hand, together with the blue text, give the link look.
    EXPECT_TRUE(about->Label5->font().underline());
    EXPECT_EQ(about->Label5->cursor().shape(), Qt::PointingHandCursor);

    EXPECT_EQ(about->Button1->geometry(), QRect(200, 147, 51, 25));
    EXPECT_EQ(about->Button1->text(), QStringLiteral("&OK"));
    // Default, so Return anywhere in the window presses it.
    EXPECT_TRUE(about->Button1->isDefault());
}

TEST_F(AboutWindow, OkEnterAndTheCloseBoxCloseIt) {
    const std::pair<const char*, std::function<void(TfmInformationen*)>> ways[] = {
        {"OK clicked", [](TfmInformationen* about) { about->Button1->click(); }},
        {"Return", [](TfmInformationen* about) { QTest::keyClick(about, Qt::Key_Return); }},
        {"Enter on OK",
         [](TfmInformationen* about) { QTest::keyClick(about->Button1, Qt::Key_Enter); }},
        {"close box", [](TfmInformationen* about) { about->close(); }}, // what the box sends
    };
    // The window is reopened for each way, so one closing cannot hide another's failure.
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        const bool closed = WhileShown([&](TfmInformationen* about) {
            // The window is the modal one while open, so the main window takes no input.
            EXPECT_EQ(QApplication::activeModalWidget(), about) << "the main window waits";
            close(about);
        });
        EXPECT_TRUE(closed) << "left open";
        EXPECT_FALSE(fmInformationen->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the main window is usable";
    }
    // None of the four closings produced a recorded message.
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(AboutWindow, ClickingTheEmailAddressDoesNothing) {
    const bool closed = WhileShown([&](TfmInformationen* about) {
        // processEvents lets the click's events be handled before the window and script.openedUrls
        // are checked.
        QTest::mouseClick(about->Label5, Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_TRUE(about->isVisible());
        EXPECT_TRUE(script.openedUrls.empty());
        // Closes it explicitly, so `closed` reflects this click and not the fallback timer.
        about->Button1->click();
    });
    EXPECT_TRUE(closed);
}

} // namespace
} // namespace apptest
