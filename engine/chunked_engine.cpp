// The chunk ring, the workers, the tasks' slots and the ordered writer.
//
// Who waits for whom, and why nothing waits for ever:
//  - The writer follows the file's path: the task it writes ("current") is the exact conversion of the file
//    up to where it stitches. A task that the path goes past without a stitch is cancelled at once; a task that
//    is waited for has always been started, since tasks start in chunk order and the cancelled ones give their
//    worker and slot back.
//  - Before a task waits for anything (a chunk, room in its ring), it ends its head: nobody waits for the head
//    of a task that waits.
//  - A chunk stays in the ring while a running task may still read it; the current task reads the lowest
//    chunk of all, so the chunks after it always have room. Reads are claimed in order, one read of a group of
//    chunks at a time, by any worker that needs a chunk of a group not yet read, or that has no task to start
//    and finds room for the next group, or (a file's, when no worker is idle) by a task past its head. A
//    file's groups may be read by several workers at once; a stream's only by one at a time, which keeps its
//    reads in order.
//  - Each kind of wait is woken by what it waits for: a task waiting for a chunk when the chunk's group has
//    been read, when the next group finds room (it may read it), when it is cancelled, and at the end.
//  - Counting needs no order: the ring is cut into one piece per worker, and every worker reads and counts
//    the file's next piece-sized stretch in its own piece until the data ends. Nobody waits for anybody.
#include "chunked_engine.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "thread_count.h"
#include "worker_threads.h"

namespace novrek::engine {

// One task in flight. Every field is read and written under the engine's mutex, with the exceptions said at
// the field: "task" is the worker that runs the task, "writer" the caller's thread that writes the outputs.
struct Slot {
  bool in_use = false;   // set by the worker that starts it (TryStart), cleared by Release
  uint64_t task = 0;     // its chunk, set at its start
  bool finished = false;  // set by the task at its end (RecordEnd)
  bool passed = false;   // the file's path went past it: its output is not needed (PassBelow)
  bool current = false;  // the writer is writing it (set and cleared by the writer, and by TryStart for task 0)
  uint64_t low_chunk = 0;  // the lowest chunk it may still read, raised by the task (NextChunk)
  uint64_t target = 0;  // the chunk whose head it compares against next (PassedTarget)
  // Set under the mutex (PassBelow, CancelAll); the task reads it without the lock between its reads.
  std::atomic<bool> cancelled{false};
  // Head records: written by the task alone, without the lock, while head_done is false; read by other tasks
  // (TargetRecords) only once head_done, which only the task sets after its start, under the mutex.
  uint8_t* records = nullptr;
  std::size_t record_count = 0;
  bool head_done = false;
  // Output ring: bytes [consumed, produced) are waiting for the writer; those below skip_until are dropped.
  // The task copies into the ring above `produced` without the lock and then raises `produced`; the writer
  // reads below `produced` without the lock and then raises `consumed` (skip_until is the writer's). So
  // consumed <= produced <= consumed + ring size.
  uint8_t* ring = nullptr;
  uint64_t produced = 0;
  uint64_t consumed = 0;
  uint64_t skip_until = 0;
  bool producer_waiting = false;    // the task waits for room (WriteRing)
  std::condition_variable ring_cv;  // its producer waits here for room
  // How the task ended: set by the task (RecordEnd), read by the writer once `finished`.
  bool end_of_data = false;
  uint64_t output_end = 0;
  uint64_t stitch_task = 0;
  uint64_t stitch_offset = 0;
  int empty_reads = 0;        // its stream's reads past the end of data, when it ended
  int entry_empty_reads = 0;  // those of them made before the file's path entered it (set by the writer)
  int stitch_empty_reads = 0; // the target's, at the stitch point
  uint64_t stitch_position = 0;
};

namespace {

constexpr uint64_t NONE = UINT64_MAX;
// The chunk bound of a read ahead: any group that the ring has room for.
constexpr uint64_t ANY_CHUNK = NONE - 1;
constexpr std::size_t READ_GROUPS = 4;  // the ring holds this many reads
constexpr std::size_t WRITE_MIN = 256 * 1024;
constexpr std::size_t PAGE = 4096;

std::size_t RingSizeFor(const Settings& s) {
  // Room for a chunk's output (the decompressor's is about 1.3 times its input; a task whose output is
  // larger waits for the writer), and at least for everything a head can yield before it ends.
  return std::max<std::size_t>({s.chunk_size + s.chunk_size / 2, 8 * s.head_bytes + 64, 4096});
}

// How a task ended: at the end of data, or stitched at input `position` to task `target`, whose output from
// `target_offset` and whose reads past the end from its `target_empty_reads`-th follow this task's first
// `output_end` bytes.
struct TaskEnd {
  bool end_of_data;
  uint64_t position;
  uint64_t output_end;
  uint64_t target;
  uint64_t target_offset;
  int target_empty_reads;
};

}  // namespace

class Engine {
 public:
  explicit Engine(const Settings& settings);
  ~Engine();

  // Where the chunks come from: positional reads of `file` from `start` on, up to `limit` bytes (-1: to its
  // end), or the reads of `stream` in order, to its end.
  struct Input {
    const PositionalSource* file = nullptr;
    uint64_t start = 0;
    int64_t limit = -1;
    ByteSource* stream = nullptr;
  };

