// No signal-safe cleanup in the standard library: the handler removes the registered files itself.
#include "interrupt_cleanup.h"
#include "temporary_slots.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace novrek {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slot states");

TemporarySlot g_temporary_slots[AtomicOutputFile::MAX_OPEN_OUTPUTS];

namespace {

// Set by the signal handler: the process is ending, and no temporary file may be made, renamed or removed
// from then on.
std::atomic<bool> g_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");
// The threads within a TemporaryChange, which the handler waits for.
std::atomic<int> g_changes_under_way{0};

void RemoveTemporariesAndDie(int signal_number) {
  // Whichever thread took the signal, the others go on meanwhile: from here none begins a change, and those
  // under way end within a few system calls, after which every slot stays as it is.
  g_ending.store(true);
  while (g_changes_under_way.load() != 0) {
  }
  for (TemporarySlot& slot : g_temporary_slots)
    if (slot.state.load() == SLOT_ACTIVE) unlink(slot.path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

int ClaimTemporarySlot(FileError& failure) {
  for (int i = 0; i < AtomicOutputFile::MAX_OPEN_OUTPUTS; ++i) {
    int free = SLOT_FREE;
    if (g_temporary_slots[i].state.compare_exchange_strong(free, SLOT_FILLING)) return i;
  }
  failure = {"create", EMFILE};
  return -1;
}

TemporaryChange::TemporaryChange() {
  g_changes_under_way.fetch_add(1);
  if (!g_ending.load()) return;
  g_changes_under_way.fetch_sub(1);
  for (;;) pause();
}

TemporaryChange::~TemporaryChange() { g_changes_under_way.fetch_sub(1); }

void InstallInterruptCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTemporariesAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : CLEANUP_SIGNALS) {
    struct sigaction previous;
    // A signal that the caller chose to ignore (nohup, a shell's background job) stays ignored.
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
  // A file-size limit then makes a write fail with EFBIG, which is reported like any other write failure,
  // instead of killing the process with a temporary file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace novrek
