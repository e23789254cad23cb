// Minimising to the notification area and the placing of the dialogs, on a
// real X display (run under xvfb-run): openbox as the window manager, and
// trayer as the notification area where a test wants one. Window-system facts
// are read with xwininfo and xprop, and the icon is clicked with xdotool, as
// a user would.
#include "WindowFixture.h"

#include "app/Locale.h"
#include "app/uFmConverter.h"
#include "app/uFmInformationen.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace apptest {
namespace {

// Waits for the window system are generous: the tests share a loaded
// machine, where a tool or the window manager may take seconds to answer.
constexpr int kPatience = 20000;

QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(kPatience);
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

// The client windows from the bottom of the stack to its top.
std::vector<WId> Stacking() {
    const QString list =
        RunTool(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    std::vector<WId> ids;
    const QRegularExpression hex(QStringLiteral("0x[0-9a-f]+"));
    for (auto it = hex.globalMatch(list); it.hasNext();)
        ids.push_back(it.next().captured().toULongLong(nullptr, 16));
    return ids;
}

WId ActiveWindow() {
    const QString active = RunTool(QStringLiteral("xprop"),
                                   {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    const QRegularExpressionMatch id =
        QRegularExpression(QStringLiteral("0x[0-9a-f]+")).match(active);
    return id.hasMatch() ? id.captured().toULongLong(nullptr, 16) : 0;
}

// Whether `windows` are all on the screen, each above the one before it.
bool ShownInOrder(const std::vector<QWidget*>& windows) {
    const std::vector<WId> stacking = Stacking();
    auto at = stacking.begin();
    for (const QWidget* window : windows) {
        if (!Mapped(window)) return false;
        at = std::find(at, stacking.end(), window->winId());
        if (at == stacking.end()) return false;
    }
    return true;
}

// For failures: which of `windows` are on the screen, and the stacking.
std::string Describe(const std::vector<QWidget*>& windows) {
    QString text;
    for (const QWidget* window : windows)
        text += QStringLiteral("%1 0x%2 %3; ")
                    .arg(window->windowTitle())
                    .arg(window->winId(), 0, 16)
                    .arg(Mapped(window) ? QStringLiteral("shown") : QStringLiteral("not shown"));
    text += QStringLiteral("stacking:");
    for (WId id : Stacking())
        text += QStringLiteral(" 0x%1").arg(id, 0, 16);
    return text.toStdString();
}

// The window with the window manager's frame around it, as X sees it.
QRectF FrameOf(const QWidget* window) {
    const QString info =
        RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), WindowId(window)});
    auto field = [&](const char* name) {
        const QRegularExpression pattern(
            QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name)));
        return pattern.match(info).captured(1).toInt();
    };
    const QString extents =
        RunTool(QStringLiteral("xprop"),
                {QStringLiteral("-id"), WindowId(window), QStringLiteral("_NET_FRAME_EXTENTS")});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
    if (!m.hasMatch()) return {};
    const int left = m.captured(1).toInt(), right = m.captured(2).toInt();
    const int top = m.captured(3).toInt(), bottom = m.captured(4).toInt();
    return QRectF(field("Absolute upper-left X") - left, field("Absolute upper-left Y") - top,
                  field("Width") + left + right, field("Height") + top + bottom);
}

// Waits, handling events, until `condition` holds; false after `ms`.
bool Eventually(const std::function<bool()>& condition, int ms = kPatience) {
    return QTest::qWaitFor(condition, ms);
}

void ClickAt(QPoint place) {
    RunTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(place.x()), QString::number(place.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

// Message boxes are Qt's own; `onShown` runs once one is up. The rest is
// scripted.
class RealMessages : public ScriptedDialogs {
public:
    std::function<void(QMessageBox*)> onShown;
    app::MsgResult MessageBox(QWidget* owner, const QString& text, const QString& title,
                              app::MsgIcon icon, app::MsgButtons buttons) override {
        messages.push_back({text, title, icon, buttons});
        QTimer::singleShot(0, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                onShown(box);
            else
                ADD_FAILURE() << "no message box";
        });
        // Never left waiting on a real box.
        QTimer::singleShot(60000, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->reject();
        });
        return app::PlatformDialogs().MessageBox(owner, text, title, icon, buttons);
    }
};