  BodyResult Convert(Job& job, const Input& input, ByteSink& output, const uint8_t* prefix, std::size_t prefix_size,
                     ProgressDisplay* display, int64_t progress_base);
  int64_t Count(const PositionalSource& input, int64_t limit, ChunkCounter count, void* context, int& read_error);
  const Settings& settings() const { return settings_; }
  int workers() const { return threads_.Count(); }

  // Called by tasks, from their workers.
  bool NextChunk(ChunkStream& stream);
  void WriteRing(RingSink& sink, const uint8_t* data, std::size_t size);
  long TargetRecords(Task& task, uint64_t target, void* buffer);
  void PassedTarget(Task& task, uint64_t target);
  void FinishHead(Task& task);
  void RecordEnd(Task& task, const TaskEnd& end);

 private:
  enum class Mode { Idle, Convert, Count };
  enum class GroupState : uint8_t { Empty, Reading, Ready };

  void WorkerLoop(int worker);
  Slot* TryStart(uint64_t& task);
  void ConvertTask(int worker, Slot& slot, uint64_t task);
  void CountPieces(int worker);
  Slot* SlotOf(uint64_t task);
  void Release(Slot& slot);
  void PassBelow(uint64_t limit);
  void CancelAll();
  bool AnyRunning() const;
  uint64_t NeededFrom() const;
  // The blocks whose displays can be shown: those that begin below `converted_to` and whose end, or the data's
  // end within them, has been read.
  uint64_t BlocksToShow(uint64_t shown, uint64_t converted_to, uint64_t bytes_counted) const {
    const bool all_counted = eof_ && shown_below_ >= total_chunks_;
    for (; shown * BLOCK_SIZE < converted_to; ++shown) {
      if (all_counted && shown * BLOCK_SIZE >= bytes_counted) break;  // no such block
      if ((shown + 1) * BLOCK_SIZE > bytes_counted && !all_counted) break;
    }
    return shown;
  }
  bool Known(uint64_t chunk) const { return chunk < ready_chunks_ || (eof_ && chunk >= total_chunks_); }
  // Reads the next group if it is not beyond the one holding `chunk` and its room in the ring is free.
  // Unlocks around the read. False when nothing could be read.
  bool ReadUpTo(std::unique_lock<std::mutex>& lock, uint64_t chunk);
  const uint8_t* ChunkData(uint64_t chunk) const;
  void WakeMain() {
    if (main_waiting_) main_cv_.notify_one();
  }
  // Each kind of wait has its own condition, woken only when somebody waits on it.
  void WakeStarters() { start_cv_.notify_all(); }
  void WakeInputWaiters() {
    if (input_waiters_ > 0) input_cv_.notify_all();
  }
  void WakeHeadWaiters() {
    if (head_waiters_ > 0) head_cv_.notify_all();
  }
  void WakeEveryone();
  // A chunk may have been released: its room may take the next read. Only then do the waiting tasks and an
  // idle worker look; the tasks waiting for a chunk that is being read are woken when it is ready.
  void RoomMayBeFree() {
    if (!NextGroupHasRoom()) return;
    WakeInputWaiters();
    if (idle_workers_ > 0) start_cv_.notify_one();  // to read it ahead
  }
  bool NextGroupHasRoom() const {
    const uint64_t g = groups_claimed_;
    return mode_ == Mode::Convert && !failed_ && !eof_ && !stream_reading_ &&
           group_state_[g % READ_GROUPS] != GroupState::Reading &&
           (g < READ_GROUPS || (g - READ_GROUPS + 1) * settings_.chunks_per_read <= NeededFrom());
  }
  void StartFile(Mode mode, const Input& input);
  // One group's read, without the lock: its byte count, fewer than `size` only at the end, or -1.
  std::ptrdiff_t ReadGroup(uint64_t offset, uint8_t* at, std::size_t size, int& error);
  void EndJob(std::unique_lock<std::mutex>& lock);

  const Settings settings_;
  const std::size_t chunks_in_ring_;
  const std::size_t group_bytes_;
  const std::size_t ring_size_;
  const std::size_t write_min_;
  std::size_t record_capacity_ = 0;
  std::size_t record_bytes_ = 0;
  std::unique_ptr<uint8_t[]> input_;
  std::vector<std::size_t> chunk_length_;
  std::vector<Slot> slots_;
  std::unique_ptr<uint8_t[]> slot_memory_;
  std::vector<std::unique_ptr<uint8_t[]>> scratch_;
  WorkerThreads threads_;

  std::mutex mutex_;
  std::condition_variable start_cv_;  // idle workers, for a task to start
  std::condition_variable input_cv_;  // tasks, for a chunk
  std::condition_variable head_cv_;   // tasks, for another task's head
  std::condition_variable main_cv_;
  int input_waiters_ = 0;
  int idle_workers_ = 0;
  int head_waiters_ = 0;
  bool main_waiting_ = false;
  bool stopping_ = false;
  uint64_t generation_ = 0;
  int workers_in_job_ = 0;

