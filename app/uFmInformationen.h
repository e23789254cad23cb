// The about window. A shell for now: its controls come with the about
// window's own work.
#pragma once

#include <QDialog>

// The maker's web site, opened by "Webseite besuchen".
inline constexpr const char* kWebsiteAddress = "https://www.varnelo.example/";

class TfmInformationen : public QDialog {
    Q_OBJECT
public:
    explicit TfmInformationen(QWidget* parent = nullptr);
};

// The about window, for as long as the program runs.
extern TfmInformationen* fmInformationen;
