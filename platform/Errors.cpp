/*
 * Builds the German messages of the file and JPEG exceptions and turns errno values into German
 * text for users. EFOpenError also keeps its path and system text apart, while the other
 * constructors only fold them into the message. WithFullStop ends a message with a full stop by
 * the report's rule.
 */
#include "Errors.h"

#include <cerrno>
#include <cstring>

namespace platform {

// The path is unquoted here; the separate copies let the command line quote it itself.
EFOpenError::EFOpenError(const std::string& path, const std::string& systemText)
    : EStreamError("Datei " + path + " kann nicht geöffnet werden. " + systemText), path_(path),
      systemText_(systemText) {}

// Unlike EFOpenError, the path is quoted in the message and not kept apart.
EFCreateError::EFCreateError(const std::string& path, const std::string& systemText)
    : EStreamError("Datei \"" + path + "\" kann nicht erstellt werden. " + systemText) {}

EFolderSyncError::EFolderSyncError(const std::string& path, const std::string& systemText)
    : EStreamError("Datei \"" + path +
                   "\" ist geschrieben, ihr Ordner konnte aber nicht auf dem Datenträger "
                   "gesichert werden; nach einem Stromausfall kann sie fehlen. " +
                   systemText) {}

// The number is both formatted into the message and kept for Code().
EJPEG::EJPEG(int libraryCode)
    : EInvalidGraphic("JPEG-Fehler #" + std::to_string(libraryCode)), code_(libraryCode) {}

std::string SystemErrorText(int e) {
    switch (e) {
    case ENOENT:
        return "Das System kann die angegebene Datei nicht finden";
    case ENOTDIR:
        return "Das System kann den angegebenen Pfad nicht finden";
    case EACCES:
    // EPERM and EACCES give the same text.
    case EPERM:
        return "Zugriff verweigert";
    case EROFS:
        return "Das Medium ist schreibgeschützt";
    case EISDIR:
        return "Der Pfad ist ein Verzeichnis";
    case ENOSPC:
        return "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden";
    case EDQUOT:
        return "Das Speicherkontingent ist erschöpft";
    case EMFILE:
    case ENFILE:
        return "Das System kann die Datei nicht öffnen";
    case ENAMETOOLONG:
        return "Der Dateiname ist zu lang";
    case EBUSY:
    case ETXTBSY:
        return "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen "
               "Prozess verwendet wird";
    case EIO:
        return "Ein-/Ausgabefehler";
    case ENOMEM:
        return "Nicht genügend Speicher verfügbar";
    case EEXIST:
        return "Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist";
    case ENOTEMPTY:
        return "Das Verzeichnis ist nicht leer";
    case EXDEV:
        return "Das System kann die Datei nicht auf ein anderes Laufwerk verschieben";
    case ELOOP:
        return "Zu viele Ebenen symbolischer Verknüpfungen";
    case EFBIG:
        return "Die Datei ist zu groß";
    case EMLINK:
        return "Zu viele Verknüpfungen auf die Datei";
    case EINVAL:
        return "Falscher Parameter";
    case EBADF:
        return "Das Handle ist ungültig";
    case EINTR:
        return "Der Vorgang wurde unterbrochen";
    case EAGAIN:
        return "Die Ressource ist vorübergehend nicht verfügbar";
    case ENXIO:
    case ENODEV:
        return "Das Gerät ist nicht bereit";
    case ESTALE:
        return "Die Datei auf dem Netzlaufwerk ist nicht mehr verfügbar";
    case ETIMEDOUT:
        return "Das Zeitlimit für den Vorgang wurde überschritten";
    case EOPNOTSUPP:
        return "Der Vorgang wird nicht unterstützt";
    case EOVERFLOW:
        return "Der Wert ist für den Datentyp zu groß";
    default: {
        // Rare: German words first, the C library's own after them.
        // strerror may share one buffer between threads; this one is ours.
        char buffer[256];
        // Joining the result to a std::string needs the char* returning, GNU-style strerror_r. The
        // text may be in the buffer or elsewhere.
        return "Systemfehler " + std::to_string(e) + " (" + ::strerror_r(e, buffer, sizeof buffer) +
               ")";
    }
    }
}

std::string WithFullStop(const std::string& message) {
    // "Fehler" ends in 'r' and gets a full stop, while "Fertig!" ('!' sorts before '.'), "..." and
    // an empty message stay as they are. The unsigned cast makes a trailing UTF-8 byte of "ü"
    // count as after '.'.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

} // namespace platform
