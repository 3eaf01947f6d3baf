// Every core on one file. The input is read into a small fixed ring of chunk buffers, by the worker that needs
// a chunk first or by one that is idle and finds room; workers convert the chunks at the same time, each from
// a fresh start; one thread (the caller's) writes the outputs in order with large writes, and writes the
// console.
//
// How the chunks are put back together is the stitch driver's (stitch_driver.h); this part moves the bytes,
// starts and cancels the tasks and keeps the memory fixed: the buffers are allocated and touched once per
// process, at the first file that is large enough for the threads (and again after the library changed the
// thread count), so a 1 MB file and a 256 MB file use the same memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "block_io.h"
#include "conversion.h"
#include "file_io.h"
#include "parallel_count.h"

namespace novrek::engine {

struct Settings {
  std::size_t chunk_size = 128 * 1024;  // input per task
  std::size_t chunks_per_read = 8;      // one read system call fills this many chunks (1 MiB by default)
  std::size_t head_bytes = 512;         // input at a chunk's start where a task notes its quiet points
  int threads = 0;                      // workers; 0 takes ThreadCount(), at most one per core but the writer's
};

// The settings of the programs; tests may change them (chunk sizes of a few bytes) before a conversion.
Settings& CurrentSettings();

// Files from this size on are converted by the threads; smaller ones stay on the caller's: starting the
// workers and touching their buffers costs what one thread takes for a few MB (docs/performance.md).
constexpr int64_t PARALLEL_MIN_SIZE = 4 * 1024 * 1024;
// Whether a file of `size` bytes goes to the threads: more than one thread, a file large enough, and an engine
// that could start (EngineAvailable).
bool UseThreads(int64_t size);
// Whether the engine runs: at least two of its workers started and its buffers were had. Where the process may
// start no more threads, or has no room for them, every conversion stays on the caller's thread, with the same
// bytes.
bool EngineAvailable();
// The thread count: the settings' (a test's), or ThreadCount's (the library's, or NOVREK_THREADS's).
int ThreadsSet();
// Whether more than one thread is set: a stream of unknown size may go to them once it proved large enough.
bool ThreadsWanted();

class Engine;
struct Slot;

// The three views below are a task's own: its worker alone makes, reads and writes them; what they share with
// the other threads is in the task's slot (task_table.h) and goes through the engine's calls.

// A task's view of its chunk stream: the bytes from the chunk's first on, through the following chunks as far
// as the task asks, with the end of data after the last. Block reads here are never seen by the user: the
// reader thread shows the progress of the file's own reads.
class ChunkStream : public ByteSource {
 public:
  // The stream of chunk `chunk` on, whose first byte is at input position `start`.
  ChunkStream(Engine& engine, Slot& slot, uint64_t chunk, uint64_t start)
      : engine_(engine), slot_(slot), chunk_(chunk), delivered_(start) {}
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override;
  FileError ReadFailure() const override { return {"read", 0}; }  // never fails: the file's reads are not here
  // Input position of the next byte this stream hands out.
  uint64_t Delivered() const { return delivered_; }
  // Reads that returned no byte because the data had ended.
  int EmptyReads() const { return empty_reads_; }

 private:
  // Moves to the next chunk (the first one at the first call); false where the data has ended, or the task's
  // work is not needed.
  bool NextChunk();

  Engine& engine_;
  Slot& slot_;
  uint64_t chunk_;
  bool fetched_ = false;  // chunk_'s bytes are at data_
  bool ended_ = false;
  const uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
  std::size_t offset_ = 0;
  uint64_t delivered_;
  int empty_reads_ = 0;
};

// A task's output: a fixed ring that the writer empties while this task is on the file's path, and that
// otherwise waits for it when full.
class RingSink : public ByteSink {
 public:
  RingSink(Engine& engine, Slot& slot) : engine_(engine), slot_(slot) {}
  bool WriteBlock(const uint8_t* data, std::size_t size) override;
  FileError WriteFailure() const override { return {"write", 0}; }  // never fails: the file's writes are not here
  uint64_t Written() const { return written_; }

 private:
  Engine& engine_;
  Slot& slot_;
  uint64_t written_ = 0;
};

// The measures that every task of a conversion shares.
struct TaskShape {
  std::size_t chunk_size;
  std::size_t head_bytes;       // input at a chunk's start where its task notes quiet points
  std::size_t record_size;      // bytes of one head record
  std::size_t record_capacity;  // head records a slot holds
};

// What a task found of its target's head (Task::TargetRecords).
enum class TargetKind {
  Noted,    // the target noted `count` records, which are copied
  PastEnd,  // the data ends before the target's chunk: no such task exists
  Abort,    // this task's work is not needed: it was cancelled, or the file failed
};
struct TargetHead {
  TargetKind kind;
  std::size_t count;
};

// What the stitch driver of one task works with: its stream, its sink, its head records and the calls that
// say how it ended.
class Task {
 public:
  // Task `index`, in `slot`, from the first byte of its chunk on.
  Task(Engine& engine, Slot& slot, uint64_t index, const TaskShape& shape);

