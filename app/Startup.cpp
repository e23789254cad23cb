#include "Startup.h"

#include "ProgramIcon.h"
#include "convert/uFmConverter.h"
#include "platform/Application.h"
#include "uFmInformationen.h"
#include "uFmMain.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace app {

namespace {
constexpr const char* kApplicationTitle = "Varnelo 2";
}

Program::Program() {
    platform::Application::SetTitle(kApplicationTitle);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    QApplication::setWindowIcon(ProgramIcon());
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
    QApplication application(argc, argv);
    // Qt's own dialogs (the file and folder dialogs) speak German too.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    Program program;
    fmMain->show();
    return QApplication::exec();
}

} // namespace app