  // The file at hand.
  Mode mode_ = Mode::Idle;
  Job* job_ = nullptr;
  Input input_from_;
  bool stream_reading_ = false;  // a stream's group is being read
  ChunkCounter counter_ = nullptr;
  void* counter_context_ = nullptr;
  bool over_ = false;
  bool failed_ = false;
  int read_error_ = 0;
  std::vector<GroupState> group_state_;
  uint64_t groups_claimed_ = 0;  // groups below this are being read or have been
  uint64_t ready_chunks_ = 0;    // chunks below this have been read, in order
  bool eof_ = false;
  uint64_t total_chunks_ = NONE;
  uint64_t next_to_start_ = 0;
  uint64_t skip_below_ = 0;
  uint64_t current_task_ = 0;
  uint64_t shown_below_ = 0;    // chunks whose length the writer has counted for the displays
  // Counting: the next stretch to claim, the workers still counting, where a read found the data's end, and
  // the furthest byte any read found.
  std::size_t piece_bytes_ = 0;
  std::atomic<uint64_t> next_piece_{0};
  int counters_left_ = 0;
  uint64_t count_end_ = NONE;
  uint64_t count_reach_ = 0;
};

namespace {

bool SameSettings(const Settings& a, const Settings& b) {
  return a.chunk_size == b.chunk_size && a.chunks_per_read == b.chunks_per_read && a.head_bytes == b.head_bytes &&
         a.threads == b.threads;
}

// The process's engine, made at the first input large enough and kept (made anew when a test changes the
// settings). One conversion at a time uses it: g_engine_mutex is held for the whole of each, so callers in
// several threads (the library's) take turns.
std::mutex g_engine_mutex;
std::unique_ptr<Engine> g_engine;
// The settings under which no engine could run: fewer than two workers started (a task limit, or no room for
// their stacks), or its buffers could not be had. Their conversions stay on the caller's thread.
std::unique_ptr<Settings> g_engine_refused;

// Under g_engine_mutex: the engine for the current settings, or null where it cannot run.
Engine* LockedEngine() {
  const Settings& wanted = CurrentSettings();
  if (g_engine && SameSettings(g_engine->settings(), wanted)) return g_engine.get();
  if (g_engine_refused && SameSettings(*g_engine_refused, wanted)) return nullptr;
  g_engine.reset();
  try {
    g_engine = std::make_unique<Engine>(wanted);
  } catch (const std::bad_alloc&) {  // its buffers
    g_engine.reset();
  }
  // The task on the file's path may wait for the next task's head, which needs a worker of its own.
  if (g_engine && g_engine->workers() >= 2) return g_engine.get();
  g_engine.reset();
  g_engine_refused = std::make_unique<Settings>(wanted);
  return nullptr;
}

}  // namespace

Settings& CurrentSettings() {
  static Settings settings;
  return settings;
}

int ThreadsSet() { return CurrentSettings().threads != 0 ? CurrentSettings().threads : ThreadCount(); }

bool ThreadsWanted() { return ThreadsSet() > 1; }

bool EngineAvailable() {
  std::lock_guard<std::mutex> lock(g_engine_mutex);
  return LockedEngine() != nullptr;
}

bool UseThreads(int64_t size) { return ThreadsWanted() && size >= PARALLEL_MIN_SIZE && EngineAvailable(); }

Engine::Engine(const Settings& settings)
    : settings_(settings),
      chunks_in_ring_(READ_GROUPS * settings.chunks_per_read),
      group_bytes_(settings.chunks_per_read * settings.chunk_size),
      ring_size_(RingSizeFor(settings)),
      write_min_(std::min(WRITE_MIN, RingSizeFor(settings) / 2)) {
  // The task on the file's path may wait for the next task's head, which needs a worker of its own.
  const int threads = std::max(2, settings.threads != 0 ? settings.threads : ThreadCount());
  // Enough tasks in flight for every worker and eight more, so that the writer's task and the next ones seldom
  // wait for a slot while finished tasks wait to be written.
  const std::size_t slot_count = static_cast<std::size_t>(threads + 8);
  // Every buffer is touched here, once: the memory is the same for every file.
  input_.reset(new uint8_t[chunks_in_ring_ * settings.chunk_size]);
  // Counting cuts the ring into a piece per worker, whole pages where the pieces are large.
  piece_bytes_ = std::max<std::size_t>(1, chunks_in_ring_ * settings.chunk_size / static_cast<std::size_t>(threads));
  if (piece_bytes_ >= 2 * PAGE) piece_bytes_ -= piece_bytes_ % PAGE;
  std::memset(input_.get(), 0, chunks_in_ring_ * settings.chunk_size);
  chunk_length_.assign(chunks_in_ring_, 0);
  group_state_.assign(READ_GROUPS, GroupState::Empty);
  // Real text has a quiet point every 1.5 to 1.7 bytes: room for one a byte. A head that fills it just ends
  // there, with fewer points to stitch at.
  record_capacity_ = std::min<std::size_t>(settings.head_bytes + 16, (SCRATCH_SIZE - CONVERTER_SPACE) / RECORD_SIZE_MAX);
  record_bytes_ = record_capacity_ * RECORD_SIZE_MAX;
  slots_ = std::vector<Slot>(slot_count);
  slot_memory_.reset(new uint8_t[slot_count * (ring_size_ + record_bytes_)]);
  std::memset(slot_memory_.get(), 0, slot_count * (ring_size_ + record_bytes_));
  for (std::size_t i = 0; i < slot_count; ++i) {
    slots_[i].ring = slot_memory_.get() + i * (ring_size_ + record_bytes_);
    slots_[i].records = slots_[i].ring + ring_size_;
  }
  for (int w = 0; w < threads; ++w) {
    scratch_.emplace_back(new uint8_t[SCRATCH_SIZE]);
    std::memset(scratch_.back().get(), 0, SCRATCH_SIZE);
  }
  threads_.Start(threads, [this](int worker) { WorkerLoop(worker); });
}

Engine::~Engine() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_cv_.notify_all();
  threads_.Join();
}

