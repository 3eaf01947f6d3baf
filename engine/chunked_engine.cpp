// The engine's lock and waits, its crew's work, and the calls of its tasks; the parts are in chunk_ring.h,
// task_table.h, ordered_writer.h and worker_pool.h, and engine_parts.h says who waits for whom.
#include "chunked_engine.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "engine_parts.h"
#include "fork_child.h"
#include "memory_touch.h"
#include "ordered_writer.h"
#include "parallel_count.h"
#include "thread_count.h"

namespace novrek::engine {
namespace {

// The least write of the current task's output while the task goes on: this, or half a task's ring where that
// is smaller (96 KiB at the default chunk size), so that the task has room to go on meanwhile.
constexpr std::size_t WRITE_MIN = 256 * 1024;

std::size_t RingSizeFor(const Settings& s) {
  // Room for a chunk's output (the decompressor's is about 1.3 times its input; a task whose output is
  // larger waits for the writer), and at least for everything a head can yield before it ends.
  return std::max<std::size_t>({s.chunk_size + s.chunk_size / 2, 8 * s.head_bytes + 64, 4096});
}

// What an engine is made for: the settings, and the process's thread count where the settings leave it open
// (0 where they set one). The count may change at any time (SetThreadCount): the next conversion then makes an
// engine for it.
struct EngineBasis {
  Settings settings;
  int thread_count = 0;
};

EngineBasis CurrentBasis() {
  const Settings& settings = CurrentSettings();
  return {settings, settings.threads != 0 ? 0 : ThreadCount()};
}

bool SameBasis(const EngineBasis& a, const EngineBasis& b) {
  return a.settings.chunk_size == b.settings.chunk_size && a.settings.chunks_per_read == b.settings.chunks_per_read &&
         a.settings.head_bytes == b.settings.head_bytes && a.settings.threads == b.settings.threads &&
         a.thread_count == b.thread_count;
}

// The thread count the engine's pool is made for: the same as a batch's (ThreadsSet), so that a batch, the
// engine and the counting crew share one pool; the engine's crew takes MembersFor of its workers.
int PoolThreadsFor(const EngineBasis& basis) {
  return basis.settings.threads != 0 ? basis.settings.threads : basis.thread_count;
}

int MembersFor(const EngineBasis& basis) {
  // The task on the file's path may wait for the next task's head, which needs a worker of its own.
  if (basis.settings.threads != 0) return std::max(2, basis.settings.threads);
  // A worker fewer than cores: the writer, on the caller's thread, keeps a core of its own. With a worker on
  // every core as well it shares one, and the whole conversion waits for it (docs/performance.md).
  const int beside_writer = static_cast<int>(std::min<long>(AvailableCores() - 1, basis.thread_count));
  return std::max(2, beside_writer);
}

// The process's engine, made at the first input large enough and kept (made anew when a test changes the
// settings, or the library the thread count). One conversion at a time uses it: g_engine_mutex is held for the
// whole of each, so callers in several threads (the library's) take turns, and an engine is replaced only
// between conversions: one under way keeps its crew.
std::mutex g_engine_mutex;
std::unique_ptr<Engine> g_engine;
EngineBasis g_engine_basis;  // what g_engine was made for
// The basis on which no engine could run: fewer than two workers started (a task limit, or no room for their
// stacks), or its buffers could not be had. Its conversions stay on the caller's thread.
std::unique_ptr<EngineBasis> g_engine_refused;

// In a fork's child: a conversion of another thread of the parent may have held g_engine_mutex and the
// engine's own lock, and the engine's workers are gone. The child takes a fresh lock and makes an engine of
// its own at its first large input; it may try again where the parent's could not start.
void ForgetParentEngine() {
  MakeFreshLock(g_engine_mutex);
  KeepUndestroyed(std::move(g_engine));
  KeepUndestroyed(std::move(g_engine_refused));
}

// Held for the whole of a conversion or count on the engine.
std::unique_lock<std::mutex> LockEngine() {
  StartAfreshInForkChildren<ForgetParentEngine>();
  return std::unique_lock<std::mutex>(g_engine_mutex);
}

// Under g_engine_mutex: the engine for the current settings and thread count, or null where it cannot run.
Engine* LockedEngine() {
  const EngineBasis wanted = CurrentBasis();
  if (g_engine && SameBasis(g_engine_basis, wanted)) return g_engine.get();
  if (g_engine_refused && SameBasis(*g_engine_refused, wanted)) return nullptr;
  g_engine.reset();  // its buffers and workers go before the next engine's are had
  const int members = MembersFor(wanted);
  try {
    g_engine = std::make_unique<Engine>(wanted.settings, members, SharedPool(PoolThreadsFor(wanted)));
  } catch (const std::bad_alloc&) {  // its buffers, or the pool's
    g_engine.reset();
  }
  if (g_engine && g_engine->Runs()) {
    g_engine_basis = wanted;
    return g_engine.get();
  }
  g_engine.reset();
  g_engine_refused = std::make_unique<EngineBasis>(wanted);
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
  const std::unique_lock<std::mutex> lock = LockEngine();
  return LockedEngine() != nullptr;
}

bool UseThreads(int64_t size) { return ThreadsWanted() && size >= PARALLEL_MIN_SIZE && EngineAvailable(); }

Engine::Engine(const Settings& settings, int members, std::shared_ptr<WorkerPool> pool)
    : settings_(settings),
      pool_(std::move(pool)),
      members_(members),
      ring_size_(RingSizeFor(settings)),
      write_min_(std::min(WRITE_MIN, RingSizeFor(settings) / 2)),
      // Real text has a quiet point every 1.5 to 1.7 bytes: room for one a byte. A head that fills it just ends
      // there, with fewer points to stitch at.
      record_capacity_(
          std::min<std::size_t>(settings.head_bytes + 16, (SCRATCH_SIZE - CONVERTER_SPACE) / RECORD_SIZE_MAX)),
      ring_(settings.chunk_size, settings.chunks_per_read),
      // Enough tasks in flight for every member and sixteen more, so that the writer's task and the next ones
      // seldom wait for a slot while finished tasks wait to be written, and the writer seldom waits for a task
      // that started late (docs/performance.md has the figures).
      tasks_(static_cast<std::size_t>(members_ + 16), ring_size_, record_capacity_ * RECORD_SIZE_MAX) {
  std::vector<MemoryRegion> buffers = {{ring_.Memory(), ring_.MemorySize()}, {tasks_.Memory(), tasks_.MemorySize()}};
  for (int m = 0; m < members_; ++m) {
    scratch_.emplace_back(new uint8_t[SCRATCH_SIZE]);
    buffers.push_back({scratch_.back().get(), SCRATCH_SIZE});
  }
  // Every buffer is touched here, once: the memory is the same for every file.
  TouchOnPool(*pool_, members_, buffers);
}

void Engine::WakeEveryone() {
  start_cv_.notify_all();
  input_cv_.notify_all();
  head_cv_.notify_all();
  tasks_.WakeProducers();
  WakeWriter();
}

// The writer's side: a file's start, its crew, its end.

BodyResult Engine::Convert(Job& job, const RingInput& input, ByteSink& output, const uint8_t* prefix,
                           std::size_t prefix_size, ProgressDisplay* display, int64_t progress_base) {
  const bool prefix_failed = prefix_size > 0 && !output.WriteBlock(prefix, prefix_size);
  WorkerPool::Crew crew;
  crew.capacity = CrewFor(job);
  crew.body = [this](int member) { Member(member); };
  std::unique_lock<std::mutex> lock(mutex_);
  job_ = &job;
  over_ = failed_ = false;
  read_error_ = 0;
  current_task_ = 0;
  starts_owed_ = 0;
  ring_.Start(input);
  tasks_.Start();
  pool_->Open(crew);
  OrderedWriter writer(*this, output, display, progress_base);
  const BodyResult result = writer.Run(lock, prefix_failed);
  over_ = true;
  WakeEveryone();
  lock.unlock();
  pool_->Close(crew);  // every member has left: the next file may start
  writer.ShowEndReads(result);
  return result;
}

int64_t Engine::Count(const PositionalSource& input, int64_t limit, ChunkCounter count, void* context,
                      int& read_error) {
  // The ring is idle between conversions: its memory holds the crew's pieces.
  return CountOnCrew(*pool_, members_, ring_.Memory(), ring_.MemorySize(), input, limit, count, context, read_error);
}

int Engine::CrewFor(const Job& job) const {
  // A thread count that NOVREK_THREADS or a test chose is kept whole.
  if (job.DefaultCrew() == 0 || settings_.threads != 0 || ThreadCountChosen()) return members_;
  return std::min(members_, std::max(2, job.DefaultCrew()));
}

// A crew member's side.

void Engine::Member(int member) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!over_) {
    if (!failed_) {
      if (Slot* slot = tasks_.StartNext(ring_.TotalChunks(), current_task_)) {
        WakeStarter();
        lock.unlock();
        ConvertTask(member, *slot);
        lock.lock();
        continue;
      }
      // No task to start: read ahead, as far as the ring has room, so that the tasks find their chunks.
      if (ReadUpTo(lock, ANY_CHUNK)) continue;
    }
    ++idle_members_;
    start_cv_.wait(lock);
    --idle_members_;
  }
}

