// The CGI process's answer on standard output, and the termination signals
// around it.
//
// Used by the CGI response (CGIApp) to write the answer once. A web server
// may end its CGI program (SIGTERM) as soon as it has read a complete answer,
// while the program is still doing its exit work; that work (unloading
// libraries that save their settings, writing settings files) must not be cut
// short by it. The one thing to know before changing this: only the signals
// that are at their default action when the answer goes out are taken over
// (one that the program's starter left ignored stays ignored), and from the
// moment every byte of the answer is out they wait for the process's normal
// end, which discards them. On Windows the console control events take the
// signals' place (platform/windows/cgi/CGIOutput.cpp).
#pragma once

#include <string>

// Writes `answer` whole to standard output (after anything still buffered in
// the C stream). A termination signal (SIGTERM, SIGINT, SIGHUP) that arrives
// before the last byte is out ends the process as its default action does,
// also while a write waits for the reader; once every byte is out, such a
// signal no longer ends the process, which finishes its exit steps and exits
// as usual. False when the answer could not be written (the signals then keep
// their default action).
bool WriteAnswer(const std::string& answer);