void Engine::WakeEveryone() {
  start_cv_.notify_all();
  input_cv_.notify_all();
  head_cv_.notify_all();
  for (Slot& s : slots_) s.ring_cv.notify_all();
  WakeMain();
}

void Engine::StartFile(Mode mode, const Input& input) {
  mode_ = mode;
  input_from_ = input;
  stream_reading_ = false;
  over_ = failed_ = eof_ = false;
  read_error_ = 0;
  group_state_.assign(READ_GROUPS, GroupState::Empty);
  groups_claimed_ = ready_chunks_ = 0;
  total_chunks_ = NONE;
  next_to_start_ = skip_below_ = current_task_ = 0;
  shown_below_ = 0;
  next_piece_.store(0, std::memory_order_relaxed);
  counters_left_ = workers();
  count_end_ = NONE;
  count_reach_ = 0;
  for (Slot& s : slots_) s.in_use = false;
  ++generation_;
  start_cv_.notify_all();
}

void Engine::EndJob(std::unique_lock<std::mutex>& lock) {
  over_ = true;
  WakeEveryone();
  main_waiting_ = true;
  main_cv_.wait(lock, [this] { return workers_in_job_ == 0; });
  main_waiting_ = false;
  mode_ = Mode::Idle;
  job_ = nullptr;
}

// The input: the chunk ring and its reads.

const uint8_t* Engine::ChunkData(uint64_t chunk) const {
  return input_.get() + (chunk % chunks_in_ring_) * settings_.chunk_size;
}

uint64_t Engine::NeededFrom() const {
  uint64_t needed = std::min(std::max(next_to_start_, skip_below_), shown_below_);
  for (const Slot& s : slots_)
    if (s.in_use && !s.finished) needed = std::min(needed, s.low_chunk);
  return needed;
}

bool Engine::ReadUpTo(std::unique_lock<std::mutex>& lock, uint64_t chunk) {
  const uint64_t group_chunks = settings_.chunks_per_read;
  bool read_any = false;
  while (!failed_ && !eof_ && groups_claimed_ * group_chunks <= chunk) {
    const uint64_t group = groups_claimed_;
    // The group's room holds the group READ_GROUPS before it until every chunk of that one is released.
    if (group >= READ_GROUPS && (group - READ_GROUPS + 1) * group_chunks > NeededFrom()) break;
    const std::size_t room = group % READ_GROUPS;
    if (group_state_[room] == GroupState::Reading || stream_reading_) break;
    group_state_[room] = GroupState::Reading;
    stream_reading_ = input_from_.stream != nullptr;
    ++groups_claimed_;
    uint64_t offset = group * group_bytes_;
    std::size_t want = group_bytes_;
    if (input_from_.limit >= 0) {
      const uint64_t limit = static_cast<uint64_t>(input_from_.limit);
      want = static_cast<std::size_t>(std::min<uint64_t>(want, limit - std::min<uint64_t>(offset, limit)));
    }
    uint8_t* at = input_.get() + room * group_bytes_;
    lock.unlock();
    int error = 0;
    const std::ptrdiff_t got = want == 0 ? 0 : ReadGroup(offset, at, want, error);
    lock.lock();
    read_any = true;
    stream_reading_ = false;
    group_state_[room] = GroupState::Ready;
    if (got < 0) {
      failed_ = true;
      read_error_ = error;
      WakeEveryone();
      return true;
    }
    const std::size_t n = static_cast<std::size_t>(got);
    const uint64_t first = group * group_chunks;
    std::size_t chunks = 0;
    for (std::size_t at_byte = 0; at_byte < n; at_byte += settings_.chunk_size, ++chunks)
      chunk_length_[(first + chunks) % chunks_in_ring_] = std::min(settings_.chunk_size, n - at_byte);
    // A short read ends the data. Reads of later groups may have been claimed already and end here too.
    if (n < group_bytes_) {
      eof_ = true;
      total_chunks_ = std::min(total_chunks_, first + chunks);
    }
    // Groups may finish out of order: the chunks are ready in order up to the first group still being read.
    while (ready_chunks_ < groups_claimed_ * group_chunks && group_state_[(ready_chunks_ / group_chunks) % READ_GROUPS] == GroupState::Ready) {
      const uint64_t g = ready_chunks_ / group_chunks;
      if (eof_ && (g + 1) * group_chunks > total_chunks_) {
        ready_chunks_ = total_chunks_;
        break;
      }
      ready_chunks_ = (g + 1) * group_chunks;
    }
    WakeStarters();
    WakeInputWaiters();
    WakeMain();
    break;  // one read per call: the next group may be read by another worker meanwhile
  }
  return read_any;
}