void Engine::ConvertTask(int member, Slot& slot) {
  const std::size_t record_size = job_->RecordSize();
  const TaskShape shape{settings_.chunk_size, settings_.head_bytes, record_size,
                        record_capacity_ * RECORD_SIZE_MAX / record_size};
  Task task(*this, slot, slot.task, shape);  // slot.task was set by StartNext, which this member called
  job_->Run(task, scratch_[static_cast<std::size_t>(member)].get());
}

// The input: reads into the ring.

bool Engine::ReadUpTo(std::unique_lock<std::mutex>& lock, uint64_t chunk) {
  if (failed_ || !ring_.MayClaim(chunk, tasks_.NeededFrom())) return false;
  const GroupRead read = ring_.Claim();
  WakeStarter();  // a file's next group may be read beside this one
  lock.unlock();
  int error = 0;
  const std::ptrdiff_t got = ring_.Read(read, error);
  lock.lock();
  ring_.Complete(read, got);
  if (got < 0) {
    failed_ = true;
    read_error_ = error;
    WakeEveryone();
    return true;
  }
  WakeStarter();
  WakeInputWaiters();
  // Where this read found the end, a task that waits for the head of the task past the last chunk learns that
  // none will start.
  if (ring_.Ended()) WakeHeadWaiters();
  WakeWriter();
  return true;
}

