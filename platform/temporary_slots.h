// What the files of platform/ that make, rename or remove temporary files share with the signal handler of
// interrupt_cleanup.h: the slots of the temporary files, and the change of a file and its slot as one step.
// Inside platform/ only; the programs see InstallInterruptCleanup alone.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <climits>

#include "atomic_output.h"
#include "file_types.h"

namespace novrek {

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
