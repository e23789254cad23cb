#include "cli/JobRules.h"

#include "formats/jpeg/JpegErrorWords.h"
#include "platform/Errors.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace cli {

PictureJob WithRunRules(PictureJob job, bool keepMtime) {
    return [job = std::move(job), keepMtime](const std::string& source,
                                             const std::string& destination) {
        // Taken first: with --overwrite the source is the destination.
        struct stat sourceState {};
        const bool timeKnown = keepMtime && ::stat(source.c_str(), &sourceState) == 0;
        std::string notes;
        try {
            notes = job(source, destination);
        } catch (const platform::EJPEG& e) {
            const std::string words = platform::JpegErrorWords(e.Code());
            if (words.empty()) throw;
            throw platform::EJPEG(e.Message() + " (" + words + ").");
        }
        if (!timeKnown) return notes;
        const timespec times[2] = {{0, UTIME_OMIT}, sourceState.st_mtim};
        if (::utimensat(AT_FDCWD, destination.c_str(), times, 0) != 0)
            throw platform::Exception("Das Bild ist geschrieben, aber seine Änderungszeit "
                                      "konnte nicht gesetzt werden. " +
                                      platform::SystemErrorText(errno));
        return notes;
    };
}

} // namespace cli
