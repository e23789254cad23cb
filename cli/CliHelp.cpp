// The texts varnelo-cli shows: the usage lines, the help and the version.
#include "cli/CliHelp.h"

#include "cli/CliOptions.h"
#include "resize/uFunctions.h"

#include <string>

namespace cli {

namespace {

// VARNELO_VERSION is a macro that must be defined when this file is compiled; its text is joined
// into the version line by VersionText.
constexpr const char* kVersion = VARNELO_VERSION;

// The preset table of the help, from the presets themselves.
std::string PresetLines() {
    std::string lines;
    // Each preset is paired with its option name by index, so PresetNames() must list the names in
    // the same order as resize::kSizePresets, with at least as many entries.
    for (std::size_t i = 0; i < resize::kSizePresets.size(); ++i) {
        const auto& preset = resize::kSizePresets[i];
        // The option name gets two leading blanks, matching the indent of every other option line
        // in the help.
        std::string name = "  --preset " + PresetNames()[i];
        std::string size = std::to_string(preset.width) + " x " + std::to_string(preset.height);
        // Padding the name to 24 columns puts the size under the column where the other options'
        // descriptions start. Padding the size to 13 columns lines up the captions. A size such as
        // "1600 x 1200" (11 characters) gets two blanks. resize would cut a longer text rather
        // than overflow.
        name.resize(24, ' ');
        size.resize(13, ' ');
        // The first preset is printed with no caption in parentheses; every later one shows its
        // caption after the padded size.
        lines += name + size + (i == 0 ? "" : std::string("(") + preset.caption + ")");
        // Strips the trailing blanks the padding leaves, mostly on the first preset, which has no
        // caption. The line is never empty here because the name is never empty, so back() is
        // always valid.
        while (lines.back() == ' ')
            lines.pop_back();
        lines += '\n';
    }
    return lines;
}

// Lists every convert mode as its name padded to 24 columns and then its caption, one line each.
// It uses the same column layout as the option lines of the help.
std::string ModeLines() {
    std::string lines;
    for (const ConvertMode& m : ConvertModes()) {
        std::string name = std::string("  ") + m.name;
        name.resize(24, ' ');
        lines += name + m.caption + "\n";
    }
    return lines;
}

} // namespace

// The usage summary shown on its own after a usage error, together with UsageHint. It is also
// embedded near the top of HelpText.
std::string UsageText() {
    return "Aufruf: varnelo-cli resize (--preset vga|1mp|2mp|3mp|4mp | --size BREITExHÖHE)\n"
           "                          [--fit] [--smooth] [--shrink-only] [--quality 0-100]\n"
           "                          [--max-bytes GRÖSSE] [--keep-date] [--keep-mtime]\n"
           "                          (--overwrite | --out ORDNER | --suffix TEXT [--replace])\n"
           "                          [--jobs N] [--recursive] [--quiet]\n"
           "                          [--files-from LISTE [--null]] DATEI|ORDNER...\n"
           "        varnelo-cli convert MODUS [--replace] --out ORDNER [--jobs N] [--recursive]\n"
           "                          [--keep-mtime] [--quiet] [--files-from LISTE [--null]]\n"
           "                          DATEI|ORDNER...\n"
           "        varnelo-cli --help | --version\n";
}

// A single line pointing to --help; it follows a usage error's message.
std::string UsageHint() {
    return "Alle Optionen zeigt: varnelo-cli --help\n";
}

// The topic is ignored, so help for resize, convert or no command returns the same text. The text
// is the user-facing description of what the parser and the batch run do, so a change to an
// option's meaning or range belongs here as well.
std::string HelpText(const std::string& /*topic: one command so far*/) {
    // Adjacent literals are joined at compile time, and each + then appends a std::string. Because
    // of that, the preset table, the mode table, kMaxJobs and DefaultJobs() are worked out on
    // every call. The default job count shown is this machine's, clamped to 1 to kMaxJobs.
    return "varnelo-cli – JPEG-Fotos stapelweise verkleinern und Bilder zwischen BMP, JPEG\n"
           "und PNG umwandeln, ohne Fenster.\n"
           "\n" +
           UsageText() +
           "\n"
           "Befehl resize: bringt jedes Bild genau auf die gewählte Größe (das Seitenverhältnis\n"
           "wird dabei nicht beibehalten) und speichert es als JPEG. Für Bilder im Hochformat\n"
           "werden Breite und Höhe vertauscht. HEIF-Fotos (.heic, .heif, .hif), AVIF- und\n"
           "WebP-Bilder (.avif, .webp) werden als JPEG mit der Endung .jpg geschrieben; mit\n"
           "--overwrite neben das Original, das nie ersetzt wird (gibt es die .jpg-Datei\n"
           "schon, bleibt sie, und das Bild gilt als fehlerhaft). Von einem animierten WebP\n"
           "wird nur das erste Einzelbild genommen.\n"
           "  --fit                 das Seitenverhältnis beibehalten: das Bild wird so groß,\n"
           "                        wie es in die Größe passt (6000 x 4000 mit --preset 2mp\n"
           "                        ergibt 1600 x 1067)\n"
           "  --smooth              glatt verkleinern: jedes Pixel wird aus seiner Umgebung\n"
           "                        gemischt (Lanczos-Filter, in linearem Licht), statt ein\n"
           "                        einzelnes Pixel des Originals zu übernehmen; feine\n"
           "                        Muster werden nicht zu Moiré, Kanten nicht zu Treppen.\n"
           "                        Vergrößern wird ebenso geglättet.\n"
           "  --shrink-only         nur verkleinern, keine Seite wird länger: ein Bild, das\n"
           "                        schon in die Größe passt (mit --fit in den Rahmen),\n"
           "                        behält seine Größe und wird nur aufrecht neu\n"
           "                        gespeichert; ohne --fit wird eine Seite, die schon\n"
           "                        kürzer ist als das Ziel, nicht verlängert\n"
           "\n"
           "Größe (eine davon):\n" +
           PresetLines() +
           "  --size BREITExHÖHE    eigene Größe im Querformat, je 1 bis 65500, z. B. 800x600\n"
           "                        (Vorgaben auch in Großbuchstaben, etwa 2MP)\n"
           "\n"
           "Qualität:\n"
           "  --quality 0-100       JPEG-Qualität; ohne diese Option 90\n"
           "  --max-bytes GRÖSSE    jede Datei höchstens so groß (900K, 2M oder 1500000\n"
           "                        Bytes; K = 1024, M = 1024 x 1024), in der höchsten\n"
           "                        Qualität, die passt, nie über --quality; passt ein Bild\n"
           "                        auch mit Qualität 20 nicht, gilt es als fehlerhaft, und\n"
           "                        nichts wird geschrieben. Die Zusammenfassung nennt die\n"
           "                        gewählten Qualitäten.\n"
           "\n"
           "Metadaten (ohne diese Option werden keine geschrieben):\n"
           "  --keep-date           Aufnahmedatum und -zeit behalten (EXIF: die Datums- und\n"
           "                        Zeitfelder samt Sekundenbruchteil und Zeitzone, dazu\n"
           "                        Ausrichtung 1); nie der Ort (GPS), Seriennummern,\n"
           "                        Herstellerdaten, Vorschaubilder, XMP oder Kommentare\n"
           "\n"
           "Ziel (eines davon; --out und --suffix gehen auch zusammen):\n"
           "  --overwrite           die Originaldateien überschreiben\n"
           "  --out ORDNER          in einen vorhandenen Ordner schreiben, unter dem Dateinamen\n"
           "                        des Originals (gleichnamige Dateien dort werden ersetzt);\n"
           "                        der Ordner der Originale selbst nur mit --suffix\n"
           "  --suffix TEXT         neben das Original (oder nach --out) als NAME<TEXT>.jpg,\n"
           "                        etwa --suffix _klein: Foto.jpg ergibt Foto_klein.jpg;\n"
           "                        ersetzt nie ein Original und keine vorhandene Datei:\n"
           "                        gibt es die Kopie schon, gilt das Bild als fehlerhaft.\n"
           "                        Ein Ordner übergeht Dateien, deren Name schon auf TEXT\n"
           "                        endet.\n"
           "  --replace             mit --suffix: vorhandene Dateien mit dem Namen der Kopie\n"
           "                        ersetzen (nie ein Original dieses Laufs)\n"
           "\n"
           "Befehl convert: wandelt jedes Bild in das Zielformat des Modus und schreibt es in\n"
           "den Ordner, unter dem Dateinamen des Originals mit der Endung des Zielformats.\n"
           "Gelesen wird jede Datei nach ihrer eigenen Endung (.bmp, .png, .jpg, .jpeg,\n"
           ".heic, .heif, .hif, .avif, .webp).\n"
           "\n"
           "Modus (einer davon):\n" +
           ModeLines() +
           "\n"
           "  --out ORDNER          in diesen vorhandenen Ordner schreiben\n"
           "  --replace             gleichnamige Dateien dort ersetzen; ohne diese Option\n"
           "                        gilt ein Bild, dessen Zieldatei es schon gibt, als\n"
           "                        fehlerhaft, und nichts wird geschrieben\n"
           "\n"
           "Ordner und mehrere Bilder zugleich (resize und convert):\n"
           "  ORDNER                steht für die Bilder direkt darin (resize: .jpg, .jpeg,\n"
           "                        .heic, .heif, .hif, .avif und .webp,\n"
           "                        convert: die des Quellformats), nach Namen geordnet;\n"
           "                        versteckte Dateien und Ordner, Verknüpfungen auf Ordner\n"
           "                        und der Zielordner werden übergangen. Mit --out kommen\n"
           "                        sie in einen Unterordner gleichen Namens im Zielordner.\n"
           "  --recursive           auch die Bilder der Unterordner, jeweils nach denen des\n"
           "                        Ordners; die Unterordner werden im Ziel nachgebildet\n"
           "  --jobs N              N Bilder zugleich bearbeiten, 1 bis " +
           std::to_string(kMaxJobs) +
           "; ohne diese Option\n"
           "                        so viele, wie der Rechner Kerne hat (hier " +
           std::to_string(DefaultJobs()) +
           ")\n"
           "\n"
           "Für resize und convert:\n"
           "  --files-from LISTE    weitere Pfade aus der Datei LISTE (- für die\n"
           "                        Standardeingabe), einer je Zeile; sie gelten wie\n"
           "                        Argumente\n"
           "  --null                die Pfade der Liste sind durch NUL getrennt, wie\n"
           "                        find -print0 sie schreibt\n"
           "  --keep-mtime          jedes Ergebnis bekommt die Änderungszeit seines\n"
           "                        Originals\n"
           "  --quiet               kein Fortschritt und keine Erfolgsmeldung; Fehler und\n"
           "                        Hinweise kommen weiter auf die Standardfehlerausgabe\n"
           "\n"
           "Jedes Bild wird einmal versucht, auch wenn die Argumente dieselbe Datei mehrfach\n"
           "nennen (über Ordner, .., Verknüpfungen oder harte Links). Fortschritt,\n"
           "Zusammenfassung und Fehlerliste folgen der angegebenen Reihenfolge, auch mit\n"
           "--jobs; haben zwei Bilder dasselbe Ziel, bekommt es das zuerst genannte, und das\n"
           "andere gilt als fehlerhaft. Eine Datei wird nie\n"
           "halb geschrieben: sie bleibt unverändert oder wird vollständig ersetzt, auch\n"
           "bei Abbruch mit Strg+C. Nach Strg+C werden die Bilder in Arbeit noch fertig\n"
           "geschrieben; ein zweites Strg+C bricht sofort ab.\n"
           "\n"
           "Rückgabewert: 0 alle Bilder geschrieben, 1 mindestens ein Bild fehlerhaft,\n"
           "2 Aufruffehler oder kein passendes Bild gefunden (es wurde kein Bild\n"
           "angefasst). Nach einem Abbruch endet das Programm durch das Signal (in der\n"
           "Shell 130 bei Strg+C, 143 bei kill).\n";
}

// The program name, a blank, the build's version text and a line break.
std::string VersionText() {
    return std::string("varnelo-cli ") + kVersion + "\n";
}

} // namespace cli
