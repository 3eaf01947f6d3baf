// The batch: a scheduler over the matches, whose files run as single calls on the process's worker pool, and
// the caller's thread printing their lines in order.
//
// Why standard output is that of one thread: each file writes its lines into a holder of its own, never onto
// the console; the caller's thread prints the holders strictly in the order of the matches, a holder only once
// every earlier one is printed whole, and the first file not yet printed as its lines come. So the bytes on
// standard output are the concatenation, in order, of every file's lines, and each file's lines are what its
// conversion writes, which does not depend on the other files: a file's conversion reads only its own input
// and writes only its own output, except where two files share a name or an inode (one's output is another's
// input, or both write one name), and those are converted in their order, one after the other.
//
// Why nothing waits for ever: a file is handed to the pool when it is the first waiting file in the window
// whose earlier dependants are done, and the front file (the one being printed) has none left unstarted
// before it, so it is always started or startable; every file that ends, and every file printed, hands the
// next startable ones to the pool. A large file's conversion takes a crew from the same pool (the engine's is
// SharedPool of the same thread count), which always has two workers free for it (worker_pool.h): the batch
// keeps fewer files in flight than that.
//
// Where memory runs out: a file that cannot be handed to the pool waits for the next worker that ends a file,
// which takes it without the pool's queue. A file whose lines cannot be held any longer waits for its turn to
// be printed and then writes them straight on the console; the alone rule does not count it, since it writes
// nothing while it waits. Where no file is running but those that wait so, the caller's thread converts the
// front file itself, its lines straight on the console: so the front file is always started or startable
// still. A conversion that throws std::bad_alloc fails its file on its line.
#include "file_batch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>

#include "chunked_engine.h"
#include "worker_pool.h"

namespace novrek::engine {
namespace {

// Files beyond the one being printed that may be started, per worker: they bound the lines held back.
constexpr std::size_t WINDOW_PER_WORKER = 4;
// The most bytes of finished files' lines gathered into one write.
constexpr std::size_t PRINT_BATCH = 64 * 1024;

enum class FileState : uint8_t { Waiting, Running, Done };

struct FileJob {
  // Set before the workers start, read-only afterwards.
  std::vector<std::size_t> after;  // files that must be done first
  bool large = false;              // goes to the engine's crew: one at a time, in the order of the matches
  // Under the batch's mutex: written by the worker that runs it and read by the printer.
  FileState state = FileState::Waiting;
  bool succeeded = false;
  bool alone = false;  // to run again with nothing beside it: it failed for room while others wrote
  bool shown = false;  // some of its lines are printed, or written straight on the console
  // Under its own mutex, taken after the batch's where both are: its lines not yet printed, handed over by
  // its worker at every flush.
  std::mutex held_mutex;
  std::string held;
};

// A console that hands its text on to another and notes whether any came.
class NotingSink : public ConsoleSink {
 public:
  explicit NotingSink(Console& console) : console_(console) {}
  void Take(std::string_view text) override {
    took_any_ = true;
    console_.Write(text);
  }
  void Show() override { console_.Flush(); }
  bool TookAny() const { return took_any_; }

 private:
  Console& console_;
  bool took_any_ = false;
};

// Ends the line of a file whose conversion ran out of memory; `named`: its name is on the line already.
FileResult ReportOutOfMemory(Console& console, const BatchFile& file, bool named) {
  if (!named) {
    console.Write(file.shown_name);
    console.WriteChar(' ');
  }
  console.Write("cannot convert: ");
  console.Write(std::strerror(ENOMEM));
  console.EndLine();
  return FileResult::Failed;
}

// Converts file `index` on the caller's thread, its lines straight on `console`.
FileResult ConvertHere(const ConvertBatchFile& convert, const BatchFile& file, std::size_t index, Console& console,
                       int worker) {
  NotingSink noting(console);
  Console noted(&noting);
  try {
    return convert(index, noted, worker);
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory(noted, file, noting.TookAny());
  }
}

class Batch {
 public:
  // `at_once` files in flight at most, on `pool`; their lines on `console`.
  Batch(const std::vector<BatchFile>& files, const ConvertBatchFile& convert, WorkerPool& pool, int at_once,
        Console& console);
  // The caller's loop: prints every file's lines in order; returns once the last is printed and every file's
  // call has returned.
  void Print();
  bool AllSucceeded() const;
  // Hands the first files to the pool.
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    Dispatch();
  }