std::unique_ptr<QProcess> Start(const QString& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->start(program, arguments);
    if (!process->waitForStarted(kPatience)) return nullptr;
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
        // Ready once it has put its theme on the root window, late in its
        // start; a window shown before would first be seen without a frame.
        ASSERT_TRUE(Eventually([] {
            return RunTool(QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_OB_THEME")})
                .contains(QStringLiteral("="));
        })) << "openbox did not take over the display";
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
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kPatience);
    }

    // What the minimise button and the system menu do: ask the window
    // manager to iconify the window.
    void Minimise() { Minimise(w); }
    void Minimise(const QWidget* window) {
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), WindowId(window)});
    }

    void ClickIcon() {
        QRect icon;
        ASSERT_TRUE(Eventually([&] { return (icon = w->StaticIcon->geometry()).isValid(); }));
        ClickAt(icon.center());
    }

    // Shows `dialog` from the menu item and runs `inside` once it is on the
    // screen; returns when the dialog has closed.
    void WhileShown(QAction* item, QDialog* dialog, const std::function<void()>& inside) {
        bool ran = false;
        QTimer::singleShot(0, dialog, [&] {
            ran = true;
            if (Eventually([&] { return Mapped(dialog); }))
                inside();
            else
                ADD_FAILURE() << "the dialog never showed";
            dialog->close();
        });
        QTimer deadline; // never left waiting on the dialog
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, dialog, [dialog] { dialog->reject(); });
        deadline.start(90000);
        item->trigger();
        EXPECT_TRUE(ran);
    }

    // The icon was clicked with `windows` (main window first) in the tray:
    // all come back, each above the one before, the last one active; and
    // the window manager keeps them so when the main window is clicked.
    void ExpectBroughtBack(const std::vector<QWidget*>& windows) {
        EXPECT_TRUE(Eventually([&] { return ShownInOrder(windows); })) << Describe(windows);
        EXPECT_TRUE(Eventually([&] { return ActiveWindow() == windows.back()->winId(); }));
        EXPECT_FALSE(w->StaticIcon->isVisible());
        EXPECT_FALSE(w->isMinimized());
        QTest::qWait(500);
        ClickAt(w->mapToGlobal(QPoint(20, w->height() - 10)));
        QTest::qWait(1000);
        EXPECT_TRUE(ShownInOrder(windows))
            << "the main window came over its dialog: " << Describe(windows);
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
    QTRY_VERIFY_WITH_TIMEOUT(w->isHidden(), kPatience);
    QTRY_VERIFY_WITH_TIMEOUT(!Mapped(w), kPatience);
    QTRY_VERIFY_WITH_TIMEOUT(!Listed(w), kPatience); // not on the taskbar
    EXPECT_TRUE(w->StaticIcon->isVisible());
    EXPECT_EQ(w->StaticIcon->toolTip(), QStringLiteral("Varnelo 2"));
    QRect icon;
    QTRY_VERIFY_WITH_TIMEOUT((icon = w->StaticIcon->geometry()).isValid(), kPatience);

    RunTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(icon.center().x()),
             QString::number(icon.center().y()), QStringLiteral("click"), QStringLiteral("1")});
    QTRY_VERIFY_WITH_TIMEOUT(Mapped(w), kPatience);
    QTRY_VERIFY_WITH_TIMEOUT(Listed(w), kPatience);
    EXPECT_FALSE(w->isMinimized());
    EXPECT_TRUE(w->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget*>(w), kPatience);
    EXPECT_FALSE(w->StaticIcon->isVisible()) << "the icon is removed";
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(Tray, AClickOnTheIconBringsTheWindowBackWithItsOpenDialogOnTop) {
    StartTrayHost();
    struct Case {
        const char* name;
        QAction* item;
        QDialog* dialog;
        bool dialogsOwnButton;
    } cases[] = {
        {"about window, main window minimised", w->Information1, fmInformationen, false},
        {"about window minimised", w->Information1, fmInformationen, true},
        {"converter, main window minimised", w->PNGJPG1, fmConverter, false},
        {"converter minimised", w->PNGJPG1, fmConverter, true},
    };
    // One after the other in one program: each round trip must leave the
    // windows as the first found them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhileShown(c.item, c.dialog, [&] {
            QTest::qWait(500); // as a user would take
            Minimise(c.dialogsOwnButton ? static_cast<QWidget*>(c.dialog) : w);
            ASSERT_TRUE(Eventually([&] { return w->isHidden() && !Mapped(w); }))
                << "the window goes to the tray";
            EXPECT_TRUE(w->StaticIcon->isVisible());
            QTest::qWait(500); // as a user would take
            ClickIcon();
            ExpectBroughtBack({w, c.dialog});
            EXPECT_EQ(QApplication::activeModalWidget(), c.dialog) << "still open";
        });
        EXPECT_FALSE(c.dialog->isVisible());
    }
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(Tray, AMessageThatCameUpWhileTheWindowWasInTheTrayComesBackOnTopOfIt) {
    StartTrayHost();
    RealMessages real;
    app::ScopedDialogs scopedReal(real);
    bool minimised = false;
    auto minimiseOnce = [&] {
        if (minimised) return;
        minimised = true;
        Minimise();
        EXPECT_TRUE(Eventually([&] { return w->isHidden(); }));
    };

    // The resize run's report, over the main window.
    WriteJpeg(dir.File("foto.jpg"), 40, 30);
    real.files.push_back({Path("foto.jpg")});
    w->BtnBilderAuswahl->click();
    std::filesystem::create_directory(dir.File("aus"));
    real.folders.push_back(Path("aus"));
    OnProcessMessages([&] {
        if (w->Running()) minimiseOnce();
    });
    bool shown = false;
    real.onShown = [&](QMessageBox* box) {
        if (box->text().startsWith(QStringLiteral("Möchten"))) {
            box->reject(); // "Nein" to the overwrite question: into the folder
            return;
        }
        shown = true;
        EXPECT_TRUE(w->isHidden()) << "the window is still in the tray";
        QTest::qWait(500);
        ClickIcon();
        ExpectBroughtBack({w, box});
        box->accept();
    };
    w->BtnStart->click();
    EXPECT_TRUE(shown);
    ASSERT_EQ(real.messages.size(), 2u);
    EXPECT_EQ(real.messages[1].title, QStringLiteral("Erfolg"));
}

