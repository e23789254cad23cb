// What keyboard and screen-reader users depend on: a visible focus, a name
// for every control, changes announced; and artwork drawn for the screen's
// pixel ratio.
#include "WindowFixture.h"

#include "app/FolderDialog.h"
#include "app/uFmConverter.h"
#include "app/uFmInformationen.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <cstdlib>
#include <vector>

namespace apptest {
namespace {

// Counts the pixels whose colour differs between two grabs. When the sizes differ, it returns the
// whole area of `a` as if every pixel differed; for example, 10x4 against 10x5 gives 40.
int DifferingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

// Reads the name a screen reader would announce. With no accessibility interface for the object it
// returns an empty string, so the callers' emptiness checks fail instead of dereferencing null.
QString Name(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QString();
}

TEST_F(WindowTest, TheButtonInFocusIsMarkedFromTheStart) {
    // Nothing typed yet: the focus is where the window put it.
    ASSERT_TRUE(w->BtnBilderAuswahl->hasFocus());
    // Each button is grabbed twice, once focused and once after focus has moved away. The two
    // images differ only by the focus mark. For a 113x25 button the mark must change at least 56 +
    // 12 = 68 pixels.
    for (QPushButton* button : {w->BtnBilderAuswahl, w->BtnStart}) {
        SCOPED_TRACE(button->objectName().toStdString());
        button->setFocus();
        ASSERT_TRUE(button->hasFocus());
        const QImage focused = button->grab().toImage();
        // Focus goes to another control rather than being cleared, so the button really loses it
        // and the second grab shows it unmarked.
        w->edBreite->setFocus();
        const QImage unfocused = button->grab().toImage();
        // At least a frame of dots around the caption.
        EXPECT_GE(DifferingPixels(focused, unfocused), button->width() / 2 + button->height() / 2);
    }
}

// The controls a user reaches by the keyboard in `window`.
std::vector<QWidget*> Focusable(QWidget* window) {
    // findChildren searches all descendants. The window() check drops children that are windows of
    // their own, such as dialogs parented to this one, so each window counts only its own
    // controls.
    std::vector<QWidget*> controls;
    for (QWidget* child : window->findChildren<QWidget*>())
        if (child->focusPolicy() != Qt::NoFocus && child->window() == window)
            controls.push_back(child);
    return controls;
}

TEST_F(WindowTest, EveryControlHasANameAndDescriptionToReadOut) {
    // Parented to the main window with the caption as title. The expected names below require its
    // tree to take that caption as its accessible name.
    app::FolderDialog folders(w, QStringLiteral("Ziel Verzeichnis auswählen"),
                              QString::fromStdString(dir.Path().string()));
    std::size_t controls = 0;
    for (QWidget* window :
         {static_cast<QWidget*>(w), static_cast<QWidget*>(fmConverter),
          static_cast<QWidget*>(fmInformationen), static_cast<QWidget*>(&folders)}) {
        for (QWidget* control : Focusable(window)) {
            SCOPED_TRACE((window->objectName() + "/" + control->objectName() + " " +
                          control->metaObject()->className())
                             .toStdString());
            // The trace names the window, the control and its class, so a failure shows which
            // control lacks a name.
            EXPECT_FALSE(Name(control).trimmed().isEmpty());
            // Qt's own buttons in the folder dialog say enough by their names.
            if (window != &folders)
                EXPECT_FALSE(QAccessible::queryAccessibleInterface(control)
                                 ->text(QAccessible::Description)
                                 .isEmpty());
            ++controls;
        }
    }
    // Guards against an empty search passing vacuously: if Focusable found nothing, every check
    // above would be skipped.
    EXPECT_GE(controls, 20u) << "the windows' controls were found";

    // Controls without a caption of their own, and the bars a user cannot
    // reach by the keyboard but may want to read.
    struct Expected {
        QWidget* control;
        const char* name;
    } expected[] = {
        {w->edBreite, "Breite"},
        {w->edHoehe, "Höhe"},
        {w->tbQuality, "Qualität"},
        {w->ProgressBar1, "Fortschritt: Aktuelles Bild"},
        {w->ProgressBar2, "Fortschritt: Bilder"},
        {fmConverter->ProgressBar1, "Fortschritt der Konvertierung"},
        {folders.Tree, "Ziel Verzeichnis auswählen"},
    };
    // These controls have no caption of their own, so their names must match exactly, and each
    // still needs a description.
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(Name(e.control), QString::fromUtf8(e.name));
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(e.control)
                         ->text(QAccessible::Description)
                         .isEmpty());
    }

    // Each preset is labelled by the size beside it.
    const std::pair<QRadioButton*, QLabel*> presets[] = {{w->RadioButton1, w->Label2},
                                                         {w->RadioButton2, w->Label3},
                                                         {w->RadioButton3, w->Label4},
                                                         {w->RadioButton4, w->Label5},
                                                         {w->RadioButton5, w->Label6}};
    // A radio button counts as labelled when any of its Label relations points at the size label
    // beside it. Its description must also repeat that size.
    for (const auto& [radio, size] : presets) {
        SCOPED_TRACE(radio->text().toStdString());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(radio);
        bool labelled = false;
        for (const auto& [other, relation] : face->relations(QAccessible::Label))
            labelled |= other->object() == size;
        EXPECT_TRUE(labelled) << "not tied to " << size->text().toStdString();
        EXPECT_TRUE(face->text(QAccessible::Description).contains(size->text()));
    }
}