 private:
  // One file's lines: collected by its worker alone, handed over to the file's held lines at every flush,
  // and then shown by waking the printer if the file is the one being printed.
  class Holder : public ConsoleSink {
   public:
    Holder(Batch& batch, std::size_t index) : batch_(batch), index_(index) {}
    void Take(std::string_view text) override;
    void Show() override;
    // After the conversion: hands over the lines after the last flush.
    void Finish();
    bool TookAny() const { return took_any_; }

   private:
    // Moves the pending lines to the file's held ones; false where they could not be had together.
    bool HandOver();
    // Waits until the file is the one being printed and nothing of it is held or unwritten, and from then on
    // writes its lines straight on the console.
    void WriteStraight();

    Batch& batch_;
    std::size_t index_;
    std::string pending_;
    bool straight_ = false;
    bool took_any_ = false;
  };

  // Under the mutex: marks a file started.
  void Begin(std::size_t index);
  // Under the mutex: hands every file that may start now to the pool.
  void Dispatch();
  // Under the mutex: a file that the pool could not take waits again.
  void Unbegin(std::size_t index);
  // The caller's thread, under the mutex (in `lock`): converts the front file itself when no worker may;
  // says whether it did.
  bool ConvertFrontHere(std::unique_lock<std::mutex>& lock);
  // Under the mutex: moves the front file's held lines onto `lines`; false where some are left.
  bool TakeHeld(FileJob& job, std::string& lines);
  // Under the mutex: whether `lines` holds text not yet written; wakes a file that waits for it to be written.
  void SetPrinterHolds(bool holds);
  // Under the mutex: a file's call ended so.
  void End(std::size_t index, FileResult result);
  // A file's call, on a worker of the pool.
  void Run(std::size_t index, int worker);
  // Under the mutex: the first file that may start, or files.size() when none may.
  std::size_t Startable() const;
  bool MayStart(std::size_t index) const;

