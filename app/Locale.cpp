#include "Locale.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>

#include <clocale>

namespace app {

namespace {
// Qt reads the system locale from these once, at its first use; the file
// dialog formats dates and sizes with that locale, not with the default one.
const char* const kLocaleVariables[] = {"LC_ALL",      "LC_TIME",        "LC_NUMERIC",
                                        "LC_MESSAGES", "LC_MEASUREMENT", "LC_MONETARY",
                                        "LANG",        "LANGUAGE"};
} // namespace

GermanLocale::GermanLocale() {
    for (const char* name : kLocaleVariables) {
        std::optional<QByteArray> value;
        if (qEnvironmentVariableIsSet(name)) value = qgetenv(name);
        saved_.emplace_back(name, std::move(value));
    }
    qputenv("LC_ALL", "de_DE.UTF-8");
    qputenv("LANGUAGE", "de");
}

GermanLocale::~GermanLocale() {
    RestoreEnvironment();
}

void GermanLocale::Apply() {
    (void)QLocale::system().name(); // read now, while the environment says German
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    if (qtTexts_.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts_);
    // Programs started from here (the browser) get the user's environment,
    // and the C library its own locale again.
    RestoreEnvironment();
    std::setlocale(LC_ALL, "");
}

void GermanLocale::RestoreEnvironment() {
    for (auto& [name, value] : saved_) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    saved_.clear();
}

} // namespace app