// The accessibility events sent while it lives.
class EventRecorder {
public:
    // The handler is a captureless lambda, so it reaches the recorder through the static Instance
    // pointer set here. The recorder therefore cannot nest with a second one.
    EventRecorder() {
        Instance() = this;
        QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            // Read as a screen reader reads it: when the event comes.
            QString name;
            // The label's name is read during the event, not afterwards: by the time the test
            // looks, the label shows only its last text.
            if (auto* label = qobject_cast<QLabel*>(event->object())) name = Name(label);
            Instance()->events.push_back({event->object(), event->type(), name});
        });
        // What a screen reader's bridge does when it connects; without one
        // no event is sent at all.
        if (QPlatformAccessibility* platform = Platform()) platform->setActive(true);
        // Records whether activation took hold, so the test can tell "no events sent" apart from
        // "no accessibility on this display".
        active = QAccessible::isActive();
    }
    // Deactivates and removes the handler before clearing Instance, so no event can arrive with
    // the pointer already null.
    ~EventRecorder() {
        if (QPlatformAccessibility* platform = Platform()) platform->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        Instance() = nullptr;
    }
    struct Event {
        QObject* object;
        QAccessible::Event type;
        QString name;
    };
    std::vector<Event> events;
    bool active = false;

private:
    // May return null on a platform without accessibility support; both callers check for that.
    static QPlatformAccessibility* Platform() {
        return QGuiApplicationPrivate::platformIntegration()->accessibility();
    }
    static EventRecorder*& Instance() {
        static EventRecorder* instance = nullptr;
        return instance;
    }
};

// Conversion is stubbed out, so only the dialog's status updates are exercised. The whole
// interaction is queued so that it runs inside the modal loop that the menu command at the end
// starts.
TEST_F(WindowTest, TheConvertersStatusIsAnnouncedAsItChanges) {
    TfmConverter* c = fmConverter;
    WriteJpeg(dir.File("eins.jpg"), 8, 8);
    std::vector<std::string> heard;
    c->ConvertPicture = [&](const std::string&, const std::string&, convert::PictureKind) {};
    QTimer::singleShot(0, c, [&] {
        script.files.push_back({Path("eins.jpg")});
        c->BtnAuswahl->click();
        script.folders.push_back(QString::fromStdString(dir.Path().string()));
        // Created after the file choice, so only the run's announcements are recorded.
        EventRecorder recorder;
        EXPECT_TRUE(recorder.active) << "no accessibility on this display";
        c->BtnStart->click();
        // Only name changes of the status label are kept, in the order they were sent.
        for (const auto& event : recorder.events)
            if (event.object == c->lbDatei && event.type == QAccessible::NameChanged)
                heard.push_back(event.name.toStdString());
        c->close();
    });
    w->JPGBMP1->trigger();
    // One announcement per file shown, then the return to idle. A duplicate, or a missing change,
    // breaks the equality.
    EXPECT_EQ(heard, (std::vector<std::string>{"Bearbeite Bild: eins.jpg", "Bereit."}))
        << "each change once, as it is shown";
}

// Same setup as WindowTest, under its own name, so the scaled run can be selected on its own.
class HiDpi : public WindowTest {};

// Run at a scale of 2 as well (QT_SCALE_FACTOR=2, VARNELO_EXPECT_PIXEL_RATIO=2).
TEST_F(HiDpi, ArtworkIsDrawnForTheScreensPixels) {
    const qreal ratio = w->devicePixelRatioF();
    // Without the variable the test runs at whatever ratio the screen has. With it, an unscaled
    // screen fails here rather than passing trivially at ratio 1.
    if (const char* expected = std::getenv("VARNELO_EXPECT_PIXEL_RATIO"))
        ASSERT_EQ(ratio, std::atof(expected)) << "the screen is not scaled";
    // `size` is in the window's own units. `window` is null for artwork in the main window, and
    // otherwise names the dialog to show first.
    struct Case {
        const char* name;
        QLabel* image;
        QDialog* window;
        int size;
    } cases[] = {
        {"panel picture", w->Image1, nullptr, 128},
        {"about window's icon", fmInformationen->Image1, fmInformationen, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.window) {
            c.window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(c.window));
        }
        const QPixmap picture = c.image->pixmap();
        EXPECT_EQ(picture.devicePixelRatio(), ratio);
        // At ratio 2 the 128-unit panel picture must be 256x256 pixels, and the 32-unit icon
        // 64x64.
        EXPECT_EQ(picture.size(), QSize(c.size, c.size) * ratio)
            << "one pixel for each of the screen's";
        EXPECT_EQ(c.image->size(), QSize(c.size, c.size)) << "in the window's own units";
        if (c.window) c.window->close();
    }
}

} // namespace
} // namespace apptest
