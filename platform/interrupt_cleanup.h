// The signal cleanup of the named temporary files that uncommitted outputs leave while they are written.
#pragma once

namespace novrek {

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary file of an uncommitted output before the
// process ends with the signal's default action, and ignores SIGXFSZ so that a file-size limit is a write
// failure. Any thread may take the signal: the handler waits for the temporary files that other threads are
// making, renaming or removing, and a thread that would begin another one after it stops there until the
// process ends. Call once at start-up, in a program: the library leaves its host's signal actions as they
// are.
void InstallInterruptCleanup();

}  // namespace novrek
