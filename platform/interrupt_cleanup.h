// The signal cleanup of the named temporary files that uncommitted outputs leave while they are written.
#pragma once

#include <signal.h>

#include <atomic>
#include <climits>

#include "atomic_output.h"
#include "file_types.h"

namespace novrek {

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary file of an uncommitted output before the
// process ends with the signal's default action, and ignores SIGXFSZ so that a file-size limit is a write
// failure. Any thread may take the signal: the handler waits for the temporary files that other threads are
// making, renaming or removing, and a thread that would begin another one after it stops there until the
// process ends. Call once at start-up, in a program: the library leaves its host's signal actions as they
// are.
void InstallInterruptCleanup();

// What the files of platform/ that make, rename or remove temporary files share with the handler.

// The temporary files of the outputs being written, for the signal handler. A slot is claimed (FILLING),
// gets its path, becomes ACTIVE once its file exists, and is FREE again after the rename or the removal; it
// changes only within a TemporaryChange.
enum SlotState : int { SLOT_FREE, SLOT_FILLING, SLOT_ACTIVE };

struct TemporarySlot {
  std::atomic<int> state{SLOT_FREE};
  char path[PATH_MAX + 1];
};

extern TemporarySlot g_temporary_slots[AtomicOutputFile::MAX_OPEN_OUTPUTS];

// A free slot, or -1 where more outputs are open at once than the signal cleanup can track.
int ClaimTemporarySlot(FileError& failure);

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Holds the cleanup signals back from this thread for its lifetime.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : CLEANUP_SIGNALS) sigaddset(&blocked, s);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// A named temporary file and its slot changing together: made and registered, renamed and released, removed
// and released. A signal handler on another thread waits until the change is complete, so it finds every
// file there is; on this thread the signals wait instead, since the handler would wait for itself. Once the
// process is ending no change begins: the thread stops here for the few moments left. No allocation within,
// which could wait for a lock that the interrupted thread holds.
class TemporaryChange {
 public:
  TemporaryChange();
  ~TemporaryChange();

 private:
  SignalBlock held_;  // made first and undone last
};

}  // namespace novrek