ChunkBytes Engine::FetchChunk(Slot& slot, uint64_t chunk, bool moved_on) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (moved_on) {
    slot.low_chunk = chunk;
    RoomMayBeFree();
  }
  auto stop = [&] { return failed_ || slot.cancelled.load(std::memory_order_relaxed); };
  while (!stop() && !ring_.Known(chunk)) {
    if (ReadUpTo(lock, chunk)) continue;
    // The head ends before a wait for a chunk beyond its reach (see engine_parts.h). Its own chunk and the next
    // are always read in time: the tasks before it never wait for anything of this task before they reach its
    // chunk, and then these two chunks have room in the ring.
    if (!slot.head_done && chunk > slot.task + 1) {
      slot.head_done = true;
      WakeHeadWaiters();
    }
    ++input_waiters_;
    input_cv_.wait(lock);
    --input_waiters_;
  }
  if (stop() || !ring_.Ready(chunk)) return {};
  // With no idle member to read ahead, a task past its head does, so that the tasks after it find their
  // chunks. A stream's read may block for as long as its writer takes: tasks leave it to the idle members.
  if (idle_members_ == 0 && slot.head_done && !ring_.ReadsInOrder() && NextGroupHasRoom())
    ReadUpTo(lock, ANY_CHUNK);
  return {ring_.ChunkData(chunk), ring_.ChunkLength(chunk)};
}

