// The real program windows, offscreen, with scripted dialogs; and small JPEG
// files written with libjpeg for the runs to work on.
#pragma once

#include "ScriptedDialogs.h"
#include "app/Startup.h"
#include "app/uFmMain.h"
#include "common/TestData.h"

#include <QSize>

#include <functional>
#include <memory>
#include <string>

namespace apptest {

// Writes a `width` x `height` colour JPEG (the test pattern) with libjpeg.
void WriteJpeg(const std::string& path, int width, int height);

// The size of a JPEG file as libjpeg decodes it; (0, 0) when it cannot.
QSize JpegSize(const std::string& path);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Picks `files` through the open dialog, as the user does.
    void Select(const QStringList& files);
    // Clicks "Start" and returns when the run is over.
    void ClickStart();
    // Runs `pump` on every message processing of the program (inside runs).
    void OnProcessMessages(std::function<void()> pump);

    QString Path(const std::string& name) const { return QString::fromStdString(dir.File(name)); }

    ScriptedDialogs script;
    std::unique_ptr<app::ScopedDialogs> scoped;
    std::unique_ptr<app::Program> program;
    TfmMain* w = nullptr;
    testsupport::TempDir dir;
};

} // namespace apptest
