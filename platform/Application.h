// The application object's few duties below the GUI: the title and the hook
// through which picture routines let pending window messages be processed.
#pragma once

#include <functional>
#include <string>

namespace platform {

class Application {
public:
    // Processes pending window messages once; does nothing until the GUI
    // installs its event loop here.
    static void ProcessMessages();
    static void SetProcessMessagesHook(std::function<void()> hook);

    static const std::string& Title();
    static void SetTitle(std::string title);
};

} // namespace platform