// The tasks: head, targets, misses, end.

void Engine::FinishHead(Slot& slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slot.head_done) return;
  slot.head_done = true;
  WakeHeadWaiters();
}

TargetHead Engine::TargetRecords(Slot& self, uint64_t target, void* buffer, std::size_t record_size) {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot* other = nullptr;
  auto past_end = [&] { return ring_.Ended() && target >= ring_.TotalChunks(); };
  ++head_waiters_;
  head_cv_.wait(lock, [&] {
    if (failed_ || self.cancelled.load(std::memory_order_relaxed) || past_end()) return true;
    other = tasks_.Find(target);
    return other != nullptr && (other->head_done || other->cancelled.load(std::memory_order_relaxed));
  });
  --head_waiters_;
  if (failed_ || self.cancelled.load(std::memory_order_relaxed)) return {TargetKind::Abort, 0};
  if (past_end()) return {TargetKind::PastEnd, 0};
  // A cancelled target was dropped by the file's path, and so was this task, which sees its own cancel soon.
  if (other->cancelled.load(std::memory_order_relaxed)) return {TargetKind::Abort, 0};
  std::memcpy(buffer, other->records, other->record_count * record_size);
  return {TargetKind::Noted, other->record_count};
}

void Engine::MissedTarget(Slot& slot, uint64_t target) {
  std::lock_guard<std::mutex> lock(mutex_);
  slot.target = target + 1;
  if (slot.current.load(std::memory_order_relaxed)) DropBelow(slot.target);
}

void Engine::DropBelow(uint64_t limit) {
  const TaskTable::Dropped dropped = tasks_.DropBelow(limit, current_task_);
  if (!dropped.moved) return;
  if (dropped.released) WakeStarter();  // slots for the next tasks
  if (dropped.cancelled) {
    WakeHeadWaiters();
    WakeInputWaiters();  // a cancelled task that waits for a chunk ends instead
  }
  RoomMayBeFree();  // cancelled tasks stop, and tasks below `limit` will not start
}

void Engine::Release(Slot& slot) {
  tasks_.Release(slot);
  WakeStarter();  // a slot for the next task
}

void Engine::CancelAll() {
  tasks_.CancelAll();
  WakeEveryone();
}

void Engine::RecordEnd(Slot& slot, const TaskEnd& end) {
  std::lock_guard<std::mutex> lock(mutex_);
  slot.finished = true;
  slot.head_done = true;
  slot.end_of_data = end.end_of_data;
  slot.output_end = end.output_end;
  slot.stitch_task = end.target;
  slot.stitch_offset = end.target_offset;
  slot.empty_reads = end.empty_reads;
  slot.stitch_empty_reads = end.target_empty_reads;
  slot.stitch_position = end.position;
  if (slot.dropped) Release(slot);
  WakeHeadWaiters();
  RoomMayBeFree();
  WakeWriter();
}

void Engine::WriteRing(Slot& slot, const uint8_t* data, std::size_t size) {
  uint64_t produced = slot.produced.load(std::memory_order_relaxed);  // only this task raises it
  while (size > 0) {
    if (slot.cancelled.load(std::memory_order_relaxed)) return;
    const uint64_t space = ring_size_ - (produced - slot.consumed.load(std::memory_order_acquire));
    if (space == 0) {
      if (!WaitForRoom(slot)) return;
      continue;
    }
    const std::size_t at = static_cast<std::size_t>(produced % ring_size_);
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>({size, space, ring_size_ - at}));
    // The writer reads only below `produced`: the copy and the raise need no lock.
    std::memcpy(slot.ring + at, data, n);
    produced += n;
    slot.produced.store(produced, std::memory_order_seq_cst);
    data += n;
    size -= n;
    // Against the writer's look before it waits (WaitForWriterWork): it sets writer_waiting_ and then loads
    // `produced`, this raises `produced` and then loads writer_waiting_, so one of the two sees the other.
    if (writer_waiting_.load(std::memory_order_seq_cst) && slot.current.load(std::memory_order_relaxed) &&
        produced - slot.consumed.load(std::memory_order_relaxed) >= write_min_) {
      std::lock_guard<std::mutex> lock(mutex_);
      WakeWriter();
    }
  }
}

