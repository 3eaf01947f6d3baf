// One task of a chunked conversion: a converter that starts fresh at its chunk's first byte, notes its quiet
// points at the head of its chunk, converts the chunk, and runs on past its end until it is quiet at a point
// that the next chunk's task noted with an equal state. There it stops, and the next task's output takes over.
//
// Why a stitch yields the bytes of one sequential run:
//  A quiet point of a converter is a place between two of its steps where its whole state is a `State`
//  value: everything the converter still holds from the input read so far is in that value, and the input
//  position is the number of bytes it has taken. What it does from there on (the bytes it yields, the reads
//  it makes, the end of data with its empty reads) depends on nothing but that value and the input from that
//  position on, since the converter is deterministic and reads the input in order.
//  The task of chunk 0 starts at position 0 in the fresh state, exactly as a sequential run does, so it is
//  that run. Suppose the task on the file's path so far is that run, and it is quiet at position p in state
//  S. The next task noted a quiet point at the same p with the same S, at output offset o. From p on both see
//  the same input and hold the same state, so they yield the same bytes: the next task's output from o on is
//  what the sequential run yields from p on. So the file's path goes on with the next task, which from p on
//  is the sequential run as well, and the same holds at its own stitch, up to the end of data (and its empty
//  reads, which the file's displays repeat: each task's own, from its stitch point on). The bytes of the chunks
//  are never compared, only states.
//  Where no noted point matches before the task has passed them all, the task does not stop: it goes on
//  through the next chunk as the sequential run would, and tries again at the head of the chunk after.
//  Texts that never resynchronise ("ededed...", a long row of capitals) are therefore converted by one task,
//  one chunk after the other, and only the speed depends on the text.
//
// The converter policy `Converter` (constructed in the worker's scratch on the task's stream and sink):
//   using State = ...;                          trivially copyable, with ==
//   Converter(ChunkStream& input, RingSink& output);
//   uint64_t Position() const;                  input bytes taken (absolute)
//   uint64_t OutputCount() const;               output bytes yielded (relative to the task's start)
//   bool Quiet() const;  State CurrentState() const;
//   bool Step();                                one step (one output byte, or one input byte); false at the end
//   bool Advance(uint64_t limit);               steps and runs until Position() >= limit; false at the end
//   void Flush();                               puts every yielded byte into the sink
//   void FlushAtEnd();                          the end-of-data step of the converter, then Flush
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "chunked_engine.h"

namespace novrek::engine {

// A quiet point as the head notes it. `empty_reads` counts the reads past the end of data the task had made
// by then: the state says nothing of them, and the file's displays count each task's own from its entry on.
template <class State>
struct QuietPoint {
  uint64_t position;
  uint64_t output;
  State state;
  int empty_reads;
};

template <class Converter>
class StitchedJob : public Job {
 public:
  using Point = QuietPoint<typename Converter::State>;
  static_assert(std::is_trivially_copyable<Point>::value, "quiet points are copied as bytes");
  static_assert(sizeof(Point) <= RECORD_SIZE_MAX, "the slots keep RECORD_SIZE_MAX bytes per quiet point");

  explicit StitchedJob(int default_crew = 0) : Job(default_crew) {}

  std::size_t RecordSize() const override { return sizeof(Point); }

  void Run(Task& task, uint8_t* scratch) override {
    static_assert(sizeof(Converter) + alignof(Converter) <= CONVERTER_SPACE, "the converter must fit the scratch");
    auto* converter = new (Aligned(scratch)) Converter(task.Input(), task.Output());
    // The slots hold at most RecordCapacity() points of RecordSize() bytes, and so does this copy.
    auto* targets = reinterpret_cast<Point*>(scratch + CONVERTER_SPACE);
    Stitch(task, *converter, targets);
    converter->~Converter();
  }

 private:
  static uint8_t* Aligned(uint8_t* p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    return p + (alignof(Converter) - a % alignof(Converter)) % alignof(Converter);
  }

  static Point PointOf(Task& task, const Converter& c) {
    return {c.Position(), c.OutputCount(), c.CurrentState(), task.Input().EmptyReads()};
  }

  // Step by step over the head, noting every quiet point at or before the head's limit. Returns false at
  // the end of data.
  static bool NoteHead(Task& task, Converter& c) {
    const uint64_t limit = task.HeadLimit();
    bool more = true;
    for (;;) {
      if (c.Quiet()) {
        const Point point = PointOf(task, c);
        if (!task.Note(&point)) break;
      }
      if (!c.Step()) {
        more = false;
        break;
      }
      if (c.Position() > limit) break;
    }
    task.FinishHead();
    return more;
  }

  // The task's whole run: its head, then a try at each following chunk's head in turn, until it stitches, the
  // data ends, or its work is not needed.
  static void Stitch(Task& task, Converter& c, Point* targets) {
    if (task.Index() != 0 && !NoteHead(task, c)) return EndOfData(task, c);
    for (uint64_t target = task.Index() + 1;; ++target) {
      if (!c.Advance(task.ChunkStart(target))) return EndOfData(task, c);
      const TargetHead head = task.TargetRecords(target, targets);
      switch (head.kind) {
        case TargetKind::Abort:
          return task.EndOfData(c.OutputCount());
        case TargetKind::PastEnd:
          while (c.Advance(UINT64_MAX)) {
          }
          return EndOfData(task, c);
        case TargetKind::Noted:
          break;
      }
      switch (TryStitch(task, c, target, targets, head.count)) {
        case Try::Stitched:
          return;
        case Try::Ended:
          return EndOfData(task, c);
        case Try::Missed:
          task.MissedTarget(target);
          break;
      }
    }
  }

  enum class Try { Stitched, Missed, Ended };

  // Steps on from the target's chunk start over the target's `count` noted points, and stitches at the first
  // quiet point whose position and state match one of them.
  static Try TryStitch(Task& task, Converter& c, uint64_t target, const Point* targets, std::size_t count) {
    std::size_t next = 0;  // the first noted point not behind the converter
    for (;;) {
      const uint64_t p = c.Position();
      while (next < count && targets[next].position < p) ++next;
      if (next == count) return Try::Missed;  // past every noted point
      if (c.Quiet()) {
        const typename Converter::State state = c.CurrentState();
        for (std::size_t k = next; k < count && targets[k].position == p; ++k) {
          if (!(targets[k].state == state)) continue;
          c.Flush();
          task.Stitched(target, p, c.OutputCount(), targets[k].output, targets[k].empty_reads);
          return Try::Stitched;
        }
      }
      if (!c.Step()) return Try::Ended;
    }
  }

  static void EndOfData(Task& task, Converter& c) {
    c.FlushAtEnd();
    task.EndOfData(c.OutputCount());
  }
};

}  // namespace novrek::engine
