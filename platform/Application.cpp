#include "Application.h"

namespace platform {

namespace {
// Set once by the GUI at start-up, before any picture is worked on.
std::function<void()>& Hook() {
    static std::function<void()> hook;
    return hook;
}
std::string& TitleText() {
    static std::string title;
    return title;
}
} // namespace

void Application::ProcessMessages() {
    if (auto& hook = Hook()) hook();
}

void Application::SetProcessMessagesHook(std::function<void()> hook) { Hook() = std::move(hook); }

const std::string& Application::Title() { return TitleText(); }

void Application::SetTitle(std::string title) { TitleText() = std::move(title); }

} // namespace platform