bool Engine::WaitForRoom(Slot& slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto stop = [&] { return failed_ || slot.cancelled.load(std::memory_order_relaxed); };
  // The writer raises `consumed` under the lock: a look here, under it, misses no room.
  auto full = [&] {
    return slot.produced.load(std::memory_order_relaxed) - slot.consumed.load(std::memory_order_relaxed) == ring_size_;
  };
  if (!full() || stop()) return !stop();
  if (!slot.head_done) {
    slot.head_done = true;
    WakeHeadWaiters();
  }
  slot.producer_waiting = true;
  WakeWriter();
  slot.ring_cv.wait(lock, [&] { return stop() || !full(); });
  slot.producer_waiting = false;
  return !stop();
}

// The writer's calls.

bool Engine::CountLengths(uint64_t& bytes) {
  if (!ring_.CountLengths(bytes)) return false;
  const OwedStarts owed(*this);
  RoomMayBeFree();
  return true;
}

void Engine::RaiseConsumed(Slot& slot, uint64_t consumed) {
  // Under the lock, where a task that waits for room looks (WaitForRoom).
  slot.consumed.store(consumed, std::memory_order_release);
  if (slot.producer_waiting) slot.ring_cv.notify_one();
}

void Engine::MovePath(Slot& from) {
  const uint64_t next = from.stitch_task;
  const uint64_t offset = from.stitch_offset;
  const int entry_reads = from.stitch_empty_reads;
  from.current.store(false, std::memory_order_relaxed);
  const OwedStarts owed(*this);
  Release(from);
  DropBelow(next);
  current_task_ = next;
  if (Slot* entered = tasks_.Find(next)) {
    entered->current.store(true, std::memory_order_relaxed);
    entered->skip_until = offset;
    entered->entry_empty_reads = entry_reads;
    DropBelow(entered->target);
  }
}

void Engine::EndPath(std::unique_lock<std::mutex>& lock, Slot& last) {
  last.current.store(false, std::memory_order_relaxed);
  Release(last);
  CancelAll();
  writer_waiting_.store(true, std::memory_order_relaxed);
  writer_cv_.wait(lock, [this] { return !tasks_.AnyRunning(); });
  writer_waiting_.store(false, std::memory_order_relaxed);
}

void Engine::WakeOwedStarts(int least) {
  if (starts_owed_ == 0 || starts_owed_ < least) return;
  starts_owed_ = 0;
  WakeStarter();
}

void Engine::WaitForWriterWork(std::unique_lock<std::mutex>& lock) {
  // Against a task's raise of `produced` without the lock (WriteRing): this sets writer_waiting_ and then
  // looks, the task raises and then looks at writer_waiting_, so one of the two sees the other.
  writer_waiting_.store(true, std::memory_order_seq_cst);
  // After a failure nothing more is written: the writer waits for the tasks to end, each of which wakes it. A
  // look at the output waiting would find it there for good, and the writer would go round holding the lock.
  const Slot* current = tasks_.Find(current_task_);
  if (failed_ || current == nullptr ||
      current->produced.load(std::memory_order_seq_cst) - current->consumed.load(std::memory_order_relaxed) <
          write_min_)
    writer_cv_.wait(lock);
  writer_waiting_.store(false, std::memory_order_relaxed);
}

// The task's side: its stream, its sink and its calls.

bool ChunkStream::NextChunk() {
  const bool moved_on = fetched_;
  if (moved_on) ++chunk_;
  const ChunkBytes bytes = engine_.FetchChunk(slot_, chunk_, moved_on);
  if (bytes.data == nullptr) return false;
  data_ = bytes.data;
  length_ = bytes.length;
  offset_ = 0;
  fetched_ = true;
  return true;
}