std::ptrdiff_t Engine::ReadGroup(uint64_t offset, uint8_t* at, std::size_t size, int& error) {
  if (input_from_.file != nullptr) return input_from_.file->ReadAt(input_from_.start + offset, at, size, error);
  // A stream's reads may come short of what they asked (a pipe hands out what it holds): only a read that
  // yields nothing ends its data.
  std::size_t filled = 0;
  while (filled < size) {
    const std::ptrdiff_t got = input_from_.stream->ReadBlock(at + filled, size - filled);
    if (got < 0) {
      error = input_from_.stream->ReadFailure().error;
      return -1;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(filled);
}

bool Engine::NextChunk(ChunkStream& stream) {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& slot = *stream.slot_;
  if (stream.fetched_) {
    ++stream.chunk_;
    slot.low_chunk = stream.chunk_;
    RoomMayBeFree();
  }
  auto stop = [&] { return failed_ || slot.cancelled.load(std::memory_order_relaxed); };
  while (!stop() && !Known(stream.chunk_)) {
    if (ReadUpTo(lock, stream.chunk_)) continue;
    // The head ends before a wait for a chunk beyond its reach (see the top of this file). Its own chunk and
    // the next are always read in time: the tasks before it never wait for anything of this task before they
    // reach its chunk, and then these two chunks have room in the ring.
    if (!slot.head_done && stream.chunk_ > slot.task + 1) {
      slot.head_done = true;
      WakeHeadWaiters();
    }
    ++input_waiters_;
    input_cv_.wait(lock);
    --input_waiters_;
  }
  if (stop() || stream.chunk_ >= ready_chunks_ || (eof_ && stream.chunk_ >= total_chunks_)) return false;
  // With no idle worker to read ahead, a task past its head does, so that the tasks after it find their
  // chunks. A stream's read may block for as long as its writer takes: tasks leave it to the idle workers.
  if (idle_workers_ == 0 && slot.head_done && input_from_.file != nullptr && NextGroupHasRoom())
    ReadUpTo(lock, ANY_CHUNK);
  stream.data_ = ChunkData(stream.chunk_);
  stream.length_ = chunk_length_[stream.chunk_ % chunks_in_ring_];
  stream.offset_ = 0;
  stream.fetched_ = true;
  return true;
}

// The tasks: start, head, targets, pass, cancel, end.

Slot* Engine::SlotOf(uint64_t task) {
  for (Slot& s : slots_)
    if (s.in_use && s.task == task) return &s;
  return nullptr;
}

Slot* Engine::TryStart(uint64_t& task) {
  next_to_start_ = std::max(next_to_start_, skip_below_);
  const uint64_t t = next_to_start_;
  if (eof_ && t >= total_chunks_ && t != 0) return nullptr;
  for (Slot& s : slots_) {
    if (s.in_use) continue;
    s.in_use = true;
    s.task = t;
    s.finished = s.passed = s.current = false;
    s.low_chunk = t;
    s.target = t + 1;
    s.cancelled.store(false, std::memory_order_relaxed);
    s.record_count = 0;
    s.head_done = t == 0;
    s.produced = s.consumed = s.skip_until = 0;
    s.producer_waiting = false;
    s.end_of_data = false;
    s.output_end = s.stitch_task = s.stitch_offset = 0;
    s.empty_reads = s.entry_empty_reads = s.stitch_empty_reads = 0;
    if (t == current_task_) s.current = true;
    ++next_to_start_;
    task = t;
    return &s;
  }
  return nullptr;
}

void Engine::WorkerLoop(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t seen = 0;
  for (;;) {
    start_cv_.wait(lock, [&] { return stopping_ || (generation_ != seen && mode_ != Mode::Idle); });
    if (stopping_) return;
    seen = generation_;
    ++workers_in_job_;
    if (mode_ == Mode::Count) {
      lock.unlock();
      CountPieces(worker);
      lock.lock();
      if (--counters_left_ == 0) WakeMain();
    }
    while (!over_) {
      if (!failed_ && mode_ == Mode::Convert) {
        uint64_t task = 0;
        if (Slot* slot = TryStart(task)) {
          lock.unlock();
          ConvertTask(worker, *slot, task);
          lock.lock();
          continue;
        }
        // No task to start: read ahead, as far as the ring has room, so that the tasks find their chunks.
        if (ReadUpTo(lock, ANY_CHUNK)) continue;
      }
      ++idle_workers_;
      start_cv_.wait(lock);
      --idle_workers_;
    }
    if (--workers_in_job_ == 0) main_cv_.notify_one();
  }
}

void Engine::ConvertTask(int worker, Slot& slot, uint64_t index) {
  Task task;
  task.engine_ = this;
  task.slot_ = &slot;
  task.index_ = index;
  task.chunk_size_ = settings_.chunk_size;
  task.head_bytes_ = settings_.head_bytes;
  task.record_size_ = job_->RecordSize();
  task.record_capacity_ = record_bytes_ / task.record_size_;
  task.input_.engine_ = this;
  task.input_.slot_ = &slot;
  task.input_.chunk_ = index;
  task.input_.delivered_ = index * settings_.chunk_size;
  task.output_.engine_ = this;
  task.output_.slot_ = &slot;
  job_->Run(task, scratch_[static_cast<std::size_t>(worker)].get());
}

void Engine::FinishHead(Task& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = *task.slot_;
  if (slot.head_done) return;
  slot.head_done = true;
  WakeHeadWaiters();
}

long Engine::TargetRecords(Task& task, uint64_t target, void* buffer) {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& self = *task.slot_;
  Slot* other = nullptr;
  ++head_waiters_;
  head_cv_.wait(lock, [&] {
    if (failed_ || self.cancelled.load(std::memory_order_relaxed)) return true;
    if (eof_ && target >= total_chunks_) return true;
    other = SlotOf(target);
    return other != nullptr && (other->head_done || other->cancelled.load(std::memory_order_relaxed));
  });
  --head_waiters_;
  if (failed_ || self.cancelled.load(std::memory_order_relaxed)) return Task::ABORT;
  if (eof_ && target >= total_chunks_) return Task::NO_TASK;
  // A cancelled target was passed by the file's path, and so was this task, which sees its own cancel soon.
  if (other->cancelled.load(std::memory_order_relaxed)) return Task::ABORT;
  std::memcpy(buffer, other->records, other->record_count * task.record_size_);
  return static_cast<long>(other->record_count);
}

void Engine::PassedTarget(Task& task, uint64_t target) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = *task.slot_;
  slot.target = target + 1;
  if (slot.current) PassBelow(slot.target);
}

void Engine::PassBelow(uint64_t limit) {
  if (limit <= skip_below_) return;
  skip_below_ = limit;
  bool cancelled_any = false;
  for (Slot& s : slots_) {
    if (!s.in_use || s.task <= current_task_ || s.task >= limit || s.passed) continue;
    s.passed = true;
    if (s.finished) {
      Release(s);
    } else {
      s.cancelled.store(true, std::memory_order_relaxed);
      s.ring_cv.notify_all();
      cancelled_any = true;
    }
  }
  if (cancelled_any) {
    WakeHeadWaiters();
    WakeInputWaiters();  // a cancelled task that waits for a chunk ends instead
  }
  RoomMayBeFree();  // cancelled tasks stop, and tasks below `limit` will not start
}

void Engine::Release(Slot& slot) {
  slot.in_use = false;
  start_cv_.notify_one();  // a slot for the next task
}

void Engine::RecordEnd(Task& task, const TaskEnd& end) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = *task.slot_;
  slot.finished = true;
  slot.head_done = true;
  slot.end_of_data = end.end_of_data;
  slot.output_end = end.output_end;
  slot.stitch_task = end.target;
  slot.stitch_offset = end.target_offset;
  slot.empty_reads = task.input_.EmptyReads();
  slot.stitch_empty_reads = end.target_empty_reads;
  slot.stitch_position = end.position;
  if (slot.passed) Release(slot);
  WakeHeadWaiters();
  RoomMayBeFree();
  WakeMain();
}

