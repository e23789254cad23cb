/*
 * Answers -h, --help and --version before Qt starts and hands every other command line, untouched,
 * to RunProgram.
 */
#include "ProgramVersion.h"
#include "Startup.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kHelp =
    "Aufruf: varnelo [QT-OPTION...] [DATEI...]\n"
    "\n"
    "Varnelo – JPEG-Fotos stapelweise verkleinern und Bilder zwischen BMP, JPEG\n"
    "und PNG umwandeln, in einem Fenster. Ohne Fenster: varnelo-cli --help.\n"
    "\n"
    "  -h, --help            diese Hilfe zeigen\n"
    "  --version             Programmname und Version zeigen\n"
    "\n"
    "  DATEI...              diese JPEG-Fotos stehen beim Start in der Bildliste, als\n"
    "                        wären sie mit \"Bilder auswählen\" gewählt worden\n"
    "\n"
    "Die Optionen von Qt (etwa -platform NAME oder -display ANZEIGE) gelten wie\n"
    "üblich.\n"
    "\n"
    "Rückgabewert: 0, wenn das Fenster geschlossen wurde. Ohne grafische Anzeige\n"
    "bricht Qt das Programm mit einer Meldung ab.\n";

} // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so they work without a display too.
    for (int i = 1; i < argc; ++i) {
        // Arguments are compared whole and in order; the first of these options found decides,
        // even when file names stand before it.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("varnelo %s\n", app::kVersion);
            return 0;
        }
    }
    // The event loop's result is the process's exit code.
    return app::RunProgram(argc, argv);
}
