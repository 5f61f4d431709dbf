#pragma once

#include <signal.h>

#include <string>

namespace xmljson {

// Reads the XML file `inputPath` whole, converts it and replaces `outputPath` with the JSON text
// and a newline. Every failure is reported on standard error and leaves the output untouched.
// Returns the exit status: 0 on success, 1 on failure.
//
// A temporary file made on the way is removed when SIGINT, SIGTERM or SIGHUP ends the process,
// which takes those signals on the calling thread: every other thread must keep them blocked.
int convertFile(const std::string &inputPath, const std::string &outputPath);

// SIGINT, SIGTERM and SIGHUP: the signals convertFile takes on its own thread.
sigset_t interruptionSignals();

} // namespace xmljson