void Engine::CancelAll() {
  for (Slot& s : slots_)
    if (s.in_use && !s.finished) s.cancelled.store(true, std::memory_order_relaxed);
  WakeEveryone();
}

bool Engine::AnyRunning() const {
  for (const Slot& s : slots_)
    if (s.in_use && !s.finished) return true;
  return false;
}

void Engine::WriteRing(RingSink& sink, const uint8_t* data, std::size_t size) {
  Slot& slot = *sink.slot_;
  std::unique_lock<std::mutex> lock(mutex_);
  while (size > 0) {
    if (failed_ || slot.cancelled.load(std::memory_order_relaxed)) return;
    const uint64_t space = ring_size_ - (slot.produced - slot.consumed);
    if (space == 0) {
      if (!slot.head_done) {
        slot.head_done = true;
        WakeHeadWaiters();
      }
      slot.producer_waiting = true;
      WakeMain();
      slot.ring_cv.wait(lock);
      slot.producer_waiting = false;
      continue;
    }
    assert(slot.consumed <= slot.produced && slot.produced - slot.consumed < ring_size_);
    const std::size_t at = static_cast<std::size_t>(slot.produced % ring_size_);
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>({size, space, ring_size_ - at}));
    // The writer reads only below `produced`: the copy needs no lock.
    lock.unlock();
    std::memcpy(slot.ring + at, data, n);
    lock.lock();
    slot.produced += n;
    data += n;
    size -= n;
    if (slot.current && slot.produced - slot.consumed >= write_min_) WakeMain();
  }
}

// The caller's thread: the writes and the console.

