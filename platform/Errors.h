// The exception hierarchy of the platform layer. Messages are UTF-8 and German,
// worded as the user sees them in the error report.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::exception {
public:
    explicit Exception(std::string message, std::string cause = "")
        : message_(std::move(message)), cause_(std::move(cause)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    // A German sentence on what exactly is wrong, where the message is a
    // fixed text that says little ("Stream-Lesefehler") or is English (the
    // PNG codec's); empty when the message says it all. The window shows
    // the message alone, the command line the cause with the message after it.
    const std::string& Cause() const noexcept { return cause_; }

private:
    std::string message_;
    std::string cause_;
};

// Streams and files.
class EStreamError : public Exception {
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
public:
    // "Datei %s kann nicht geöffnet werden. %s"
    EFOpenError(const std::string& path, const std::string& systemText);
    // Its parts, for the command line, which quotes every path it shows.
    const std::string& Path() const noexcept { return path_; }
    const std::string& SystemText() const noexcept { return systemText_; }

private:
    std::string path_, systemText_;
};
class EFCreateError : public EStreamError {
public:
    // "Datei "%s" kann nicht erstellt werden. %s"
    EFCreateError(const std::string& path, const std::string& systemText);
};
class EFolderSyncError : public EStreamError {
public:
    // "Datei "%s" ist geschrieben, ihr Ordner konnte aber nicht auf dem
    // Datenträger gesichert werden; nach einem Stromausfall kann sie fehlen. %s":
    // after the rename, when the folder's sync fails.
    EFolderSyncError(const std::string& path, const std::string& systemText);
};
class EReadError : public EStreamError {
public:
    explicit EReadError(std::string cause = "")
        : EStreamError("Stream-Lesefehler", std::move(cause)) {}
};
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream-Schreibfehler") {}
};

// Pictures.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
    EInvalidGraphic() : Exception("Bitmap ist ungültig") {}
    // "Bitmap ist ungültig", with what is wrong as its cause.
    static EInvalidGraphic Because(std::string cause) {
        return EInvalidGraphic("Bitmap ist ungültig", std::move(cause));
    }
};
class EJPEG : public EInvalidGraphic {
public:
    // A fatal error of the JPEG library: "JPEG-Fehler #%d".
    explicit EJPEG(int libraryCode);
    // A JPEG the library reads but this program cannot show.
    explicit EJPEG(std::string message) : EInvalidGraphic(std::move(message)) {}
    int Code() const noexcept { return code_; }

private:
    int code_ = -1;
};
class EOutOfResources : public Exception {
public:
    EOutOfResources() : Exception("Systemressourcen erschöpft.") {}
    using Exception::Exception;
};
class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Zu wenig Arbeitsspeicher") {}
};

// Conversions.
class EConvertError : public Exception {
    using Exception::Exception;
};

// The system's text for an errno value, in German for the errors users meet
// with files; any other value is named by its number, the C library's
// English text in brackets after it.
std::string SystemErrorText(int errnoValue);

// The standard error report's rule: a full stop is appended when the last
// character of the message sorts after ".".
std::string WithFullStop(const std::string& message);

} // namespace platform
