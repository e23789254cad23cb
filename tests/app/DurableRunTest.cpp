// The window's resize run under the sync log (SyncLog.c, linked into these
// tests): each temporary file is synced before its rename, each folder once, after
// its last rename and before "Fertig!" shows; a folder whose sync fails
// fails its pictures.
#include "DurableWrites.h"
#include "WindowFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace apptest {
namespace {

namespace fs = std::filesystem;

const QString kDone = QStringLiteral("Fertig! Vorgang erfolgreich ausgeführt.");

class DurableRun : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        log = scratch.Path() / "sync.log";
        ::setenv("VARNELO_SYNC_LOG", log.c_str(), 1);
        // The report, in the log when it shows.
        script.onMessage = [this](const ShownMessage& m) {
            std::ofstream(log, std::ios::app) << '\n' << m.text.toStdString() << '\n';
        };
    }
    void TearDown() override {
        ::unsetenv("VARNELO_SYNC_LOG");
        ::unsetenv("VARNELO_SYNC_FAIL_FOLDER");
        WindowTest::TearDown();
    }
    // Runs the window on a.jpg and b.jpg, over themselves or into "out".
    void Run(bool overwrite) {
        fs::create_directory(dir.File("out"));
        for (const char* name : {"a.jpg", "b.jpg"})
            WriteJpeg(dir.File(name), 40, 30);
        Select({Path("a.jpg"), Path("b.jpg")});
        script.answers = {overwrite ? app::MsgResult::Yes : app::MsgResult::No};
        if (!overwrite) script.folders = {Path("out")};
        ClickStart();
    }

    testsupport::TempDir scratch;
    fs::path log;
};

TEST_F(DurableRun, EachFileIsSyncedBeforeItsRenameAndItsFolderBeforeTheReport) {
    for (const bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite ? "Ja" : "Nein");
        fs::remove(log);
        Run(overwrite);
        const std::string folder = overwrite ? "" : "out/";
        EXPECT_EQ(testsupport::ExpectDurableWrites(testsupport::ReadSyncLog(log), "Fertig!"),
                  (std::set<fs::path>{fs::weakly_canonical(dir.File(folder + "a.jpg")),
                                      fs::weakly_canonical(dir.File(folder + "b.jpg"))}));
        EXPECT_EQ(script.messages.back().text.toStdString(), kDone.toStdString());
    }
}

TEST_F(DurableRun, AFailedFolderSyncFailsItsPictures) {
    fs::create_directory(dir.File("out"));
    ::setenv("VARNELO_SYNC_FAIL_FOLDER", fs::canonical(dir.File("out")).c_str(), 1);
    Run(false);
    EXPECT_EQ(
        script.messages.back().text.toStdString(),
        (kDone + "\n\nFehlerhafte Bilder:\n" + Path("a.jpg") + "\n" + Path("b.jpg")).toStdString());
}

} // namespace
} // namespace apptest
