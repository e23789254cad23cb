// The application object's few duties below the GUI: the title and the hook
// through which picture routines let pending window messages be processed.
#pragma once

#include <functional>
#include <string>

namespace platform {

class Application {
public:
    // Processes pending window messages once; does nothing until the GUI
    // installs its event loop here. The hook and the title are set once at
    // start-up, before any picture is worked on; after that they are only
    // read, so pictures may be worked on in several threads at once.
    static void ProcessMessages();
    static void SetProcessMessagesHook(std::function<void()> hook);

    static const std::string& Title();
    static void SetTitle(std::string title);
};

} // namespace platform