  const std::vector<BatchFile>& files_;
  const ConvertBatchFile& convert_;
  WorkerPool& pool_;
  Console& console_;
  const int at_once_;
  const std::size_t window_;
  std::vector<FileJob> jobs_;
  std::mutex mutex_;
  std::condition_variable printer_cv_;  // the front file wrote or ended, a file waits to write, the last call returned
  std::condition_variable straight_cv_;  // the files that wait to write their lines straight: the front moved on
  std::atomic<std::size_t> front_{0};   // files below it are printed; written under the mutex
  std::size_t started_below_ = 0;       // every file below it has started
  bool large_running_ = false;
  bool alone_running_ = false;
  int running_ = 0;  // calls handed to the pool that have not returned
  int waiting_to_write_ = 0;   // of them, those that wait for their turn to write their lines straight
  bool printer_holds_ = false; // the printer holds lines of earlier files not yet written
};

// The identity of what a file reads or writes: the inode of an existing file, and the output's name.
std::string InodeKey(const struct stat& info) {
  return "i" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

Batch::Batch(const std::vector<BatchFile>& files, const ConvertBatchFile& convert, WorkerPool& pool, int at_once,
             Console& console)
    : files_(files),
      convert_(convert),
      pool_(pool),
      console_(console),
      at_once_(at_once),
      window_(WINDOW_PER_WORKER * static_cast<std::size_t>(at_once)),
      jobs_(files.size()) {
  std::unordered_map<std::string, std::size_t> last_with;  // key -> the latest file that has it
  const bool threads = ThreadsWanted();
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<std::string> keys;
    struct stat info;
    if (!files[i].input_path.empty()) {
      if (stat(files[i].input_path.c_str(), &info) == 0) {
        keys.push_back(InodeKey(info));
        jobs_[i].large = threads && S_ISREG(info.st_mode) && info.st_size >= PARALLEL_MIN_SIZE;
      } else {
        keys.push_back("p" + files[i].input_path);
      }
    }
    if (!files[i].output_name.empty()) {
      keys.push_back("n" + files[i].output_name);
      if (stat(files[i].output_name.c_str(), &info) == 0) keys.push_back(InodeKey(info));
    }
    for (const std::string& key : keys) {
      auto found = last_with.find(key);
      if (found == last_with.end()) {
        last_with.emplace(key, i);
      } else if (found->second != i) {  // a file whose output replaces its own input depends on nothing for it
        jobs_[i].after.push_back(found->second);
        found->second = i;
      }
    }
  }
}

bool Batch::MayStart(std::size_t index) const {
  const FileJob& job = jobs_[index];
  if (job.state != FileState::Waiting) return false;
  for (std::size_t before : job.after)
    if (jobs_[before].state != FileState::Done) return false;
  // A file's second try runs alone: every earlier file done, none running. A large file runs on the engine's
  // crew, one at a time, once every earlier file has started; smaller ones go on beside it.
  if (job.alone) return running_ == waiting_to_write_ && started_below_ == index;
  if (job.large) return !large_running_ && started_below_ == index;
  return true;
}

std::size_t Batch::Startable() const {
  if (alone_running_ || running_ >= at_once_) return jobs_.size();
  const std::size_t end = std::min(jobs_.size(), front_ + window_);
  for (std::size_t i = started_below_; i < end; ++i) {
    if (MayStart(i)) return i;
    // Nothing after a file that waits to run alone or on the crew starts before it does.
    if ((jobs_[i].large || jobs_[i].alone) && jobs_[i].state == FileState::Waiting) return jobs_.size();
  }
  return jobs_.size();
}

void Batch::Begin(std::size_t index) {
  FileJob& job = jobs_[index];
  job.state = FileState::Running;
  ++running_;
  if (job.alone) alone_running_ = true;
  if (job.large) large_running_ = true;
  while (started_below_ < jobs_.size() && jobs_[started_below_].state != FileState::Waiting) ++started_below_;
}

void Batch::Dispatch() {
  for (std::size_t index; (index = Startable()) < jobs_.size();) {
    Begin(index);
    try {
      pool_.Submit([this, index](int worker) { Run(index, worker); });
    } catch (const std::bad_alloc&) {  // the pool's queue: the next worker that ends a file takes it
      Unbegin(index);
      printer_cv_.notify_one();
      return;
    }
  }
}

void Batch::Unbegin(std::size_t index) {
  FileJob& job = jobs_[index];
  job.state = FileState::Waiting;
  --running_;
  if (job.alone) alone_running_ = false;
  if (job.large) large_running_ = false;
  started_below_ = std::min(started_below_, index);
}

void Batch::End(std::size_t index, FileResult result) {
  FileJob& job = jobs_[index];
  --running_;
  const bool alone = job.alone;
  if (alone) alone_running_ = false;
  if (job.large) large_running_ = false;
  if (result == FileResult::FailedForRoom && !alone && !job.shown) {
    // Its output is discarded and its input untouched: the try leaves nothing but its lines, which go.
    std::lock_guard<std::mutex> held(job.held_mutex);
    job.held.clear();
    job.alone = true;
    job.state = FileState::Waiting;
    started_below_ = std::min(started_below_, index);
  } else {
    job.succeeded = result == FileResult::Done;
    job.state = FileState::Done;
  }
  // The printer looks at the front file, and, at the end, waits for the last call to return.
  if (index == front_ || running_ == waiting_to_write_) printer_cv_.notify_one();
}

void Batch::Run(std::size_t index, int worker) {
  // The worker goes on with the next file that may start, rather than handing it to another worker to wake.
  for (;;) {
    FileResult result;
    {
      Holder holder(*this, index);
      Console console(&holder);
      try {
        result = convert_(index, console, worker);
      } catch (const std::bad_alloc&) {
        result = ReportOutOfMemory(console, files_[index], holder.TookAny());
      }
      holder.Finish();
    }
    // The printer returns, and the batch ends, once the last call has let the lock go.
    std::lock_guard<std::mutex> lock(mutex_);
    End(index, result);
    const std::size_t next = Startable();
    if (next < jobs_.size()) Begin(next);
    Dispatch();
    if (next == jobs_.size()) return;
    index = next;
  }
}

void Batch::Holder::Take(std::string_view text) {
  took_any_ = true;
  if (!straight_) {
    try {
      pending_.append(text);
      return;
    } catch (const std::bad_alloc&) {
      WriteStraight();
    }
  }
  batch_.console_.Write(text);
}

void Batch::Holder::Show() {
  if (straight_) {
    batch_.console_.Flush();
    return;
  }
  if (pending_.empty() || !HandOver()) return;  // lines that could not be handed over go at the next flush
  // A file that becomes the one being printed later is looked at then: only this one needs the wake-up.
  if (batch_.front_.load() == index_) {
    std::lock_guard<std::mutex> lock(batch_.mutex_);
    batch_.printer_cv_.notify_one();
  }
}

void Batch::Holder::Finish() {
  Show();
  if (straight_ || pending_.empty()) return;
  WriteStraight();
  batch_.console_.Flush();
}

bool Batch::Holder::HandOver() {
  FileJob& job = batch_.jobs_[index_];
  std::lock_guard<std::mutex> held(job.held_mutex);
  if (job.held.empty()) {
    job.held.swap(pending_);
    return true;
  }
  try {
    job.held.append(pending_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  pending_.clear();
  return true;
}

void Batch::Holder::WriteStraight() {
  FileJob& job = batch_.jobs_[index_];
  std::unique_lock<std::mutex> lock(batch_.mutex_);
  ++batch_.waiting_to_write_;
  batch_.printer_cv_.notify_one();  // the front file may now be the caller's to convert, or to run alone
  batch_.straight_cv_.wait(lock, [&] {
    if (batch_.front_.load() != index_ || batch_.printer_holds_) return false;
    std::lock_guard<std::mutex> held(job.held_mutex);
    return job.held.empty();
  });
  --batch_.waiting_to_write_;
  job.shown = true;
  straight_ = true;
  lock.unlock();
  // The printer writes nothing more of this file: it holds none of its lines and is given none.
  batch_.console_.Write(pending_);
  pending_.clear();
}

bool Batch::TakeHeld(FileJob& job, std::string& lines) {
  std::lock_guard<std::mutex> held(job.held_mutex);
  if (job.held.empty()) return true;
  job.shown = true;
  if (lines.empty()) {
    lines.swap(job.held);
    return true;
  }
  try {
    lines.append(job.held);
  } catch (const std::bad_alloc&) {
    return false;  // taken once `lines` is written
  }
  job.held.clear();
  return true;
}

void Batch::SetPrinterHolds(bool holds) {
  printer_holds_ = holds;
  if (!holds && waiting_to_write_ > 0) straight_cv_.notify_all();
}

bool Batch::ConvertFrontHere(std::unique_lock<std::mutex>& lock) {
  const std::size_t index = front_;
  // Files running, if any, all wait for their turn to write: the front file has no worker and gets none.
  if (running_ != waiting_to_write_ || !MayStart(index)) return false;
  Begin(index);
  jobs_[index].shown = true;  // its lines go straight out: no second try
  lock.unlock();
  const FileResult result = ConvertHere(convert_, files_[index], index, console_, BATCH_WORKER_LIMIT - 1);
  lock.lock();
  End(index, result);
  return true;
}

void Batch::Print() {
  std::string lines;
  std::unique_lock<std::mutex> lock(mutex_);
  while (front_ < jobs_.size()) {
    FileJob& job = jobs_[front_];
    // A file that is done has handed over all its lines before it was marked so: look at its state first.
    const bool done = job.state == FileState::Done;
    const bool taken_whole = TakeHeld(job, lines);
    if (done && taken_whole) {
      ++front_;
      SetPrinterHolds(!lines.empty());
      Dispatch();  // the window moved on
      // The lines of files done one after the other go out in one write; those of the file still being
      // converted go out as they come.
      if (front_ < jobs_.size() && lines.size() < PRINT_BATCH) continue;
    } else if (lines.empty()) {
      SetPrinterHolds(false);
      // No worker can take the front file: it is converted here.
      if (job.state == FileState::Waiting && ConvertFrontHere(lock)) continue;
      printer_cv_.wait(lock);
      continue;
    }
    SetPrinterHolds(true);
    lock.unlock();
    console_.Write(lines);
    console_.Flush();
    lines.clear();
    lock.lock();
    SetPrinterHolds(false);
  }
  // Every file is printed; the last calls may still be on their way out of Run.
  printer_cv_.wait(lock, [this] { return running_ == 0; });
}

bool Batch::AllSucceeded() const {
  for (const FileJob& job : jobs_)
    if (!job.succeeded) return false;
  return true;
}

}  // namespace

FileResult ReportFileFailure(Console& console, const FileError& failure) {
  console.Write(DescribeFailure(failure));
  console.EndLine();
  return failure.error == ENOSPC || failure.error == EDQUOT ? FileResult::FailedForRoom : FileResult::Failed;
}

bool RunBatch(const std::vector<BatchFile>& files, Console& console, const ConvertBatchFile& convert) {
  if (files.size() > 1) {
    std::shared_ptr<WorkerPool> pool;
    std::unique_ptr<Batch> batch;
    try {
      const int threads = ThreadsSet();
      if (threads > 1) {
        pool = SharedPool(threads);
        const int at_once = std::min(threads, pool->SingleCallsAtOnce());
        if (at_once > 1) batch = std::make_unique<Batch>(files, convert, *pool, at_once, console);
      }
    } catch (const std::bad_alloc&) {  // the pool's or the batch's memory: in turn, here
    }
    if (batch) {
      batch->Start();
      batch->Print();
      return batch->AllSucceeded();
    }
  }
  // One thread, too few workers could start, or no memory for them: in turn, here.
  bool all_succeeded = true;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (ConvertHere(convert, files[i], i, console, 0) != FileResult::Done) all_succeeded = false;
  return all_succeeded;
}

}  // namespace novrek::engine
