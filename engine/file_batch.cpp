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
// next startable ones to the pool. A large file's conversion takes a crew from the same pool, which always
// has two workers free for it (worker_pool.h): the batch keeps fewer files in flight than that.
#include "file_batch.h"

#include <sys/stat.h>

#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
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
  bool shown = false;  // some of its lines are printed
  // Under its own mutex, taken after the batch's where both are: its lines not yet printed, handed over by
  // its worker at every flush.
  std::mutex held_mutex;
  std::string held;
};

class Batch {
 public:
  // `at_once` files in flight at most, on `pool`.
  Batch(const std::vector<BatchFile>& files, const ConvertBatchFile& convert, WorkerPool& pool, int at_once);
  // The caller's loop: prints every file's lines in order; returns once the last is printed and every file's
  // call has returned.
  void Print(Console& console);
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
    void Take(std::string_view text) override { pending_.append(text); }
    void Show() override;

   private:
    Batch& batch_;
    std::size_t index_;
    std::string pending_;
  };

  // Under the mutex: marks a file started.
  void Begin(std::size_t index);
  // Under the mutex: hands every file that may start now to the pool.
  void Dispatch();
  // Under the mutex: a file's call ended so.
  void End(std::size_t index, FileResult result);
  // A file's call, on a worker of the pool.
  void Run(std::size_t index, int worker);
  // Under the mutex: the first file that may start, or files.size() when none may.
  std::size_t Startable() const;
  bool MayStart(std::size_t index) const;

  const ConvertBatchFile& convert_;
  WorkerPool& pool_;
  const int at_once_;
  const std::size_t window_;
  std::vector<FileJob> jobs_;
  std::mutex mutex_;
  std::condition_variable printer_cv_;  // the front file wrote or ended, or the last call returned
  std::atomic<std::size_t> front_{0};   // files below it are printed; written under the mutex
  std::size_t started_below_ = 0;       // every file below it has started
  bool large_running_ = false;
  bool alone_running_ = false;
  int running_ = 0;  // calls handed to the pool that have not returned
};

// The identity of what a file reads or writes: the inode of an existing file, and the output's name.
std::string InodeKey(const struct stat& info) {
  return "i" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

Batch::Batch(const std::vector<BatchFile>& files, const ConvertBatchFile& convert, WorkerPool& pool, int at_once)
    : convert_(convert),
      pool_(pool),
      at_once_(at_once),
      window_(WINDOW_PER_WORKER * static_cast<std::size_t>(at_once)),
      jobs_(files.size()) {
  std::unordered_map<std::string, std::size_t> last_with;  // key -> the latest file that has it
  const bool threads = ThreadsWanted();
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<std::string> keys = {"n" + files[i].output_name};
    struct stat info;
    if (stat(files[i].input_path.c_str(), &info) == 0) {
      keys.push_back(InodeKey(info));
      jobs_[i].large = threads && S_ISREG(info.st_mode) && info.st_size >= PARALLEL_MIN_SIZE;
    } else {
      keys.push_back("p" + files[i].input_path);
    }
    if (stat(files[i].output_name.c_str(), &info) == 0) keys.push_back(InodeKey(info));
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
  if (job.alone) return running_ == 0 && started_below_ == index;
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
    pool_.Submit([this, index](int worker) { Run(index, worker); });
  }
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
  if (index == front_ || running_ == 0) printer_cv_.notify_one();
}

void Batch::Run(std::size_t index, int worker) {
  // The worker goes on with the next file that may start, rather than handing it to another worker to wake.
  for (;;) {
    FileResult result;
    {
      Holder holder(*this, index);
      Console console(&holder);
      result = convert_(index, console, worker);
      holder.Show();  // the lines after the last flush, if any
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

void Batch::Holder::Show() {
  if (pending_.empty()) return;
  FileJob& job = batch_.jobs_[index_];
  {
    std::lock_guard<std::mutex> held(job.held_mutex);
    job.held.append(pending_);
  }
  pending_.clear();
  // A file that becomes the one being printed later is looked at then: only this one needs the wake-up.
  if (batch_.front_.load() == index_) {
    std::lock_guard<std::mutex> lock(batch_.mutex_);
    batch_.printer_cv_.notify_one();
  }
}

void Batch::Print(Console& console) {
  std::string lines;
  std::unique_lock<std::mutex> lock(mutex_);
  while (front_ < jobs_.size()) {
    FileJob& job = jobs_[front_];
    // A file that is done has handed over all its lines before it was marked so: look at its state first.
    const bool done = job.state == FileState::Done;
    {
      std::lock_guard<std::mutex> held(job.held_mutex);
      if (!job.held.empty()) job.shown = true;
      lines.append(job.held);
      job.held.clear();
    }
    if (done) {
      ++front_;
      Dispatch();  // the window moved on
      // The lines of files done one after the other go out in one write; those of the file still being
      // converted go out as they come.
      if (front_ < jobs_.size() && lines.size() < PRINT_BATCH) continue;
    } else if (lines.empty()) {
      printer_cv_.wait(lock);
      continue;
    }
    lock.unlock();
    console.Write(lines);
    console.Flush();
    lines.clear();
    lock.lock();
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
  const int threads = ThreadsSet();
  if (threads > 1 && files.size() > 1) {
    const std::shared_ptr<WorkerPool> pool = SharedPool(threads);
    const int at_once = std::min(threads, pool->SingleCallsAtOnce());
    if (at_once > 1) {
      Batch batch(files, convert, *pool, at_once);
      batch.Start();
      batch.Print(console);
      return batch.AllSucceeded();
    }
  }
  // One thread, or too few workers could start: in turn, here.
  bool all_succeeded = true;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (convert(i, console, 0) != FileResult::Done) all_succeeded = false;
  return all_succeeded;
}

}  // namespace novrek::engine