std::ptrdiff_t ChunkStream::ReadBlock(uint8_t* buffer, std::size_t size) {
  while (!ended_ && (!fetched_ || offset_ == length_))
    if (slot_.cancelled.load(std::memory_order_relaxed) || !NextChunk()) ended_ = true;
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
  engine_.WriteRing(slot_, data, size);
  written_ += size;
  return true;
}

Task::Task(Engine& engine, Slot& slot, uint64_t index, const TaskShape& shape)
    : engine_(engine),
      slot_(slot),
      index_(index),
      shape_(shape),
      input_(engine, slot, index, index * shape.chunk_size),
      output_(engine, slot) {}

uint64_t Task::HeadLimit() const { return ChunkStart(index_) + std::min(shape_.head_bytes, shape_.chunk_size); }

bool Task::Note(const void* record) {
  // The head records are the task's alone until head_done, which only it sets once it has started.
  if (slot_.head_done) return false;
  if (slot_.record_count == shape_.record_capacity) {
    FinishHead();
    return false;
  }
  std::memcpy(slot_.records + slot_.record_count * shape_.record_size, record, shape_.record_size);
  ++slot_.record_count;
  return true;
}

void Task::FinishHead() { engine_.FinishHead(slot_); }

TargetHead Task::TargetRecords(uint64_t target, void* buffer) {
  return engine_.TargetRecords(slot_, target, buffer, shape_.record_size);
}

void Task::MissedTarget(uint64_t target) { engine_.MissedTarget(slot_, target); }

void Task::Stitched(uint64_t target, uint64_t position, uint64_t end, uint64_t target_offset,
                    int target_empty_reads) {
  engine_.RecordEnd(slot_, {false, position, end, target, target_offset, target_empty_reads, input_.EmptyReads()});
}

void Task::EndOfData(uint64_t end) { engine_.RecordEnd(slot_, {true, NONE, end, NONE, 0, 0, input_.EmptyReads()}); }

namespace {

BodyResult ConvertOnEngine(Job& job, const RingInput& input, ByteSink& output, const uint8_t* prefix,
                           std::size_t prefix_size, ProgressDisplay* display, int64_t progress_base) {
  const std::unique_lock<std::mutex> lock = LockEngine();
  Engine* engine = LockedEngine();
  if (engine == nullptr) return {BodyOutcome::ReadFailed, 0, EAGAIN};  // callers ask UseThreads first, which says no
  return engine->Convert(job, input, output, prefix, prefix_size, display, progress_base);
}

}  // namespace

BodyResult ConvertChunked(Job& job, const PositionalSource& input, uint64_t start, ByteSink& output,
                          const uint8_t* prefix, std::size_t prefix_size, ProgressDisplay* display,
                          int64_t progress_base) {
  RingInput from;
  from.file = &input;
  from.start = start;
  // One byte more than the file should hold: an input that grew meanwhile shows in the bytes read.
  from.limit = progress_base >= 0 ? progress_base + 1 : -1;
  return ConvertOnEngine(job, from, output, prefix, prefix_size, display, progress_base);
}

BodyResult ConvertChunked(Job& job, ByteSource& input, ByteSink& output, const uint8_t* prefix,
                          std::size_t prefix_size, ProgressDisplay* display, int64_t progress_base) {
  RingInput from;
  from.stream = &input;
  return ConvertOnEngine(job, from, output, prefix, prefix_size, display, progress_base);
}

int64_t ForEachChunk(const PositionalSource& input, int64_t limit, ChunkCounter count, void* context,
                     int& read_error) {
  const std::unique_lock<std::mutex> lock = LockEngine();
  Engine* engine = LockedEngine();
  if (engine == nullptr) {
    read_error = EAGAIN;  // callers ask UseThreads first, which says no
    return -1;
  }
  return engine->Count(input, limit, count, context, read_error);
}

}  // namespace novrek::engine