// The panel may have held the taskbar too: the window comes back on the
// screen, restored, with its dialog over it; at its first minimising as
// after a restore from the icon.
TEST_F(Tray, WhenTheNotificationAreaGoesAwayTheHiddenWindowComesBack) {
    StartTrayHost();
    if (HasFatalFailure()) return;
    WhileShown(w->PNGJPG1, fmConverter, [&] {
        QTest::qWait(500); // as a user would take
        for (const bool restoredBefore : {false, true}) {
            SCOPED_TRACE(restoredBefore ? "after a restore from the icon" : "first minimising");
            if (restoredBefore) {
                StartTrayHost();
                Minimise();
                ASSERT_TRUE(Eventually([&] { return w->isHidden() && !Mapped(w); }));
                ClickIcon();
                ExpectBroughtBack({w, fmConverter});
            }
            Minimise();
            ASSERT_TRUE(Eventually([&] { return w->isHidden() && !Mapped(w); }))
                << "the window goes to the tray";
            // The panel ends.
            trayHost->kill();
            trayHost->waitForFinished(kPatience);
            ExpectBroughtBack({w, fmConverter});
            EXPECT_TRUE(Listed(w));
        }
    });
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(Tray, WithoutANotificationAreaTheWindowMinimisesToTheTaskbar) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    Minimise();
    QTRY_VERIFY_WITH_TIMEOUT(w->isMinimized(), kPatience);
    QTest::qWait(300);
    EXPECT_FALSE(w->isHidden()) << "still a window of the desktop";
    EXPECT_TRUE(Listed(w)) << "on the taskbar";
    EXPECT_FALSE(w->StaticIcon->isVisible());
    EXPECT_TRUE(script.messages.empty()) << "no message";

    w->showNormal();
    QTRY_VERIFY_WITH_TIMEOUT(Mapped(w), kPatience);
}

// The dialogs' placing needs only the window manager.
using Placement = Tray;

TEST_F(Placement, DialogsShowCentredOverTheMainWindowFromTheFirstTime) {
    QRectF main;
    ASSERT_TRUE(Eventually([&] { return !(main = FrameOf(w)).isEmpty(); })) << "never framed";
    struct Case {
        const char* name;
        QAction* item;
        QDialog* dialog;
    } cases[] = {
        {"about window", w->Information1, fmInformationen},
        {"converter", w->PNGJPG1, fmConverter},
    };
    for (const Case& c : cases) {
        for (int showing = 1; showing <= 2; ++showing) {
            SCOPED_TRACE(std::string(c.name) + ", showing " + std::to_string(showing));
            WhileShown(c.item, c.dialog, [&] {
                QRectF frame;
                // The frame settles once the window manager has framed it;
                // the main window's too, which on a loaded machine may still
                // be placed or decorated after it was first seen framed, so
                // it is read afresh each time.
                const bool centred = Eventually([&] {
                    frame = FrameOf(c.dialog);
                    main = FrameOf(w);
                    return !frame.isEmpty() &&
                           std::abs(frame.center().x() - main.center().x()) <= 1 &&
                           std::abs(frame.center().y() - main.center().y()) <= 1;
                });
                EXPECT_TRUE(centred)
                    << "frame centre " << frame.center().x() << "," << frame.center().y()
                    << ", main window's " << main.center().x() << "," << main.center().y();
            });
            // Shown again only once the window manager has let the closed
            // one go, as a user's next click would find it: a window mapped
            // again while its withdrawal is still under way may be placed
            // by the window manager's own rule (seen on a loaded machine).
            EXPECT_TRUE(Eventually([&] { return !Mapped(c.dialog) && !Listed(c.dialog); }))
                << "the closed dialog stays";
        }
    }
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
