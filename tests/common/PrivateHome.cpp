// Linked into every test program that opens a Qt dialog or starts another
// program: from before main, HOME and the XDG folders point at a fresh folder
// of the program's own, so nothing a test does writes into the user's
// settings (Qt's file dialog keeps its history in ~/.config/QtProject.conf).
#include "TestData.h"

#include <cstdlib>

namespace {

struct PrivateHome {
    testsupport::TempDir home;
    PrivateHome() {
        const std::filesystem::path at = home.Path();
        ::setenv("HOME", at.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (at / ".config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (at / ".cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (at / ".local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (at / ".local/state").c_str(), 1);
    }
};

const PrivateHome privateHome;

} // namespace
