/*
 * Sets up each window test in order: the scripted dialogs are installed first, then the program is
 * made, and its main window is shown and waited on until it is exposed. TearDown destroys the two
 * in the reverse order. Select queues one file list for the scripted open dialog and then clicks
 * the button that opens it. OnProcessMessages installs a hook that pumps Qt events before it runs
 * the test's callback.
 */
#include "WindowFixture.h"

#include "common/JpegTestUtil.h"
#include "platform/Application.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace apptest {

void WriteJpeg(const std::string& path, int width, int height) {
    testsupport::WriteFileBytes(
        path, testsupport::EncodeJpeg(width, height, testsupport::TestPattern(width, height), 75));
}

QSize JpegSize(const std::string& path) {
    try {
        const testsupport::DecodedJpeg jpeg =
            testsupport::DecodeJpeg(testsupport::ReadFileBytes(path));
        return QSize(jpeg.width, jpeg.height);
    } catch (const std::exception&) {
        return {};
    }
}

void WindowTest::SetUp() {
    // The dialogs are scoped before the Program exists, so any dialog shown while it starts up is
    // already scripted.
    scoped = std::make_unique<app::ScopedDialogs>(script);
    program = std::make_unique<app::Program>();
    // fmMain is read only after the Program has been made.
    w = fmMain;
    w->show();
    QApplication::setActiveWindow(w);
    // Generous: on a loaded machine (many builds sharing two cores) a window
    // manager just started may take long to map it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 60000));
}

void WindowTest::TearDown() {
    // Program goes first, while the scripted dialogs are still installed.
    program.reset();
    scoped.reset();
}

void WindowTest::Select(const QStringList& files) {
    // Queued before the click, because the click opens the dialog that takes this list.
    script.files.push_back(files);
    w->BtnBilderAuswahl->click();
}

void WindowTest::ClickStart() {
    w->BtnStart->click();
}

void WindowTest::OnProcessMessages(std::function<void()> pump) {
    platform::Application::SetProcessMessagesHook([pump = std::move(pump)] {
        QCoreApplication::processEvents();
        pump();
    });
}

} // namespace apptest
