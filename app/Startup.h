// Program start: the application title, the message hook for long runs, and
// the three windows, created in order and reachable through fmMain,
// fmInformationen and fmConverter while this object lives.
#pragma once

#include <memory>

class TfmConverter;
class TfmInformationen;
class TfmMain;

namespace app {

// Needs the QApplication. Sets the title "Varnelo 2", lets the picture
// routines process pending events, then creates the windows.
class Program {
public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

private:
    std::unique_ptr<TfmMain> main_;
    std::unique_ptr<TfmInformationen> informationen_;
    std::unique_ptr<TfmConverter> converter_;
};

// Qt's own dialogs read and write no settings file (done by Program).
void KeepNoSettings();

// The whole program: start-up, the message loop until the main window has
// closed, the end. Command-line arguments other than Qt's own are files for
// the picture list.
int RunProgram(int argc, char** argv);

} // namespace app