BodyResult Engine::Convert(Job& job, const Input& input, ByteSink& output, const uint8_t* prefix,
                           std::size_t prefix_size, ProgressDisplay* display, int64_t progress_base) {
  BodyResult result;
  const bool prefix_failed = prefix_size > 0 && !output.WriteBlock(prefix, prefix_size);
  std::unique_lock<std::mutex> lock(mutex_);
  job_ = &job;
  StartFile(Mode::Convert, input);
  uint64_t bytes_counted = 0;  // of the chunks below shown_below_
  // The file's path has taken the input below here and written the output of it: the writer's task entered
  // the path at converted_to - 1, and what it yields from there on needs the block that holds that byte.
  uint64_t converted_to = 1;
  uint64_t blocks_shown = 0;
  int end_reads = 0;
  bool write_failed = prefix_failed;
  failed_ = write_failed;
  for (;;) {
    if (failed_) {
      CancelAll();
      if (!AnyRunning()) break;
    } else if (shown_below_ < ready_chunks_) {
      for (; shown_below_ < ready_chunks_; ++shown_below_) bytes_counted += chunk_length_[shown_below_ % chunks_in_ring_];
      RoomMayBeFree();
      continue;
    } else if (const uint64_t shown = BlocksToShow(blocks_shown, converted_to, bytes_counted); shown > blocks_shown) {
      // A one-thread run shows a block's display when its chain takes the block's first byte: here once the
      // file's path has taken it and its output before it is written. So a failed write stops the displays.
      lock.unlock();
      for (; blocks_shown < shown; ++blocks_shown)
        if (display != nullptr)
          display->Show(static_cast<int64_t>(std::min<uint64_t>((blocks_shown + 1) * BLOCK_SIZE, bytes_counted)),
                        progress_base);
      lock.lock();
      continue;
    } else if (Slot* c = SlotOf(current_task_)) {
      if (c->consumed < std::min(c->skip_until, c->produced)) {
        c->consumed = std::min(c->skip_until, c->produced);
        if (c->producer_waiting) c->ring_cv.notify_one();
        continue;
      }
      assert(c->consumed <= c->produced && c->produced - c->consumed <= ring_size_);
      const uint64_t waiting = c->produced - c->consumed;
      if (waiting > 0 && c->consumed >= c->skip_until && (waiting >= write_min_ || c->finished || c->producer_waiting)) {
        const std::size_t at = static_cast<std::size_t>(c->consumed % ring_size_);
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(waiting, ring_size_ - at));
        const uint8_t* from = c->ring + at;
        lock.unlock();
        const bool written = output.WriteBlock(from, n);
        lock.lock();
        c->consumed += n;
        if (!written) failed_ = write_failed = true;
        if (c->producer_waiting) c->ring_cv.notify_one();
        continue;
      }
      if (c->finished && waiting == 0) {
        end_reads += c->empty_reads - c->entry_empty_reads;
        if (c->end_of_data) {
          c->current = false;
          Release(*c);
          CancelAll();
          main_waiting_ = true;
          main_cv_.wait(lock, [this] { return !AnyRunning(); });
          main_waiting_ = false;
          for (; shown_below_ < ready_chunks_; ++shown_below_)
            bytes_counted += chunk_length_[shown_below_ % chunks_in_ring_];
          lock.unlock();
          const uint64_t blocks = (bytes_counted + BLOCK_SIZE - 1) / BLOCK_SIZE;
          for (; display != nullptr && blocks_shown < blocks; ++blocks_shown)
            display->Show(static_cast<int64_t>(std::min<uint64_t>((blocks_shown + 1) * BLOCK_SIZE, bytes_counted)),
                          progress_base);
          lock.lock();
          break;
        }
        const uint64_t next = c->stitch_task;
        const uint64_t offset = c->stitch_offset;
        const int entry_reads = c->stitch_empty_reads;
        converted_to = c->stitch_position + 1;
        c->current = false;
        Release(*c);
        PassBelow(next);
        current_task_ = next;
        if (Slot* n = SlotOf(next)) {
          n->current = true;
          n->skip_until = offset;
          n->entry_empty_reads = entry_reads;
          PassBelow(n->target);
        }
        continue;
      }
    }
    main_waiting_ = true;
    main_cv_.wait(lock);
    main_waiting_ = false;
  }
  for (; shown_below_ < ready_chunks_; ++shown_below_) bytes_counted += chunk_length_[shown_below_ % chunks_in_ring_];
  result.bytes_read = static_cast<int64_t>(bytes_counted);
  result.read_error = read_error_;
  result.outcome = write_failed ? BodyOutcome::WriteFailed : failed_ ? BodyOutcome::ReadFailed : BodyOutcome::Complete;
  EndJob(lock);
  lock.unlock();
  if (result.outcome == BodyOutcome::Complete && display != nullptr)
    for (int i = 0; i < end_reads; ++i) display->Show(result.bytes_read, progress_base);
  return result;
}

void Engine::CountPieces(int worker) {
  uint8_t* const piece = input_.get() + static_cast<std::size_t>(worker) * piece_bytes_;
  const uint64_t limit = input_from_.limit >= 0 ? static_cast<uint64_t>(input_from_.limit) : NONE;
  for (;;) {
    const uint64_t offset = next_piece_.fetch_add(piece_bytes_, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_ || offset >= std::min(limit, count_end_)) return;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(piece_bytes_, limit - offset));
    int error = 0;
    const std::ptrdiff_t got = input_from_.file->ReadAt(offset, piece, want, error);
    if (got > 0) counter_(counter_context_, worker, piece, static_cast<std::size_t>(got));
    std::lock_guard<std::mutex> lock(mutex_);
    if (got < 0) {
      if (!failed_) read_error_ = error;
      failed_ = true;
      return;
    }
    const uint64_t end = offset + static_cast<uint64_t>(got);
    if (got > 0) count_reach_ = std::max(count_reach_, end);
    if (static_cast<std::size_t>(got) < want) count_end_ = std::min(count_end_, end);
  }
}

