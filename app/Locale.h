// The program speaks German whatever the user's environment: its own texts,
// Qt's dialogs (buttons, column titles), and the dates, month names and
// sizes those dialogs show.
#pragma once

#include <QByteArray>
#include <QTranslator>

#include <optional>
#include <utility>
#include <vector>

namespace app {

// Make one before the QApplication and call Apply once that exists.
class GermanLocale {
public:
    GermanLocale();
    ~GermanLocale();
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    void Apply();

private:
    void RestoreEnvironment();

    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
    QTranslator qtTexts_;
};

} // namespace app
