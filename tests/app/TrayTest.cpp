// Minimising to the notification area, on a real X display (run under
// xvfb-run): openbox as the window manager, and trayer as the notification
// area where a test wants one. Window-system facts are read with xwininfo and
// xprop, and the icon is clicked with xdotool, as a user would.
#include "WindowFixture.h"

#include "app/Locale.h"

#include <QApplication>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

#include <memory>

namespace apptest {
namespace {

QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString WindowId(const QWidget* window) {
    return QString::number(window->winId());
}

bool Mapped(const QWidget* window) {
    return RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), WindowId(window)})
        .contains(QStringLiteral("IsViewable"));
}

// Whether the window manager lists the window, as taskbars show them.
bool Listed(const QWidget* window) {
    const QString list = RunTool(QStringLiteral("xprop"),
                                 {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    return list.contains(QStringLiteral("0x%1").arg(window->winId(), 0, 16));
}

std::unique_ptr<QProcess> Start(const QString& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->start(program, arguments);
    if (!process->waitForStarted(5000)) return nullptr;
    return process;
}

class Tray : public WindowTest {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            VARNELO_MISSING("an X display (run under xvfb-run)");
        REQUIRE_TOOL("openbox", "openbox");
        REQUIRE_TOOL("xdotool", "xdotool");
        REQUIRE_TOOL("xwininfo", "x11-utils");
        REQUIRE_TOOL("xprop", "x11-utils");
        windowManager = Start(QStringLiteral("openbox"), {});
        ASSERT_NE(windowManager, nullptr) << "openbox did not start";
        QTest::qWait(500);
        WindowTest::SetUp();
    }
    void TearDown() override {
        WindowTest::TearDown();
        for (auto* process : {trayHost.get(), windowManager.get()})
            if (process) {
                process->kill();
                process->waitForFinished(2000);
            }
    }

    void StartTrayHost() {
        trayHost =
            Start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"),
                                             QStringLiteral("--align"), QStringLiteral("right")});
        ASSERT_NE(trayHost, nullptr) << "trayer is not installed";
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    }

    // What the minimise button and the system menu do: ask the window
    // manager to iconify the window.
    void Minimise() {
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), WindowId(w)});
    }

    std::unique_ptr<QProcess> windowManager;
    std::unique_ptr<QProcess> trayHost;
};

TEST_F(Tray, MinimisingHidesTheWindowBehindAnIconAndAClickBringsItBack) {
    REQUIRE_TOOL("trayer", "trayer");
    StartTrayHost();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Mapped(w));
    EXPECT_FALSE(w->StaticIcon->isVisible());

    Minimise();
    QTRY_VERIFY(w->isHidden());
    QTRY_VERIFY(!Mapped(w));
    QTRY_VERIFY(!Listed(w)); // not on the taskbar
    EXPECT_TRUE(w->StaticIcon->isVisible());
    EXPECT_EQ(w->StaticIcon->toolTip(), QStringLiteral("Varnelo 2"));
    QRect icon;
    QTRY_VERIFY((icon = w->StaticIcon->geometry()).isValid());

    RunTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(icon.center().x()),
             QString::number(icon.center().y()), QStringLiteral("click"), QStringLiteral("1")});
    QTRY_VERIFY(Mapped(w));
    QTRY_VERIFY(Listed(w));
    EXPECT_FALSE(w->isMinimized());
    EXPECT_TRUE(w->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(w));
    EXPECT_FALSE(w->StaticIcon->isVisible()) << "the icon is removed";
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(Tray, WithoutANotificationAreaTheWindowMinimisesToTheTaskbar) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    Minimise();
    QTRY_VERIFY(w->isMinimized());
    QTest::qWait(300);
    EXPECT_FALSE(w->isHidden()) << "still a window of the desktop";
    EXPECT_TRUE(Listed(w)) << "on the taskbar";
    EXPECT_FALSE(w->StaticIcon->isVisible());
    EXPECT_TRUE(script.messages.empty()) << "no message";

    w->showNormal();
    QTRY_VERIFY(Mapped(w));
}

} // namespace
} // namespace apptest

int main(int argc, char** argv) {
    app::GermanLocale german;
    QApplication application(argc, argv);
    german.Apply();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
