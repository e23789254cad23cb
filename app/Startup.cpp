#include "Startup.h"

#include "Controls.h"
#include "Locale.h"
#include "ProgramIcon.h"
#include "formats/png/pngimage.h"
#include "platform/Application.h"
#include "uFmConverter.h"
#include "uFmInformationen.h"
#include "uFmMain.h"

#include <QApplication>
#include <QSettings>

namespace app {

namespace {

constexpr const char* kApplicationTitle = "Varnelo 2";

} // namespace

// Qt's own dialogs keep a history in a settings file of their own; the
// program keeps no settings and writes nothing but pictures. The settings
// files are placed below a path that can never be a folder, so nothing is
// read from there and nothing can be written.
void KeepNoSettings() {
    const QString nowhere = QStringLiteral("/dev/null");
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
}

Program::Program() {
    KeepNoSettings();
    // The picture formats are known before any window exists.
    pngimage::RegisterPngFormat();
    platform::Application::SetTitle(kApplicationTitle);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    QApplication::setWindowIcon(ProgramIcon());
    ShowButtonFocus();
    platform::Application::SetProcessMessagesHook([] { QCoreApplication::processEvents(); });

    main_ = std::make_unique<TfmMain>();
    fmMain = main_.get();
    // The two dialogs belong to the main window so that they show centred
    // over it and modal to it.
    informationen_ = std::make_unique<TfmInformationen>(fmMain);
    fmInformationen = informationen_.get();
    converter_ = std::make_unique<TfmConverter>(fmMain);
    fmConverter = converter_.get();
}

Program::~Program() {
    fmConverter = nullptr;
    converter_.reset();
    fmInformationen = nullptr;
    informationen_.reset();
    fmMain = nullptr;
    main_.reset();
    platform::Application::SetProcessMessagesHook(nullptr);
}

int RunProgram(int argc, char** argv) {
    GermanLocale german;
    QApplication application(argc, argv);
    german.Apply();
    Program program;
    fmMain->show();
    // Qt has taken its own options out of the arguments by now. After the
    // window is shown, so that a notice of files left out stands over it.
    fmMain->SelectStartFiles(QCoreApplication::arguments().mid(1));
    return QApplication::exec();
}

} // namespace app