  uint64_t Index() const { return index_; }
  uint64_t ChunkStart(uint64_t chunk) const { return chunk * shape_.chunk_size; }
  // The last input position at which this task notes a quiet point.
  uint64_t HeadLimit() const;
  ChunkStream& Input() { return input_; }
  RingSink& Output() { return output_; }

  // Head records: `record_size` bytes each, noted in input order. False once the head is over (full).
  bool Note(const void* record);
  void FinishHead();

  // The head records of task `target`, copied into `buffer` (room for RecordCapacity records), once that
  // task has noted all of them.
  TargetHead TargetRecords(uint64_t target, void* buffer);
  std::size_t RecordCapacity() const { return shape_.record_capacity; }
  // This task went past every head record of `target` without a stitch: it goes on through that chunk.
  void MissedTarget(uint64_t target);
  // From input position `position` (the stitch) on, task `target` yields this task's bytes: its output from
  // `target_offset` follows this task's first `end` bytes, and its reads past the end of data from its
  // `target_empty_reads`-th on follow this task's.
  void Stitched(uint64_t target, uint64_t position, uint64_t end, uint64_t target_offset, int target_empty_reads);
  // The data ended; `end` bytes written in all.
  void EndOfData(uint64_t end);

 private:
  Engine& engine_;
  Slot& slot_;
  const uint64_t index_;
  const TaskShape shape_;
  ChunkStream input_;
  RingSink output_;
};

// The per-direction part: converts one task, from a fresh start at its chunk, in `scratch` (SCRATCH_SIZE
// bytes of worker-owned storage: the converter in the first CONVERTER_SPACE, a copy of a target's records
// after it).
constexpr std::size_t CONVERTER_SPACE = 80 * 1024;  // the converters take about 66 KiB
// The bytes a head record may take: a task's slot keeps this many per quiet point.
constexpr std::size_t RECORD_SIZE_MAX = 32;
constexpr std::size_t SCRATCH_SIZE = CONVERTER_SPACE + 544 * RECORD_SIZE_MAX;  // and 544 quiet points
class Job {
 public:
  // `default_crew`: the most workers the job takes where the thread count is the default, 0 for every one.
  explicit Job(int default_crew = 0) : default_crew_(default_crew) {}
  virtual ~Job() = default;
  virtual std::size_t RecordSize() const = 0;
  virtual void Run(Task& task, uint8_t* scratch) = 0;
  int DefaultCrew() const { return default_crew_; }

 private:
  const int default_crew_;
};

// Converts `input` from byte `start` on through `job` into `output`, `prefix` first. The workers read the
// chunks they convert with positional reads, so the copies out of the page cache are spread over them too.
// `display` (may be null) shows the progress of every BLOCK_SIZE block of the input, as a BlockReader would,
// and at the end once for every empty read the converter's chain made. At most `progress_base` + 1 bytes are
// read: a result's bytes_read other than progress_base means the input changed while it was read.
BodyResult ConvertChunked(Job& job, const PositionalSource& input, uint64_t start, ByteSink& output,
                          const uint8_t* prefix, std::size_t prefix_size, ProgressDisplay* display,
                          int64_t progress_base);

// The same for an input that can only be read in order (a pipe): its reads go into the chunk ring one at a
// time, a group of chunks each, by whichever worker needs the next chunk first, to the first read that
// yields nothing, however many bytes that takes; bytes_read says how many. A read error ends the conversion
// as ReadFailed (the reason in input.ReadFailure()). The displays count the blocks from the stream's first
// byte, against `progress_base`.
BodyResult ConvertChunked(Job& job, ByteSource& input, ByteSink& output, const uint8_t* prefix,
                          std::size_t prefix_size, ProgressDisplay* display, int64_t progress_base);

// Reads `input` from byte 0 up to `limit` bytes or its end, in stretches of no order, handing each to
// count(context, worker, data, size) on the worker that read it, `worker` below THREADS_MAX (thread_count.h),
// so a caller keeps that many partial results. Returns the bytes read, or -1 after a read error (its errno in
// `read_error`, or FileError::CHANGED_WHILE_READ when one read found bytes past where another found the end).
int64_t ForEachChunk(const PositionalSource& input, int64_t limit, ChunkCounter count, void* context, int& read_error);

}  // namespace novrek::engine
