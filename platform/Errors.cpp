#include "Errors.h"

#include <cerrno>
#include <cstring>

namespace platform {

EFOpenError::EFOpenError(const std::string& path, const std::string& systemText)
    : EStreamError("Datei " + path + " kann nicht geöffnet werden. " + systemText) {}

EFCreateError::EFCreateError(const std::string& path, const std::string& systemText)
    : EStreamError("Datei \"" + path + "\" kann nicht erstellt werden. " + systemText) {}

EFolderSyncError::EFolderSyncError(const std::string& path, const std::string& systemText)
    : EStreamError("Datei \"" + path +
                   "\" ist geschrieben, ihr Ordner konnte aber nicht auf dem Datenträger "
                   "gesichert werden; nach einem Stromausfall kann sie fehlen. " +
                   systemText) {}

EJPEG::EJPEG(int libraryCode)
    : EInvalidGraphic("JPEG-Fehler #" + std::to_string(libraryCode)), code_(libraryCode) {}

std::string SystemErrorText(int e) {
    switch (e) {
    case ENOENT:
        return "Das System kann die angegebene Datei nicht finden";
    case ENOTDIR:
        return "Das System kann den angegebenen Pfad nicht finden";
    case EACCES:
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
    default: {
        // strerror may share one buffer between threads; this one is ours.
        char buffer[256];
        return ::strerror_r(e, buffer, sizeof buffer);
    }
    }
}

std::string WithFullStop(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

} // namespace platform
