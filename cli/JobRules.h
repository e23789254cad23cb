// What varnelo-cli adds around the picture routines, for every command: the
// JPEG library's message numbers in words, and the source's modification
// time kept on request.
#pragma once

#include "cli/BatchRunner.h"

#include <string>

namespace cli {

// `job` with its JPEG errors worded ("JPEG-Fehler #53 (keine JPEG-Datei)")
// and, with `keepMtime`, the destination given the source's modification
// time once written.
PictureJob WithRunRules(PictureJob job, bool keepMtime);

} // namespace cli
