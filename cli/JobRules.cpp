/*
 * Wraps a picture job in a closure that rethrows JPEG library errors with their code's words
 * appended. With keepMtime, it copies the source's modification time onto the written destination.
 */
#include "cli/JobRules.h"

#include "formats/jpeg/JpegErrorWords.h"
#include "platform/Errors.h"
#include "platform/LongPaths.h"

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
        // timeKnown is false when keepMtime is off or the stat fails, and then no time is set.
        const bool timeKnown = keepMtime && [&] {
            const platform::PathAt at(source);
            return !at.Error() && ::fstatat(at.Folder(), at.Name(), &sourceState, 0) == 0;
        }();
        std::string notes;
        try {
            notes = job(source, destination);
        } catch (const platform::EJPEG& e) {
            const std::string words = platform::JpegErrorWords(e.Code());
            // A code without words is rethrown unchanged.
            if (words.empty()) throw;
            throw platform::EJPEG(e.Message() + " (" + words + ").");
        }
        if (!timeKnown) return notes;
        // UTIME_OMIT keeps the destination's access time; only the modification time is taken from
        // the source, and flag 0 follows links.
        const timespec times[2] = {{0, UTIME_OMIT}, sourceState.st_mtim};
        const platform::PathAt at(destination);
        const int error = at.Error() ? at.Error()
                          : ::utimensat(at.Folder(), at.Name(), times, 0) != 0 ? errno
                                                                                : 0;
        if (error != 0)
            throw platform::Exception("Das Bild ist geschrieben, aber seine Änderungszeit "
                                      "konnte nicht gesetzt werden. " +
                                      platform::SystemErrorText(error));
        return notes;
    };
}

} // namespace cli