int64_t Engine::Count(const PositionalSource& input, int64_t limit, ChunkCounter count, void* context, int& read_error) {
  std::unique_lock<std::mutex> lock(mutex_);
  counter_ = count;
  counter_context_ = context;
  Input from;
  from.file = &input;
  from.limit = limit;
  StartFile(Mode::Count, from);
  main_waiting_ = true;
  main_cv_.wait(lock, [this] { return counters_left_ == 0; });
  main_waiting_ = false;
  // A read that found bytes beyond where another found the end: the file grew or shrank meanwhile, and the
  // counts are of no one size of it.
  const bool changed = !failed_ && count_end_ != NONE && count_reach_ > count_end_;
  const bool failed = failed_ || changed;
  read_error = changed ? FileError::CHANGED_WHILE_READ : read_error_;
  const uint64_t counted = count_reach_;
  EndJob(lock);
  return failed ? -1 : static_cast<int64_t>(counted);
}

// The task's side: its stream, its sink and its calls.

std::ptrdiff_t ChunkStream::ReadBlock(uint8_t* buffer, std::size_t size) {
  while (!ended_ && (!fetched_ || offset_ == length_))
    if (slot_->cancelled.load(std::memory_order_relaxed) || !engine_->NextChunk(*this)) ended_ = true;
  if (ended_) {
    ++empty_reads_;
    return 0;
  }
  const std::size_t n = std::min(size, length_ - offset_);
  std::memcpy(buffer, data_ + offset_, n);
  offset_ += n;
  delivered_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool RingSink::WriteBlock(const uint8_t* data, std::size_t size) {
  engine_->WriteRing(*this, data, size);
  written_ += size;
  return true;
}

uint64_t Task::HeadLimit() const {
  return ChunkStart(index_) + std::min(head_bytes_, chunk_size_);
}

bool Task::Note(const void* record) {
  Slot& slot = *slot_;
  if (slot.head_done) return false;
  if (slot.record_count == record_capacity_) {
    FinishHead();
    return false;
  }
  std::memcpy(slot.records + slot.record_count * record_size_, record, record_size_);
  ++slot.record_count;
  return true;
}

void Task::FinishHead() { engine_->FinishHead(*this); }

long Task::TargetRecords(uint64_t target, void* buffer) { return engine_->TargetRecords(*this, target, buffer); }

void Task::PassedTarget(uint64_t target) { engine_->PassedTarget(*this, target); }

void Task::Stitched(uint64_t target, uint64_t position, uint64_t end, uint64_t target_offset,
                    int target_empty_reads) {
  engine_->RecordEnd(*this, {false, position, end, target, target_offset, target_empty_reads});
}

void Task::EndOfData(uint64_t end) { engine_->RecordEnd(*this, {true, NONE, end, NONE, 0, 0}); }

namespace {

BodyResult ConvertOnEngine(Job& job, const Engine::Input& input, ByteSink& output, const uint8_t* prefix,
                           std::size_t prefix_size, ProgressDisplay* display, int64_t progress_base) {
  std::lock_guard<std::mutex> lock(g_engine_mutex);
  Engine* engine = LockedEngine();
  if (engine == nullptr) return {BodyOutcome::ReadFailed, 0, EAGAIN};  // callers ask UseThreads first, which says no
  return engine->Convert(job, input, output, prefix, prefix_size, display, progress_base);
}

}  // namespace

BodyResult ConvertChunked(Job& job, const PositionalSource& input, uint64_t start, ByteSink& output, const uint8_t* prefix,
                       std::size_t prefix_size, ProgressDisplay* display, int64_t progress_base) {
  Engine::Input from;
  from.file = &input;
  from.start = start;
  // One byte more than the file should hold: an input that grew meanwhile shows in the bytes read.
  from.limit = progress_base >= 0 ? progress_base + 1 : -1;
  return ConvertOnEngine(job, from, output, prefix, prefix_size, display, progress_base);
}

BodyResult ConvertChunked(Job& job, ByteSource& input, ByteSink& output, const uint8_t* prefix, std::size_t prefix_size,
                       ProgressDisplay* display, int64_t progress_base) {
  Engine::Input from;
  from.stream = &input;
  return ConvertOnEngine(job, from, output, prefix, prefix_size, display, progress_base);
}

int64_t ForEachChunk(const PositionalSource& input, int64_t limit, ChunkCounter count, void* context, int& read_error) {
  std::lock_guard<std::mutex> lock(g_engine_mutex);
  Engine* engine = LockedEngine();
  if (engine == nullptr) {
    read_error = EAGAIN;  // callers ask UseThreads first, which says no
    return -1;
  }
  return engine->Count(input, limit, count, context, read_error);
}

}  // namespace novrek::engine
